// Small pieces shared by the table file, the index files and the work areas:
// the failures they report.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace tbx::detail {

// DOS error 11, "invalid format": what a damaged table or index file reports.
inline constexpr int kDosInvalidFormat = 11;

// A file that is there but is not what it claims to be.
[[noreturn]] inline void throw_damaged(const std::string& name) {
  throw PlatformError(ErrorKind::Open, "open error", "", {name}, kDosInvalidFormat);
}

// DOS errors of a failed write: 39 the disk is full, 5 access denied (a
// read-only directory, file or mount), 29 any other write fault.
inline constexpr int kDosDiskFull = 39;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosWriteFault = 29;

inline int write_error_code(int errno_value) {
  if (errno_value == ENOSPC || errno_value == EDQUOT || errno_value == EFBIG) return kDosDiskFull;
  if (errno_value == EACCES || errno_value == EPERM || errno_value == EROFS || errno_value == EBADF)
    return kDosAccessDenied;
  return kDosWriteFault;
}

// A write of `name` failed: "write error", the file's name and the DOS error.
[[noreturn]] inline void throw_write_error(const std::string& name, int errno_value) {
  throw PlatformError(ErrorKind::Db, "write error", "", {name}, write_error_code(errno_value));
}

[[noreturn]] inline void throw_read_error(const std::string& name, int errno_value) {
  throw PlatformError(ErrorKind::Db, "read error", "", {name}, dos_error_from_errno(errno_value));
}

// Runs `f`, reporting a failure of the file layer as a failed write of `name`.
template <class F>
decltype(auto) writing(const std::string& name, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const FileError& e) {
    throw_write_error(name, e.errno_value);
  }
}

// Runs `f`, reporting a failure of the file layer as a failed read of `name`.
template <class F>
decltype(auto) reading(const std::string& name, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const FileError& e) {
    throw_read_error(name, e.errno_value);
  }
}

// Opens `path`; a failure is the open error of `path` with the DOS code of errno.
inline std::unique_ptr<File> open_or_throw(FileSystem& fs, const std::string& path, OpenMode mode) {
  try {
    return fs.open(path, mode);
  } catch (const FileError& e) {
    throw_open_error(path, e.errno_value);
  }
}

// Creates the scratch file `temp` that will replace `name`; a failure is the
// open error of `name`, the file the caller knows of.
inline std::unique_ptr<File> create_scratch(FileSystem& fs, const std::string& temp,
                                            const std::string& name) {
  try {
    return fs.open(temp, OpenMode::Create);
  } catch (const FileError& e) {
    throw_open_error(name, e.errno_value);
  }
}

}  // namespace tbx::detail
