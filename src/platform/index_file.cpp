// The index file format is laid out, offset by offset, in index_file.h.
#include "platform/index_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/dbf_common.h"

namespace tbx::detail {
namespace {

// The CRC field and the state byte both lie below kIndexCrcStart (16), so either can be written in
// place without changing the sum. Everything from kStampOffset on is covered by it.
constexpr std::size_t kCrcOffset = 8;
constexpr std::size_t kStampOffset = 16;
constexpr std::size_t kRecordCountOffset = 40;
constexpr std::size_t kEntryCountOffset = 44;
constexpr std::size_t kWidthOffset = 48;
constexpr std::size_t kExpressionLengthOffset = 50;
constexpr std::size_t kTableCrcOffset = 52;
constexpr std::size_t kTableCrcTakenOffset = 56;
constexpr std::uint8_t kTableCrcTaken = 0x01;
constexpr std::size_t kIoChunk = 1 << 20;

// Slicing-by-8 tables for the reflected polynomial 0xEDB88320.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// t[0] is the usual table for one byte at a time; t[s][i] is the effect of byte i once s zero
// bytes have followed it. For i = 128, seven shifts bring the bit down to 1 and the eighth step
// gives t[0][128] = 0xEDB88320.
CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (std::size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

// Built on the first call and shared afterwards; the language makes the initialization of a local
// static safe between threads.
const CrcTables& crc_tables() {
  static const CrcTables tables = make_crc_tables();
  return tables;
}

// Checks the characters only, not the grammar: "ZNAM+ZDN0" passes, while a lower-case letter, a
// blank or a zero byte is refused.
bool valid_expression(const std::string& e) {
  if (e.empty()) return false;
  return std::all_of(e.begin(), e.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '(' ||
           c == ')';
  });
}

}  // namespace

// The complement on entry undoes the one on return, so a result can be passed back in to go on
// with the next piece. Start with 0; the sum does not depend on how the data is split, and an
// empty span returns `crc` unchanged.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  const CrcTables& t = crc_tables();
  std::uint32_t c = ~crc;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n >= 8) {
    // The running CRC reaches only the first four of the eight bytes. The first byte still has
    // seven behind it and so uses t[7], the last has none and uses t[0].
    const std::uint32_t lo = c ^ get_u32le(p);
    const std::uint32_t hi = get_u32le(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Refuses anything that is not plausible before using it, so that the caller gets either a
// complete header or nothing. Neither the entries nor the CRC are looked at.
std::optional<IndexHeader> read_index_header(File& file, std::uint64_t file_size) {
  if (file_size < kIndexFixedHeader) return std::nullopt;
  std::uint8_t h[kIndexFixedHeader];
  if (file.read_at(0, h) != kIndexFixedHeader) return std::nullopt;
  if (std::memcmp(h, kIndexMagic, sizeof kIndexMagic) != 0) return std::nullopt;
  const std::uint8_t state = h[kIndexStateOffset];
  if (state != kIndexClean && state != kIndexDirty) return std::nullopt;
  IndexHeader header;
  header.dirty = state == kIndexDirty;
  header.crc = get_u32le(h + kCrcOffset);
  header.stamp.file.size = get_u64le(h + kStampOffset);
  header.stamp.file.mtime_ns = static_cast<std::int64_t>(get_u64le(h + kStampOffset + 8));
  header.stamp.file.inode = get_u64le(h + kStampOffset + 16);
  header.stamp.record_count = get_u32le(h + kRecordCountOffset);
  header.entry_count = get_u32le(h + kEntryCountOffset);
  header.key_width = get_u16le(h + kWidthOffset);
  const std::size_t expression_length = get_u16le(h + kExpressionLengthOffset);
  // The length is bounded before it sizes the string below, so a damaged header cannot ask for
  // more than kMaxExpression bytes.
  if (header.key_width == 0 || expression_length == 0 || expression_length > kMaxExpression) {
    return std::nullopt;
  }
  const std::uint8_t taken = h[kTableCrcTakenOffset];
  if (taken == kTableCrcTaken) header.table_crc = get_u32le(h + kTableCrcOffset);
  else if (taken != 0) return std::nullopt;
  // An expression of 9 characters puts the entries at 60 + 9 = 69. With 3 entries and a key width
  // of 10, the file must then be 69 + 3 * 14 = 111 bytes long.
  header.entries_offset = kIndexFixedHeader + expression_length;
  if (header.entries_offset > file_size) return std::nullopt;
  const std::uint64_t expected =
      header.entries_offset + std::uint64_t{header.entry_count} * (header.key_width + 4);
  // A wrong length is only recorded, not refused: the expression can still be read, and it is what
  // a rebuild needs.
  header.whole = expected == file_size;
  header.expression.resize(expression_length);
  auto* text = reinterpret_cast<std::uint8_t*>(header.expression.data());
  if (file.read_at(kIndexFixedHeader, {text, expression_length}) != expression_length) {
    return std::nullopt;
  }
  if (!valid_expression(header.expression)) return std::nullopt;
  return header;
}

// Reads the file in chunks and keeps no entries. The state byte is outside the sum, so a dirty
// file can match too; callers have to look at `dirty` separately.
bool index_crc_matches(File& file, const IndexHeader& header) {
  if (!header.whole) return false;
  const std::uint64_t end =
      header.entries_offset + std::uint64_t{header.entry_count} * (header.key_width + 4);
  std::vector<std::uint8_t> buffer(kIoChunk);
  std::uint32_t crc = 0;
  for (std::uint64_t at = kIndexCrcStart; at < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kIoChunk, end - at));
    // A short read means that the file shrank after its size was taken, and counts as a mismatch.
    if (file.read_at(at, {buffer.data(), n}) != n) return false;
    crc = crc32_update(crc, {buffer.data(), n});
    at += n;
  }
  return crc == header.crc;
}

