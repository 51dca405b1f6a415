// The small file layer under the table engine, the index files and the
// memory-variable files. Everything those formats do with files goes through
// FileSystem, so tests can run on scratch directories and make the n-th write
// fail (FaultyFileSystem).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace tbx {

// Thrown by the file layer when an operation fails; carries errno.
struct FileError : std::runtime_error {
  FileError(std::string what, std::string path_, int errno_value_)
      : std::runtime_error(std::move(what)), path(std::move(path_)), errno_value(errno_value_) {}
  std::string path;
  int errno_value;
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to data.size() bytes at offset; returns the count read (short at end of file).
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) = 0;
  // Writes all of data at offset or throws FileError.
  virtual void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  virtual std::uint64_t size() = 0;
  virtual void truncate(std::uint64_t size) = 0;
  // Makes everything written so far durable, and the file's times with it
  // (fsync): a stamp of the file read after a crash is of what it holds.
  virtual void sync() = 0;
  // The descriptor of a host file this process only reads, whose bytes may
  // be mapped into memory and read there (storage/mapped_file.h); -1 for
  // any other file (bytes in memory, a file written through this handle).
  virtual int map_descriptor() { return -1; }
  // Bytes just read from that mapping at `offset`, put right as read_at
  // would have given them (a reader's snapshot of a table).
  virtual void settle(std::uint64_t /*offset*/, std::span<std::uint8_t> /*data*/) {}
  // Starts writing what was written so far to the medium without waiting
  // for it, so that the sync() of several files that follows overlaps their
  // writes. A hint only: it makes nothing durable and never fails.
  virtual void start_sync() noexcept {}
};

enum class OpenMode {
  Read,        // existing file, read only
  ReadWrite,   // existing file, read and write
  Create,      // create or truncate, read and write
};

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens a file or throws FileError (errno ENOENT, EACCES, ...).
  virtual std::unique_ptr<File> open(const std::string& path, OpenMode mode) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Removes a file; false when it did not exist. Other failures throw.
  virtual bool remove(const std::string& path) = 0;
  // Atomically replaces `to` by `from` (rename) and makes the change durable.
  virtual void replace(const std::string& from, const std::string& to) = 0;
  // The same without making it durable: after a crash of the system either
  // name may hold either file.
  virtual void rename(const std::string& from, const std::string& to) { replace(from, to); }
  virtual std::optional<FileStamp> stamp(const std::string& path) = 0;
  // A scratch file without a name, gone when closed, for work too large for
  // memory (the runs of a sort): in the directory of `near` where the host
  // allows, else in the system's temporary directory, else in memory.
  virtual std::unique_ptr<File> temporary(const std::string& near);
};

// A file held in memory: the scratch files of a file system that has no
// room of its own, and the files a read-only view writes.
class MemoryFile final : public File {
 public:
  MemoryFile() = default;
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override;
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  std::uint64_t size() override { return bytes_.size(); }
  void truncate(std::uint64_t size) override { bytes_.resize(static_cast<std::size_t>(size)); }
  void sync() override {}
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The host's file system (POSIX calls).
FileSystem& host_file_system();

// A file system that forwards to another one and fails on request: after
// `writes_left` successful writes (write_at, truncate, sync, replace, create)
// every further write throws FileError with `errno_value`, until reset.
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}
  void fail_after(long writes_left, int errno_value = 28 /* ENOSPC */) {
    writes_left_ = writes_left;
    errno_value_ = errno_value;
    exit_status_.reset();
  }
  // Ends the process at once (std::_Exit(status), as a kill would: nothing
  // is flushed or unwound) in place of the write after `writes_left` more.
  void exit_after(long writes_left, int status = 0) {
    writes_left_ = writes_left;
    exit_status_ = status;
  }
  void reset() {
    writes_left_ = -1;
    exit_status_.reset();
  }
  long writes_done() const { return writes_done_; }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
  bool exists(const std::string& path) override { return inner_.exists(path); }
  bool remove(const std::string& path) override;
  void replace(const std::string& from, const std::string& to) override;
  void rename(const std::string& from, const std::string& to) override;
  std::optional<FileStamp> stamp(const std::string& path) override { return inner_.stamp(path); }
  std::unique_ptr<File> temporary(const std::string& near) override;

  // Called before every write; throws when the countdown has run out. Safe
  // from several threads (indexes built together write from threads).
  void count_write(const std::string& path);

 private:
  FileSystem& inner_;
  std::mutex count_mutex_;  // guards the countdown against writes from several threads
  long writes_left_ = -1;  // -1: never fail
  long writes_done_ = 0;
  int errno_value_ = 28;
  std::optional<int> exit_status_;  // set: the countdown ends the process
};

// Reads a whole file; std::nullopt when it does not exist.
std::optional<std::string> read_whole_file(FileSystem& fs, const std::string& path);

}  // namespace tbx
