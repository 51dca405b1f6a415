/*
 * Both waiting reads present the screen first, while a poll leaves the display alone; a key that
 * arrives is kept in last_key_, and 0 means none came.
 */
#include "platform/console.h"

namespace tbx {

int Console::wait_key() {
  display_.present(screen_);
  std::optional<int> k;
  while (!k) k = keys_.next_key(std::nullopt);
  last_key_ = *k;
  return *k;
}

int Console::wait_key_for(double seconds) {
  display_.present(screen_);
  std::optional<int> k = keys_.next_key(seconds < 0 ? 0 : seconds);
  if (!k) return 0;
  last_key_ = *k;
  return *k;
}

int Console::poll_key() {
  std::optional<int> k = keys_.next_key(0.0);
  if (!k) return 0;
  last_key_ = *k;
  return *k;
}

}  // namespace tbx
