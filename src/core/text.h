// Small text helpers over CP437 byte strings.
#pragma once

#include <string>
#include <string_view>

namespace tbx {

// The number right-aligned in `width` characters (wider numbers are kept whole).
std::string right_aligned(long long value, int width);
// The text cut or filled with blanks on the right to `width` characters.
std::string padded(std::string_view text, std::size_t width);
// The text without its trailing blanks.
std::string trimmed_right(std::string_view text);
// The same without a copy: the view up to its last byte that is not a blank.
std::string_view without_trailing_blanks(std::string_view text);
// The upper-case form of ASCII letters; other bytes unchanged.
std::string upper(std::string_view text);

}  // namespace tbx
