// One program per catalogue: an exclusive advisory lock (flock) on the lock
// file TAMBRIX.LCK in the catalogue directory, held for as long as the
// object lives. The kernel drops the lock when the process ends in any way,
// a kill included, so a lock is never left behind; the file itself stays
// and holds the process id of the last holder, for the message of the next
// one that finds it locked (or, when the file does not say, the kernel's
// list of locks does).
#pragma once

#include <optional>
#include <string>

namespace tbx {

inline constexpr const char* kLockFile = "TAMBRIX.LCK";

class CatalogueLock {
 public:
  struct Refusal {
    bool held = false;  // another process holds the lock
    long pid = 0;       // its process id, 0 when the file does not say
    int errno_value = 0;  // otherwise: why the lock file could not be used
  };

  // Takes the lock of the catalogue in `dir`. nullopt, with `why` filled,
  // when another process holds it or the lock file cannot be used. A
  // directory where no lock file can be made (a read-only one) gets a lock
  // that locks nothing: no program can write a catalogue there either.
  static std::optional<CatalogueLock> take(const std::string& dir, Refusal* why);

  CatalogueLock(CatalogueLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  CatalogueLock& operator=(CatalogueLock&& other) noexcept;
  CatalogueLock(const CatalogueLock&) = delete;
  CatalogueLock& operator=(const CatalogueLock&) = delete;
  ~CatalogueLock();

 private:
  explicit CatalogueLock(int fd) : fd_(fd) {}
  int fd_ = -1;  // -1: nothing to unlock
};

}  // namespace tbx
