/*
 * Builds the exception that carries a platform failure, and turns a host errno into the DOS code
 * an open failure reports.
 */
#include "platform/errors.h"

#include <cerrno>

namespace tbx {

// The base class copies info_ before the member moves it, so what() and info hold the same text.
PlatformError::PlatformError(ErrorKind kind_, std::string info_, std::string model_,
                             std::vector<std::string> operands_, int dos_error_,
                             std::source_location where_)
    : std::runtime_error(info_),
      kind(kind_),
      info(std::move(info_)),
      model(std::move(model_)),
      operands(std::move(operands_)),
      dos_error(dos_error_),
      where(where_) {}

int dos_error_from_errno(int e) {
  switch (e) {
    case 0: return 0;
    case ENOENT: return 2;                         // file not found
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;  // path not found
    case EMFILE: case ENFILE: return 4;            // too many open files
    // Several causes share one code: EROFS and EEXIST both give 5, so the errno cannot be
    // recovered from it.
    case EACCES: case EPERM: case EROFS: case EEXIST: case EISDIR: return 5;  // access denied
    case EBADF: return 6;                          // invalid handle
    case ENOMEM: return 8;                         // insufficient memory
    case EXDEV: return 17;                         // not the same device
    case ENOSPC: return 39;                        // disk full
    default: return 31;                            // general failure
  }
}

void throw_open_error(const std::string& name, int errno_value, std::source_location where) {
  // Handing where on keeps the caller's location; the default argument would record this line.
  throw PlatformError(ErrorKind::Open, "open error", "", {name}, dos_error_from_errno(errno_value),
                      where);
}

}  // namespace tbx
