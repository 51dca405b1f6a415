/*
 * Carries out file operations with POSIX calls, and offers two alternatives: bytes held in memory,
 * and a wrapper that fails on request. Reads and writes pass their own offset, so no file position
 * is shared between calls. Failures that are reported go through fail(), which throws with the
 * path and errno. FaultyFileSystem hands out FaultyFile objects that consult its one countdown
 * before they change the inner file, so it must outlive them.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx {
namespace {

[[noreturn]] void fail(const std::string& op, const std::string& path, int e) {
  throw FileError(op + " " + path + ": " + std::strerror(e), path, e);
}

// Owns the descriptor from construction on. Copying is deleted because two destructors would close
// the same number.
class HostFile final : public File {
 public:
  HostFile(int fd, std::string path, bool read_only = false)
      : fd_(fd), path_(std::move(path)), read_only_(read_only) {}
  ~HostFile() override { ::close(fd_); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
    std::size_t done = 0;
    // pread may deliver less than asked: if 60 of 100 bytes arrive, the next round asks for 40 at
    // offset + 60.
    while (done < data.size()) {
      ssize_t n = ::pread(fd_, data.data() + done, data.size() - done,
                          static_cast<off_t>(offset + done));
      if (n < 0) {
        // A signal came before any byte was moved, so the same request is repeated with done
        // unchanged.
        if (errno == EINTR) continue;
        fail("read", path_, errno);
      }
      // Zero means end of file; the caller sees it as a short count, not as an error.
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                           static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("write", path_, errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }

  std::uint64_t size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("stat", path_, errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

  void truncate(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("truncate", path_, errno);
  }

  void sync() override {
    if (::fsync(fd_) != 0) fail("sync", path_, errno);
  }

  int map_descriptor() override { return read_only_ ? fd_ : -1; }
  // Offset 0 with length 0 covers the file to its end. The result is dropped because this is only
  // a hint.
  void start_sync() noexcept override {
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

 private:
  int fd_;
  std::string path_;
  bool read_only_;  // opened for reading only: this process never writes it
};

// The directory part, never empty so that it can be opened: "a" gives ".", "/a" gives "/", and
// "d/a" gives "d".
std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class HostFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::Read: flags |= O_RDONLY; break;
      case OpenMode::ReadWrite: flags |= O_RDWR; break;
      case OpenMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) fail("open", path, errno);
    struct stat st {};
    // A directory opens without error for reading, so it is turned away here with the EISDIR that
    // the write modes get from open itself. The descriptor is closed first because fail() throws
    // and no HostFile owns it yet.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fail("open", path, EISDIR);
    }
    return std::make_unique<HostFile>(fd, path, mode == OpenMode::Read);
  }

  bool exists(const std::string& path) override {
    struct stat st {};
    // A directory counts as not existing; a symbolic link is judged by its target.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool remove(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    fail("remove", path, errno);
  }

  void rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", from, errno);
  }

  void replace(const std::string& from, const std::string& to) override {
    rename(from, to);
    // The new name is recorded in the directory, so that is what gets flushed after the rename.
    // The contents of the moved file are not synced here; a caller that needs them durable calls
    // sync() on it beforehand.
    int dfd = ::open(directory_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }

  std::unique_ptr<File> temporary(const std::string& near) override {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. A directory whose file system does not support O_TMPFILE
    // just passes the turn to the next one.
    for (const std::string& dir : {directory_of(near), std::string(tmpdir && *tmpdir ? tmpdir : "/tmp")}) {
      const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd >= 0) return std::make_unique<HostFile>(fd, dir + "/(scratch)");
    }
    return std::make_unique<MemoryFile>();
  }

  std::optional<FileStamp> stamp(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become 2000000005.
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                         st.st_mtim.tv_nsec,
                     static_cast<std::uint64_t>(st.st_ino)};
  }
};

class FaultyFile final : public File {
 public:
  FaultyFile(std::unique_ptr<File> inner, FaultyFileSystem& fs, std::string path)
      : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
    return inner_->read_at(offset, data);
  }
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    // Counting comes first, so a write chosen to fail leaves the inner file untouched.
    fs_.count_write(path_);
    inner_->write_at(offset, data);
  }
  std::uint64_t size() override { return inner_->size(); }
  void truncate(std::uint64_t size) override {
    fs_.count_write(path_);
    inner_->truncate(size);
  }
  void sync() override {
    fs_.count_write(path_);
    inner_->sync();
  }
  // Not counted: count_write may throw, which would end the process inside a noexcept function.
  void start_sync() noexcept override { inner_->start_sync(); }

 private:
  std::unique_ptr<File> inner_;
  FaultyFileSystem& fs_;
  std::string path_;
};

}  // namespace

std::unique_ptr<File> FileSystem::temporary(const std::string&) {
  return std::make_unique<MemoryFile>();
}

std::size_t MemoryFile::read_at(std::uint64_t offset, std::span<std::uint8_t> data) {
  // This also keeps the subtraction below from wrapping. With 10 bytes held, asking for 4 at
  // offset 8 yields 2.
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(data.size(), bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(data.data(), bytes_.data() + offset, n);
  return n;
}

void MemoryFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) {
  const auto end = static_cast<std::size_t>(offset) + data.size();
  // A gap is filled with zeros: 4 bytes written at offset 20 of a 10-byte file make it 24 long,
  // with bytes 10 to 19 zero.
  if (end > bytes_.size()) bytes_.resize(end, '\0');
  if (!data.empty()) std::memcpy(bytes_.data() + offset, data.data(), data.size());
}

FileSystem& host_file_system() {
  static HostFileSystem fs;
  return fs;
}

void FaultyFileSystem::count_write(const std::string& path) {
  const std::lock_guard lock(count_mutex_);
  // After fail_after(2) two writes pass and the third throws; the counter then stays at 0, so
  // later ones throw too. A value of -1 never gets here, since only positive values are
  // decremented.
  if (writes_left_ == 0) {
    if (exit_status_) std::_Exit(*exit_status_);
    fail("write", path, errno_value_);
  }
  if (writes_left_ > 0) --writes_left_;
  ++writes_done_;
}

std::unique_ptr<File> FaultyFileSystem::open(const std::string& path, OpenMode mode) {
  // Only Create changes anything on opening, so the other modes cost no write.
  if (mode == OpenMode::Create) count_write(path);
  return std::make_unique<FaultyFile>(inner_.open(path, mode), *this, path);
}

std::unique_ptr<File> FaultyFileSystem::temporary(const std::string& near) {
  return std::make_unique<FaultyFile>(inner_.temporary(near), *this, near + " (scratch)");
}

bool FaultyFileSystem::remove(const std::string& path) {
  count_write(path);
  return inner_.remove(path);
}

void FaultyFileSystem::replace(const std::string& from, const std::string& to) {
  count_write(to);
  inner_.replace(from, to);
}

void FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  count_write(to);
  inner_.rename(from, to);
}

std::optional<std::string> read_whole_file(FileSystem& fs, const std::string& path) {
  // Absence is an empty optional, while an empty file gives an empty string.
  if (!fs.exists(path)) return std::nullopt;
  auto file = fs.open(path, OpenMode::Read);
  std::string data(file->size(), '\0');
  auto n = file->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
  // Drops the unused tail if the file shrank between size() and the read.
  data.resize(n);
  return data;
}

}  // namespace tbx
