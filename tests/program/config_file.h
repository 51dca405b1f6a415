// TAMBRIX.CFG as the tests expect it, put together byte by byte from the
// layout of a memory-variable record rather than by the program's encoder:
// a 32-byte header (name, type letter with bit 7 set, two length bytes),
// then the value, and one byte 0x1A after the last record.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tbx::test {

inline std::string record_header(const std::string& name, char type, char length_low,
                                 char length_high) {
  std::string r(32, '\0');
  r.replace(0, name.size(), name);
  r[11] = type;
  r[16] = length_low;
  r[17] = length_high;
  return r;
}

// The text and one NUL; the length bytes count both.
inline std::string character_record(const std::string& name, const std::string& text) {
  return record_header(name, '\xC3', static_cast<char>(text.size() + 1), 0) + text + '\0';
}

inline std::string logical_record(const std::string& name, bool value) {
  return record_header(name, '\xCC', 1, 0) + (value ? '\1' : '\0');
}

// `value` is the 8-byte IEEE 754 double, least significant byte first.
// Width 10 is what the program writes (no reader uses it), with 0 decimals.
inline std::string numeric_record(const std::string& name, std::string_view value) {
  return record_header(name, '\xCE', 10, 0) + std::string(value);
}

// Whole numbers as doubles, little-endian: 6 is 0x4018000000000000.
inline const std::string kDouble6("\0\0\0\0\0\0\x18\x40", 8);
inline const std::string kDouble7("\0\0\0\0\0\0\x1C\x40", 8);

// The eleven variables, the defaults of a colour display unless changed.
struct ConfigFile {
  std::array<std::string, 7> colours = {"B  ", "W+ ", "B+ ", "BG+", "W+ ", "BG ", "GR+"};
  bool ton = true, fil = true, vol = false;
  std::string margin = kDouble6;

  std::string bytes() const {
    const char* const colour_names[] = {"XBCK", "XTIT", "XBRD", "XTXT", "XMTX", "XMBK", "XERR"};
    std::string out;
    for (std::size_t i = 0; i < colours.size(); ++i)
      out += character_record(colour_names[i], colours[i]);
    out += logical_record("XTON", ton) + logical_record("XFIL", fil) +
           logical_record("XVOL", vol) + numeric_record("XMRG", margin);
    return out + '\x1A';
  }
};

}  // namespace tbx::test
