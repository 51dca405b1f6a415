#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace tbx {

std::string right_aligned(long long value, int width) {
  std::string text = std::to_string(value);
  if (text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string_view without_trailing_blanks(std::string_view text) {
  // Fields are mostly blank at their end: eight bytes are looked at at a time.
  constexpr std::uint64_t kBlanks = 0x2020202020202020u;
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + n - 8, 8);
    if (word != kBlanks) break;
    n -= 8;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

std::string trimmed_right(std::string_view text) { return std::string(without_trailing_blanks(text)); }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace tbx
