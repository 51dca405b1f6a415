// The ZIP records that say where everything is (layouts in records.h). Each
// reader checks the bytes it is given before it takes a field from them.
#include "unzip/records.h"

#include <algorithm>
#include <array>
#include <vector>

#include "unzip/unzip.h"

namespace tbx::unzip {
namespace {

constexpr std::size_t kUnicodePathHead = 5;  // version and CRC-32
constexpr std::uint8_t kUnicodePathVersion = 1;

bool starts_with_sig(std::span<const std::uint8_t> bytes, std::size_t size, std::uint32_t sig) {
  return bytes.size() >= size && le32(bytes.data()) == sig;
}

// The directory an end record at `end_at` describes, through the ZIP64 end
// record when a locator precedes it, when it fits the file before the
// records that follow it.
std::optional<CentralPlace> directory_of(const ReadAt& read, std::uint64_t file_size,
                                         std::uint64_t end_at, CentralPlace d) {
  std::uint64_t limit = end_at;
  std::array<std::uint8_t, kZip64LocatorSize> locator{};
  if (end_at >= kZip64LocatorSize &&
      read_inside(read, file_size, end_at - kZip64LocatorSize, locator)) {
    if (const auto wide_at = zip64_locator(locator)) {
      const std::uint64_t locator_at = end_at - kZip64LocatorSize;
      std::array<std::uint8_t, kZip64EndRecordSize> wide{};
      if (*wide_at <= locator_at && locator_at - *wide_at >= kZip64EndRecordSize &&
          read_inside(read, file_size, *wide_at, wide)) {
        if (const auto place = zip64_end_record(wide)) {
          d = *place;
          limit = *wide_at;
        }
      }
    }
  }
  if (d.offset > limit || d.size > limit - d.offset) return std::nullopt;
  return d;
}

bool central_header_at(const ReadAt& read, std::uint64_t file_size, std::uint64_t offset) {
  std::array<std::uint8_t, 4> sig{};
  return read_inside(read, file_size, offset, sig) && le32(sig.data()) == kCentralHeaderSig;
}

bool counts(const ReadAt& read, std::uint64_t file_size, const CentralPlace& d,
            EntryCount count) {
  if (count == EntryCount::Trusted && d.entries == 0) return d.size == 0;
  if (count == EntryCount::Ignored && d.size == 0) return false;
  return central_header_at(read, file_size, d.offset);
}

// The directory of an end record that may lie at the start of `record` (at
// `end_at` of the file).
std::optional<CentralPlace> taken(const ReadAt& read, std::uint64_t file_size, std::uint64_t end_at,
                                  std::span<const std::uint8_t> record, EntryCount count) {
  const auto recorded = end_record(record);
  if (!recorded) return std::nullopt;
  const auto d = directory_of(read, file_size, end_at, *recorded);
  if (!d || !counts(read, file_size, *d, count)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<LocalHeader> local_header(std::span<const std::uint8_t> bytes) {
  if (!starts_with_sig(bytes, kLocalHeaderSize, kLocalHeaderSig)) return std::nullopt;
  return local_header_fields(bytes.data());
}

std::optional<CentralHeader> central_header(std::span<const std::uint8_t> directory,
                                            std::size_t at) {
  if (at > directory.size()) return std::nullopt;
  const std::span<const std::uint8_t> rest = directory.subspan(at);
  if (!starts_with_sig(rest, kCentralHeaderSize, kCentralHeaderSig)) return std::nullopt;
  CentralHeader h = central_header_fields(rest.data());
  if (rest.size() < h.size()) return std::nullopt;
  h.name = rest.subspan(kCentralHeaderSize, h.name_length);
  h.extra = rest.subspan(kCentralHeaderSize + h.name_length, h.extra_length);
  widen(h, h.extra);
  return h;
}

bool widen(CentralHeader& header, std::span<const std::uint8_t> extra) {
  const bool uncompressed = header.uncompressed == kEscaped32;
  const bool compressed = header.compressed == kEscaped32;
  const bool offset = header.local_offset == kEscaped32;
  if (!uncompressed && !compressed && !offset) return false;
  const Zip64Values wide = zip64_values(extra, uncompressed, compressed, offset);
  if (wide.uncompressed) header.uncompressed = *wide.uncompressed;
  if (wide.compressed) header.compressed = *wide.compressed;
  if (wide.local_offset) header.local_offset = *wide.local_offset;
  return wide.present;
}

std::optional<std::span<const std::uint8_t>> extra_field(std::span<const std::uint8_t> extra,
                                                         std::uint16_t id) {
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const std::size_t length =
        std::min<std::size_t>(le16(extra.data() + at + 2), extra.size() - at - 4);
    if (le16(extra.data() + at) == id) return extra.subspan(at + 4, length);
    at += 4 + length;
  }
  return std::nullopt;
}

Zip64Values zip64_values(std::span<const std::uint8_t> extra, bool uncompressed_escaped,
                         bool compressed_escaped, bool offset_escaped) {
  Zip64Values out;
  const auto field = extra_field(extra, kZip64ExtraId);
  if (!field) return out;
  out.present = true;
  std::size_t at = 0;
  auto take = [&](bool escaped, std::optional<std::uint64_t>& value) {
    if (!escaped) return;
    if (field->size() - at >= 8) value = le64(field->data() + at);
    at = std::min(field->size(), at + 8);
  };
  take(uncompressed_escaped, out.uncompressed);
  take(compressed_escaped, out.compressed);
  take(offset_escaped, out.local_offset);
  return out;
}

Zip64Values local_zip64_values(std::span<const std::uint8_t> extra, bool uncompressed_escaped,
                               bool compressed_escaped) {
  Zip64Values both = zip64_values(extra, true, true, false);
  if (!both.present || both.compressed) return both;
  return zip64_values(extra, uncompressed_escaped, compressed_escaped, false);
}

std::optional<std::span<const std::uint8_t>> unicode_path(std::span<const std::uint8_t> extra,
                                                          std::span<const std::uint8_t> name) {
  const auto field = extra_field(extra, kUnicodePathExtraId);
  if (!field || field->size() < kUnicodePathHead || (*field)[0] != kUnicodePathVersion ||
      le32(field->data() + 1) != crc32_of(0, name.data(), name.size()))
    return std::nullopt;
  return field->subspan(kUnicodePathHead);
}

std::optional<CentralPlace> end_record(std::span<const std::uint8_t> bytes) {
  if (!starts_with_sig(bytes, kEndRecordSize, kEndRecordSig)) return std::nullopt;
  return CentralPlace{le32(bytes.data() + 16), le32(bytes.data() + 12), le16(bytes.data() + 10)};
}

std::optional<std::uint64_t> zip64_locator(std::span<const std::uint8_t> bytes) {
  if (!starts_with_sig(bytes, kZip64LocatorSize, kZip64LocatorSig)) return std::nullopt;
  return le64(bytes.data() + 8);
}

std::optional<CentralPlace> zip64_end_record(std::span<const std::uint8_t> bytes) {
  if (!starts_with_sig(bytes, kZip64EndRecordSize, kZip64EndRecordSig)) return std::nullopt;
  return CentralPlace{le64(bytes.data() + 48), le64(bytes.data() + 40), le64(bytes.data() + 32)};
}

std::optional<CentralPlace> find_central_directory(const ReadAt& read, std::uint64_t file_size,
                                                   EntryCount count) {
  if (file_size < kEndRecordSize) return std::nullopt;
  // Most archives have no comment: the last bytes alone are tried before the
  // longest comment's worth is read.
  std::array<std::uint8_t, kEndRecordSize> last{};
  const std::uint64_t last_at = file_size - kEndRecordSize;
  if (read_inside(read, file_size, last_at, last))
    if (auto d = taken(read, file_size, last_at, last, count)) return d;
  const std::uint64_t tail_size = std::min(file_size, kEndRecordSearch);
  const std::uint64_t tail_at = file_size - tail_size;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
  if (!read_inside(read, file_size, tail_at, tail)) return std::nullopt;
  const std::span<const std::uint8_t> bytes(tail);
  for (std::size_t i = tail.size() - kEndRecordSize; i-- > 0;)
    if (le32(tail.data() + i) == kEndRecordSig)
      if (auto d = taken(read, file_size, tail_at + i, bytes.subspan(i), count)) return d;
  return std::nullopt;
}

}  // namespace tbx::unzip
