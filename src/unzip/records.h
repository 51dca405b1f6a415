// The records of a ZIP archive that say where everything is: the end of
// central directory record, its ZIP64 forms (locator and end record), the
// central and local headers, and the extra fields read from them (ZIP64
// sizes, the Unicode Path field). The deep check, the catalogue's listing
// and the drive layer's wrapped images all read them here; each keeps its
// own rules for what to do with a damaged archive.
//
// Layouts (offsets in bytes, little-endian):
//   local header    0 sig 50 4B 03 04, 4 version needed, 6 flags, 8 method,
//                   10 time, 12 date, 14 CRC-32, 18 compressed, 22 uncompressed,
//                   26 name length, 28 extra length; 30 name, extra, then data
//   central header  0 sig 50 4B 01 02, 4 version made by (host in the high
//                   byte), 6 version needed, 8 flags, 10 method, 12 time,
//                   14 date, 16 CRC-32, 20 compressed, 24 uncompressed,
//                   28 name length, 30 extra length, 32 comment length,
//                   42 local header offset; 46 name, extra, comment
//   end record      0 sig 50 4B 05 06, 10 entries, 12 directory size,
//                   16 directory offset, 20 comment length; 22 comment (at
//                   most 65535 bytes, so the record lies in the last 65557)
//   ZIP64 locator   0 sig 50 4B 06 07, 8 offset of the ZIP64 end record; it
//                   lies right before the end record (20 bytes)
//   ZIP64 end       0 sig 50 4B 06 06, 32 entries, 40 directory size,
//                   48 directory offset (56 bytes and more)
//   extra field     2 id, 2 length, then its data; fields follow each other
//   ZIP64 extra     id 0001: uncompressed, compressed, local offset (8 bytes
//                   each); a central header has only those whose 32-bit
//                   field holds FFFFFFFF, a local header both sizes
//   Unicode Path    id 7075: 1 version (1), 4 CRC-32 of the header's name,
//                   then the name in UTF-8
//
// Bounds: the pointer forms read exactly the fixed bytes of their record,
// which the caller has checked are there; every other form checks each length
// and offset against the bytes or the file it is given before using it, and
// gives nothing for a record that does not lie wholly inside. A field's length
// that runs past its extra area is cut at the area's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/bytes.h"

