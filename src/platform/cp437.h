// Code page 437: the program's one character set. Text inside the program is
// CP437 bytes; these conversions are used only at the terminal and printer edges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tbx::cp437 {

// The glyph of a byte as the PC text screen shows it. Control bytes have
// glyphs too (0x04 is U+2666 "♦", 0x18 "↑"), so no byte is ever sent raw;
// 0x00 and 0xFF show as a blank.
char32_t to_unicode(std::uint8_t byte);

// The byte whose glyph is `code_point`, or nullopt when CP437 has none.
std::optional<std::uint8_t> from_unicode(char32_t code_point);

// A byte of printable ASCII: the same character in CP437 and in UTF-8.
inline bool printable_ascii(char c) { return c >= 0x20 && c <= 0x7E; }

// CP437 bytes to UTF-8 glyphs.
std::string to_utf8(std::string_view bytes);
// The same appended to `out` (into the room it has).
void append_to_utf8(std::string& out, std::string_view bytes);

// UTF-8 to CP437; a character without a CP437 byte (or an invalid sequence)
// becomes `replacement`.
std::string from_utf8(std::string_view utf8, char replacement = '?');

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Upper case as DOS folds names: ASCII letters and the CP437 letters that
// have an upper-case form in the code page (é -> É, ä -> Ä, ...).
std::uint8_t to_upper(std::uint8_t byte);
std::string to_upper(std::string_view bytes);

}  // namespace tbx::cp437
