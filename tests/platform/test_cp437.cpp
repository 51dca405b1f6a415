#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tbx::cp437 {
namespace {

constexpr bool is_blank_byte(int b) { return b == 0x00 || b == 0xFF; }

TEST(Cp437, EveryByteButTheTwoBlanksHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t glyph = to_unicode(byte);
    // Nothing drawn may be a control character (C0, DEL or C1).
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "byte " << b;
    if (is_blank_byte(b)) {
      EXPECT_EQ(glyph, U' ') << "byte " << b;
      continue;
    }
    EXPECT_TRUE(seen.insert(glyph).second) << "glyph of byte " << b << " used twice";
    EXPECT_EQ(from_unicode(glyph), byte) << "byte " << b;
  }
}

TEST(Cp437, KnownGlyphs) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x01, U'\u263A'}, {0x04, U'\u2666'}, {0x18, U'\u2191'}, {0x19, U'\u2193'},
      {0x1A, U'\u2192'}, {0x41, U'A'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x9E, U'\u20A7'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(to_unicode(c.byte), c.glyph) << int{c.byte};
}

TEST(Cp437, ReverseMap) {
  EXPECT_EQ(from_unicode(U' '), 0x20);         // not one of the two blank bytes
  EXPECT_EQ(from_unicode(U'\u00A0'), 0xFF);    // no-break space is 0xFF
  EXPECT_EQ(from_unicode(U'\n'), 0x0A);        // ASCII code points are themselves
  EXPECT_EQ(from_unicode(U'\u03B2'), 0xE1);    // beta looks like sharp s
  EXPECT_EQ(from_unicode(U'\u20AC'), std::nullopt);  // euro sign: not in CP437
  EXPECT_EQ(from_unicode(U'\u4E00'), std::nullopt);
  EXPECT_EQ(from_unicode(0x110000), std::nullopt);
}

TEST(Cp437, Utf8RoundTripOfAllBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string expected = all;
  expected[0x00] = ' ';
  expected[0xFF] = ' ';
  const std::string utf8 = to_utf8(all);
  EXPECT_EQ(utf8.find('\x04'), std::string::npos);
  EXPECT_EQ(from_utf8(utf8), expected);
}

TEST(Cp437, ToUtf8Encodings) {
  EXPECT_EQ(to_utf8("\x04\xC4\xDA" "A"), "\u2666\u2500\u250C" "A");
  EXPECT_EQ(to_utf8("\x9F"), "\u0192");  // two bytes
  EXPECT_EQ(to_utf8(""), "");
}

TEST(Cp437, AppendUtf8) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const Case cases[] = {
      {U'A', "A"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},    // a surrogate has no encoding: U+FFFD
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(Cp437, InvalidUtf8CostsOneReplacementEachAndResynchronises) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"stray continuation", "a\x80" "b", "a?b"},
      {"lead without continuation", "\xC3" "A", "?A"},
      {"truncated three-byte at end", "A\xE2\x94", "A?"},
      {"truncated three-byte before ASCII", "\xE2\x94" "B", "?B"},
      {"overlong two-byte", "\xC0\xAF", "??"},
      {"overlong three-byte", "\xE0\x80\xAF", "???"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"invalid lead F5", "\xF5\x80", "??"},
      {"0xFF byte", "\xFF", "?"},
      {"valid after broken", "\xE2\xE2\x94\x80", "?\xC4"},
      {"valid character without CP437 byte", "\u20AC", "?"},
      {"four-byte character", "\U0001F600" "x", "?x"},
  };
  for (const Case& c : cases) EXPECT_EQ(from_utf8(c.input), c.expected) << c.name;
  EXPECT_EQ(from_utf8("\xC3", '#'), "#");
  EXPECT_EQ(from_utf8("\u00E9t\u00E9 \u2554\u2550\u2557"), "\x82t\x82 \xC9\xCD\xBB");
}

}  // namespace
}  // namespace tbx::cp437
