#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tbx::cp437 {
namespace {

// The glyph of every byte as the PC text screen draws it. The control range
// has the screen's symbols (so a control byte is drawn, never sent), 0x20-0x7E
// is ASCII, and 0x00 and 0xFF are blanks on the screen; they are the only two
// bytes whose glyph does not lead back to them.
constexpr std::array<char32_t, 256> kGlyphs = {
    // 0x00
    U' ', U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    // 0x10
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    // 0x20
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    // 0x30
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    // 0x40
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    // 0x50
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    // 0x60
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    // 0x70
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~',
    U'\u2302',
    // 0x80
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U' ',
};

constexpr std::uint8_t kBlankLow = 0x00;
constexpr std::uint8_t kBlankHigh = 0xFF;

// Characters that look like a CP437 glyph but are other code points; text
// typed or pasted with them still finds its byte.
constexpr std::pair<char32_t, std::uint8_t> kAliases[] = {
    {U'\u00A0', kBlankHigh},  // no-break space: what 0xFF is in the code page
    {U'\u03B2', 0xE1},        // Greek beta, drawn the same as sharp s
    {U'\u03BC', 0xE6},        // Greek mu, the same glyph as the micro sign
    {U'\u2126', 0xEA},        // ohm sign, the same glyph as capital omega
};

using ReverseEntry = std::pair<char32_t, std::uint8_t>;

// Glyphs above ASCII, sorted by code point, built once.
const std::vector<ReverseEntry>& reverse_map() {
  static const std::vector<ReverseEntry> map = [] {
    std::vector<ReverseEntry> entries;
    for (int b = 0; b < 256; ++b) {
      if (b == kBlankLow || b == kBlankHigh) continue;  // their glyph is the space's
      char32_t glyph = kGlyphs[static_cast<std::size_t>(b)];
      if (glyph >= 0x80) entries.emplace_back(glyph, static_cast<std::uint8_t>(b));
    }
    for (const auto& alias : kAliases) entries.push_back(alias);
    std::sort(entries.begin(), entries.end());
    return entries;
  }();
  return map;
}

constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one character at `pos`. Returns the code point and advances `pos`
// past it, or returns nullopt and advances past the longest prefix that could
// have begun a valid sequence (at least one byte), so one broken character
// costs one replacement and the next character is read correctly.
std::optional<char32_t> decode_one(std::string_view s, std::size_t& pos) {
  auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t cp = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // U+D800-DFFF are surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return std::nullopt;  // a stray continuation byte, C0, C1 or F5-FF
  }
  for (int i = 0; i < extra; ++i) {
    if (pos >= s.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(s[pos]);
    bool ok = i == 0 ? (c >= low && c <= high) : is_continuation(c);
    if (!ok) return std::nullopt;  // the offending byte starts the next read
    cp = (cp << 6) | (c & 0x3Fu);
    ++pos;
  }
  return cp;
}

}  // namespace

char32_t to_unicode(std::uint8_t byte) { return kGlyphs[byte]; }

std::optional<std::uint8_t> from_unicode(char32_t code_point) {
  // ASCII code points are the same bytes in CP437, control characters
  // included: a U+000A in text is a line feed, not the glyph of 0x0A.
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  const auto& map = reverse_map();
  auto it = std::lower_bound(map.begin(), map.end(), ReverseEntry{code_point, 0});
  if (it == map.end() || it->first != code_point) return std::nullopt;
  return it->second;
}

std::string to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_to_utf8(out, bytes);
  return out;
}

void append_to_utf8(std::string& out, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // Printable ASCII, the same in both, goes on a run at a time.
    std::size_t run = at;
    while (run < bytes.size() && printable_ascii(bytes[run])) ++run;
    out.append(bytes.substr(at, run - at));
    if (run == bytes.size()) break;
    append_utf8(out, to_unicode(static_cast<std::uint8_t>(bytes[run])));
    at = run + 1;
  }
}

std::string from_utf8(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // Printable ASCII, the same in both, goes on a run at a time.
    std::size_t run = pos;
    while (run < utf8.size() && printable_ascii(utf8[run])) ++run;
    if (run > pos) {
      out.append(utf8.substr(pos, run - pos));
      pos = run;
      continue;
    }
    std::optional<char32_t> cp = decode_one(utf8, pos);
    std::optional<std::uint8_t> byte = cp ? from_unicode(*cp) : std::nullopt;
    out.push_back(byte ? static_cast<char>(*byte) : replacement);
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no encoding.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = U'\uFFFD';
  auto put = [&](char32_t v) { out.push_back(static_cast<char>(v)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

namespace {

// The CP437 letters that have an upper-case form in the code page.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 8> kUpperPairs = {{
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0x84, 0x8E},  // ä Ä
    {0x86, 0x8F},  // å Å
    {0x87, 0x80},  // ç Ç
    {0x91, 0x92},  // æ Æ
    {0x94, 0x99},  // ö Ö
    {0xA4, 0xA5},  // ñ Ñ
}};

}  // namespace

std::uint8_t to_upper(std::uint8_t b) {
  if (b >= 'a' && b <= 'z') return static_cast<std::uint8_t>(b - 'a' + 'A');
  if (b < 0x80) return b;  // the other ASCII bytes have no case
  for (const auto& [lower, upper] : kUpperPairs)
    if (b == lower) return upper;
  return b;
}

std::string to_upper(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(to_upper(static_cast<std::uint8_t>(c)));
  return out;
}

}  // namespace tbx::cp437
