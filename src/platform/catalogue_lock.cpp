#include "platform/catalogue_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace tbx {
namespace {

constexpr std::size_t kPidBytes = 32;

long pid_in(int fd) {
  char text[kPidBytes] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  std::string_view digits(text, static_cast<std::size_t>(n));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return error == std::errc() && end == digits.data() + digits.size() && pid > 0 ? pid : 0;
}

// The process holding the flock on the file open at `fd`, as the kernel
// lists it in /proc/locks ("1: FLOCK  ADVISORY  WRITE 12345 08:01:1234 0
// EOF"): what tells when the file does not (a holder that could not write
// it, or had not yet). 0 when it is not listed.
long pid_in_locks(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "r");
  if (locks == nullptr) return 0;
  long found = 0;
  char kind[16], mode[16], access[16];
  long pid = 0;
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  char line[256];
  while (found == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major,
                    &minor, &inode) == 7 &&
        std::string_view(kind) == "FLOCK" && inode == static_cast<unsigned long long>(st.st_ino) &&
        major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && pid > 0)
      found = pid;
  }
  std::fclose(locks);
  return found;
}

void write_pid(int fd) {
  const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    // The pid is only for the message of a second start: a failure here
    // takes nothing from the lock.
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
  }
}

}  // namespace

std::optional<CatalogueLock> CatalogueLock::take(const std::string& dir, Refusal* why) {
  const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + kLockFile;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A catalogue that cannot be written: an existing lock file is still
    // honoured, read only.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return CatalogueLock(-1);
  }
  if (fd < 0) {
    if (why) *why = {false, 0, errno};
    return std::nullopt;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    long pid = 0;
    if (error == EWOULDBLOCK) {
      pid = pid_in(fd);
      if (pid == 0) pid = pid_in_locks(fd);
    }
    if (why) *why = {error == EWOULDBLOCK, pid, error};
    ::close(fd);
    return std::nullopt;
  }
  write_pid(fd);
  return CatalogueLock(fd);
}

CatalogueLock& CatalogueLock::operator=(CatalogueLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

CatalogueLock::~CatalogueLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
}

}  // namespace tbx