namespace tbx::unzip {

inline constexpr std::uint32_t kLocalHeaderSig = 0x04034B50;     // "PK" 03 04
inline constexpr std::uint32_t kCentralHeaderSig = 0x02014B50;   // "PK" 01 02
inline constexpr std::uint32_t kEndRecordSig = 0x06054B50;       // "PK" 05 06
inline constexpr std::uint32_t kZip64EndRecordSig = 0x06064B50;  // "PK" 06 06
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064B50;    // "PK" 06 07
inline constexpr std::uint32_t kDescriptorSig = 0x08074B50;      // "PK" 07 08

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndRecordSize = 56;
// The end record lies within its own size and the longest comment of the end.
inline constexpr std::uint64_t kEndRecordSearch = kEndRecordSize + 0xFFFF;

inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagDescriptor = 1u << 3;  // CRC and sizes follow the data
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;       // name and comment in UTF-8
// A 32-bit field holding this has its real value in the ZIP64 extra field.
inline constexpr std::uint32_t kEscaped32 = 0xFFFFFFFF;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

// --- the fixed parts of the headers -------------------------------------------------

struct LocalHeader {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;            // DOS time word
  std::uint16_t date = 0;            // DOS date word
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;      // as stored: kEscaped32 when ZIP64
  std::uint32_t uncompressed = 0;    // likewise
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  // From the header's start to its data.
  std::uint64_t size() const { return kLocalHeaderSize + std::uint64_t{name_length} + extra_length; }
};

// The fields of the kLocalHeaderSize bytes at `p` (signature not looked at).
inline LocalHeader local_header_fields(const std::uint8_t* p) {
  LocalHeader h;
  h.flags = le16(p + 6);
  h.method = le16(p + 8);
  h.time = le16(p + 10);
  h.date = le16(p + 12);
  h.crc = le32(p + 14);
  h.compressed = le32(p + 18);
  h.uncompressed = le32(p + 22);
  h.name_length = le16(p + 26);
  h.extra_length = le16(p + 28);
  return h;
}
// The local header at the start of `bytes`; nullopt when they are fewer than
// kLocalHeaderSize or do not begin with its signature.
std::optional<LocalHeader> local_header(std::span<const std::uint8_t> bytes);

struct CentralHeader {
  std::uint16_t made_by = 0;         // "version made by": host in the high byte
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;            // DOS time word
  std::uint16_t date = 0;            // DOS date word
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;      // widened by widen() from the ZIP64 field
  std::uint64_t uncompressed = 0;
  std::uint64_t local_offset = 0;    // of the member's local header
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  std::uint16_t comment_length = 0;
  // Set by central_header() only: the name and extra field, inside the bytes
  // given to it.
  std::span<const std::uint8_t> name;
  std::span<const std::uint8_t> extra;
  // From the header's start to the next one.
  std::size_t size() const {
    return kCentralHeaderSize + std::size_t{name_length} + extra_length + comment_length;
  }
};

// The fields of the kCentralHeaderSize bytes at `p` (signature not looked
// at), the sizes and offset as the 32-bit fields hold them.
inline CentralHeader central_header_fields(const std::uint8_t* p) {
  CentralHeader h;
  h.made_by = le16(p + 4);
  h.flags = le16(p + 8);
  h.method = le16(p + 10);
  h.time = le16(p + 12);
  h.date = le16(p + 14);
  h.crc = le32(p + 16);
  h.compressed = le32(p + 20);
  h.uncompressed = le32(p + 24);
  h.name_length = le16(p + 28);
  h.extra_length = le16(p + 30);
  h.comment_length = le16(p + 32);
  h.local_offset = le32(p + 42);
  return h;
}
// The central header at `at` of `directory`, widened: nullopt when no
// signature is there or the header with its name, extra field and comment
// runs past the end of `directory`.
std::optional<CentralHeader> central_header(std::span<const std::uint8_t> directory,
                                            std::size_t at);
// Gives the fields of `header` that hold kEscaped32 their values from the
// ZIP64 field of `extra` (its own extra field); true when one was there.
// Nothing is looked at when no field is escaped.
bool widen(CentralHeader& header, std::span<const std::uint8_t> extra);

// --- extra fields ---------------------------------------------------------------

// The data of the first field `id` in an extra area; nullopt when there is none.
std::optional<std::span<const std::uint8_t>> extra_field(std::span<const std::uint8_t> extra,
                                                         std::uint16_t id);

// The values of a ZIP64 extra field, each there only when its field was
// escaped and the extra field long enough to hold it.
struct Zip64Values {
  bool present = false;  // a ZIP64 field is in the extra area
  std::optional<std::uint64_t> uncompressed;
  std::optional<std::uint64_t> compressed;
  std::optional<std::uint64_t> local_offset;
};

// As a central header's ZIP64 field holds them: only the escaped fields, in
// the order uncompressed size, compressed size, local header offset.
Zip64Values zip64_values(std::span<const std::uint8_t> extra, bool uncompressed_escaped,
                         bool compressed_escaped, bool offset_escaped);
// As a local header's holds them: both sizes, uncompressed first; from a
// writer that followed the central rule (only the escaped ones), those.
Zip64Values local_zip64_values(std::span<const std::uint8_t> extra, bool uncompressed_escaped,
                               bool compressed_escaped);

// The UTF-8 bytes of a Unicode Path field in `extra` whose CRC-32 is that of
// `name` (the header's own name bytes); nullopt when there is none, its
// version is not 1 or its CRC does not match. The bytes are not checked to be
// valid UTF-8.
std::optional<std::span<const std::uint8_t>> unicode_path(std::span<const std::uint8_t> extra,
                                                          std::span<const std::uint8_t> name);

// --- the end records -----------------------------------------------------------

// Where a central directory lies, as an end record says.
struct CentralPlace {
  std::uint64_t offset = 0;   // of its first header
  std::uint64_t size = 0;     // in bytes
  std::uint64_t entries = 0;  // headers it holds, as recorded
};

// The end record at the start of `bytes`; nullopt when they are fewer than
// kEndRecordSize or do not begin with its signature.
std::optional<CentralPlace> end_record(std::span<const std::uint8_t> bytes);
// The offset of the ZIP64 end record a locator at the start of `bytes` gives.
std::optional<std::uint64_t> zip64_locator(std::span<const std::uint8_t> bytes);
// The ZIP64 end record at the start of `bytes`.
std::optional<CentralPlace> zip64_end_record(std::span<const std::uint8_t> bytes);

// Reads exactly data.size() bytes at `offset` of the archive, all of which
// lie inside it (the functions below check that first); false when fewer
// could be read. How a failing medium is told (false, or an exception that
// passes through) is the caller's.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> data)>;

// Reads [offset, offset + data.size()) with `read` (a ReadAt, or any callable
// of its form) when it lies inside `file_size`; false, without reading, when
// it does not.
template <typename Read>
bool read_inside(Read&& read, std::uint64_t file_size, std::uint64_t offset,
                 std::span<std::uint8_t> data) {
  if (offset > file_size || data.size() > file_size - offset) return false;
  if (data.empty()) return true;
  return read(offset, data);
}

// Which end record's directory is taken.
enum class EntryCount {
  // The count is trusted: a record of no entries must have a directory of no
  // bytes, one of entries a central header at its offset.
  Trusted,
  // The count is not looked at (it wraps at 65536 in archives written
  // without ZIP64): the directory must have bytes and begin with a central
  // header. An empty directory is passed over, as one that holds nothing a
  // reader of headers could look up.
  Ignored,
};

// The central directory of an archive of `file_size` bytes: the last end
// record whose directory fits the file before it (before the ZIP64 end record
// when a locator precedes it and that record lies before the locator) and
// passes the `count` rule. The central header at the directory's offset is
// what tells a real end record from those bytes inside a comment. The last
// kEndRecordSize bytes are tried first, then the last kEndRecordSearch.
// nullopt when no record leads to one.
std::optional<CentralPlace> find_central_directory(const ReadAt& read, std::uint64_t file_size,
                                                   EntryCount count);

}  // namespace tbx::unzip