// Sums, checks and appends in one pass over the file. The CRC is known only at the end, so `keys`
// fills with unconfirmed entries meanwhile and each failure after that has to go through fail(),
// which empties it.
bool load_index_entries(File& file, const IndexHeader& header, KeyIndex& keys) {
  keys.clear();
  if (!header.whole || keys.key_width() != header.key_width) return false;
  const std::size_t esize = keys.entry_size();
  const auto fail = [&] {
    keys.clear();
    return false;
  };

  // The sum starts with the rest of the fixed header and the expression: 69 - 16 = 53 bytes for a
  // 9-character expression.
  std::vector<std::uint8_t> buffer(header.entries_offset - kIndexCrcStart);
  if (file.read_at(kIndexCrcStart, buffer) != buffer.size()) return fail();
  std::uint32_t crc = crc32_update(0, buffer);

  // Chunks hold whole entries, so none is split between two reads: at 14 bytes each, 74898
  // entries, or 1048572 bytes.
  const std::size_t per_chunk = std::max<std::size_t>(1, kIoChunk / esize);
  buffer.resize(per_chunk * esize);
  std::vector<std::uint8_t> previous(esize);
  // Indexed by record number, which starts at 1; slot 0 stays unused.
  std::vector<bool> seen(std::size_t{header.entry_count} + 1, false);
  std::uint64_t at = header.entries_offset;
  for (std::uint32_t done = 0; done < header.entry_count;) {
    const std::size_t n = std::min<std::size_t>(per_chunk, header.entry_count - done);
    const std::size_t bytes = n * esize;
    if (file.read_at(at, {buffer.data(), bytes}) != bytes) return fail();
    crc = crc32_update(crc, {buffer.data(), bytes});
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* e = buffer.data() + i * esize;
      const std::uint8_t* r = e + header.key_width;
      const std::uint32_t recno = (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) |
                                  (std::uint32_t{r[2]} << 8) | std::uint32_t{r[3]};
      // N entries with N different numbers, all within 1..N, must name each record exactly once,
      // so nothing needs counting at the end.
      if (recno == 0 || recno > header.entry_count || seen[recno]) return fail();
      seen[recno] = true;
      // Comparing the whole entry orders equal keys by record number, since that is stored
      // big-endian. The order is strict; only the very first entry has no predecessor.
      if ((done > 0 || i > 0) && std::memcmp(previous.data(), e, esize) >= 0) return fail();
      // A copy, not a pointer: the next read overwrites the buffer, and the first entry of a chunk
      // is compared with the last of the one before.
      std::memcpy(previous.data(), e, esize);
    }
    keys.append_sorted(buffer.data(), n);
    at += bytes;
    done += static_cast<std::uint32_t>(n);
  }
  if (crc != header.crc) return fail();
  return true;
}

