// Volume serial numbers: read from a FAT boot sector, kept with the label in
// a folder's volume file, shown as DOS shows them ("1A2B-3C4D"). Nothing read
// here is trusted: a boot sector too short or without the extended signature
// has no serial, and a volume file's lines are taken only when well formed.
#include "dos/volume_serial.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "dos/dos.h"
#include "platform/bytes.h"

namespace tbx::dos {
namespace {

constexpr std::size_t kLabelLength = 11;
constexpr std::string_view kSerialLine = "serial ";
constexpr std::size_t kSerialTextLength = 9;  // "1A2B-3C4D"

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The lines of a text, without their LF or CR LF ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string serial_text(std::uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                static_cast<unsigned>(serial & 0xFFFF));
  return text;
}

std::optional<std::uint32_t> serial_of_text(std::string_view text) {
  if (text.size() != kSerialTextLength || text[4] != '-') return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4) continue;
    const int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

VolumeFile parse_volume_file(std::string_view bytes) {
  VolumeFile out;
  const std::vector<std::string_view> lines = lines_of(bytes);
  if (lines.empty()) return out;
  // The label, as earlier versions read the whole file: control bytes made
  // harmless, at most 11 bytes.
  std::string label(lines.front().substr(0, kLabelLength));
  for (char& c : label)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  if (!label.empty() && label.front() != ' ') out.label = label;
  for (std::size_t i = 1; i < lines.size() && !out.serial; ++i) {
    std::string_view line = lines[i];
    if (!line.starts_with(kSerialLine)) continue;
    line.remove_prefix(kSerialLine.size());
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out.serial = serial_of_text(line);
  }
  return out;
}

std::string volume_file_bytes(const VolumeFile& file) {
  std::string out;
  if (file.label) {
    out = file.label->substr(0, kLabelLength);
    out.resize(kLabelLength, ' ');
  }
  // A label alone stays the 11 bytes it always was.
  if (file.serial) out += "\n" + std::string(kSerialLine) + serial_text(*file.serial) + "\n";
  return out;
}

std::uint32_t new_serial() {
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    seed ^= static_cast<std::uint64_t>(device()) << 32 | device();
  } catch (...) {
    // The time alone, as DOS had it.
  }
  std::mt19937_64 mix(seed);
  for (;;) {
    const auto serial = static_cast<std::uint32_t>(mix() >> 32);
    if (serial != 0) return serial;
  }
}

namespace fat {

std::optional<std::uint32_t> boot_serial(std::span<const std::uint8_t> boot, int bits) {
  const std::size_t signature = bits == 32 ? kSerialSignature32 : kSerialSignature16;
  const std::size_t at = bits == 32 ? kSerial32 : kSerial16;
  if (boot.size() < at + 4) return std::nullopt;
  if (boot[signature] != kSignatureSerialAndLabel && boot[signature] != kSignatureSerialOnly)
    return std::nullopt;
  return le32(boot.data() + at);
}

}  // namespace fat
}  // namespace tbx::dos
