// A slow medium for the end-to-end tests, loaded with LD_PRELOAD: opening a
// file whose name ends in $TAMBRIX_TEST_SLOW_NAME takes
// $TAMBRIX_TEST_SLOW_SECONDS (default 3) before it happens, as a diskette
// that spins up or a device that does not answer at once. Everything else
// goes through unchanged.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

void maybe_wait(const char* path) {
  const char* name = getenv("TAMBRIX_TEST_SLOW_NAME");
  if (path == nullptr || name == nullptr || *name == '\0') return;
  const size_t n = strlen(path), m = strlen(name);
  if (n < m || strcmp(path + n - m, name) != 0) return;
  const char* seconds = getenv("TAMBRIX_TEST_SLOW_SECONDS");
  const double s = seconds != nullptr ? atof(seconds) : 3.0;
  timespec left{static_cast<time_t>(s), static_cast<long>((s - static_cast<double>(static_cast<time_t>(s))) * 1e9)};
  while (nanosleep(&left, &left) != 0) {
  }
}

template <class F>
F next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_wait(path);
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_wait(path);
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_wait(path);
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  maybe_wait(path);
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return real(dir, path, flags, mode);
}

}  // extern "C"