// The header goes out first with its CRC field still zero, then the entries, and last the CRC,
// which is not known before the entries have been summed. `path` itself is touched only by the
// final replace.
void write_index_file(FileSystem& fs, const std::string& path, const std::string& expression,
                      const TableStamp& stamp, std::optional<std::uint32_t> table_crc,
                      const KeyIndex& keys) {
  std::vector<std::uint8_t> header(kIndexFixedHeader + expression.size(), 0);
  std::memcpy(header.data(), kIndexMagic, sizeof kIndexMagic);
  header[kIndexStateOffset] = kIndexClean;
  put_u64le(header.data() + kStampOffset, stamp.file.size);
  put_u64le(header.data() + kStampOffset + 8, static_cast<std::uint64_t>(stamp.file.mtime_ns));
  put_u64le(header.data() + kStampOffset + 16, stamp.file.inode);
  put_u32le(header.data() + kRecordCountOffset, stamp.record_count);
  put_u32le(header.data() + kEntryCountOffset, static_cast<std::uint32_t>(keys.size()));
  put_u16le(header.data() + kWidthOffset, static_cast<std::uint16_t>(keys.key_width()));
  put_u16le(header.data() + kExpressionLengthOffset, static_cast<std::uint16_t>(expression.size()));
  if (table_crc) {
    put_u32le(header.data() + kTableCrcOffset, *table_crc);
    header[kTableCrcTakenOffset] = kTableCrcTaken;
  }
  std::memcpy(header.data() + kIndexFixedHeader, expression.data(), expression.size());

  const std::string temp = path + ".tmp";
  // Outside the try, so a failure to create the file is not reported as a write error by the
  // handler below.
  std::unique_ptr<File> file = create_scratch(fs, temp, path);
  try {
    std::uint32_t crc = crc32_update(0, {header.data() + kIndexCrcStart, header.size() - kIndexCrcStart});
    file->write_at(0, header);
    std::uint64_t at = header.size();
    std::vector<std::uint8_t> buffer;
    // A flush follows as soon as a block brings the buffer to kIoChunk, so it never holds more
    // than that plus one block and need not grow.
    buffer.reserve(kIoChunk + keys.block_capacity() * keys.entry_size());
    const auto flush = [&] {
      // Sum and position advance together, in file order; the CRC would be wrong if blocks were
      // written in another order than they are summed.
      crc = crc32_update(crc, buffer);
      file->write_at(at, buffer);
      at += buffer.size();
      buffer.clear();
    };
    keys.for_each_block([&](const std::uint8_t* data, std::size_t count) {
      buffer.insert(buffer.end(), data, data + count * keys.entry_size());
      if (buffer.size() >= kIoChunk) flush();
    });
    if (!buffer.empty()) flush();
    std::uint8_t crc_bytes[4];
    put_u32le(crc_bytes, crc);
    file->write_at(kCrcOffset, crc_bytes);
    // Synced before the replace, so that the name does not come to stand for a file whose bytes
    // have not reached the disk.
    file->sync();
    file.reset();
    fs.replace(temp, path);
  } catch (const FileError& e) {
    // Closed before it is removed. A failure of the removal is dropped, so the caller hears of the
    // error that stopped the writing.
    file.reset();
    try {
      fs.remove(temp);
    } catch (const FileError&) {
    }
    throw_write_error(path, e.errno_value);
  }
}

// The synced byte has to be on disk before the table changes, so call this before the first write
// to the table; a crash in between then leaves an index known to be doubtful.
void mark_index_dirty(FileSystem& fs, const std::string& path) {
  writing(path, [&] {
    // A file that has gone cannot be mistaken for a current index.
    if (!fs.exists(path)) return;
    auto file = fs.open(path, OpenMode::ReadWrite);
    const std::uint8_t dirty = kIndexDirty;
    file->write_at(kIndexStateOffset, {&dirty, 1});
    file->sync();
  });
}

}  // namespace tbx::detail
