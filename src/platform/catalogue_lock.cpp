#include "platform/catalogue_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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
    if (why) *why = {error == EWOULDBLOCK, error == EWOULDBLOCK ? pid_in(fd) : 0, error};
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
