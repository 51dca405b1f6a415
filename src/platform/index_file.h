// Index files (.NTX names, a format of our own): the sorted entries of one
// index, the key expression they were built from, and a stamp of the table
// file they belong to, so an index that no longer matches its table is
// detected instead of trusted.
//
// All integers little-endian except the record numbers inside entries.
//
//   OFFSET SIZE   MEANING
//   0      8      magic "TBXINDX1"
//   8      4      CRC-32 (IEEE, as zlib) of every byte from offset 16 to the end
//   12     1      state: 0x00 clean, 0x01 dirty (a change of the table may have
//                 begun after this file was written); outside the CRC so it
//                 can be set in place
//   13     3      zero
//   16     8      table file size when written
//   24     8      table modification time, nanoseconds since 1970
//   32     8      table inode number
//   40     4      table record count
//   44     4      entry count N (equal to the record count)
//   48     2      key width W, 1..65535
//   50     2      key expression length L, 1..kMaxExpression
//   52     4      CRC-32 of the whole table file, when offset 56 says it was taken
//   56     1      0x01: offset 52 holds the table's CRC; 0x00: it does not
//   57     3      zero
//   60     L      key expression: field names joined by "+", e.g. "ZNAM+ZDN0"
//   60+L   N*(W+4) entries in ascending order: W key bytes, then the record
//                 number as 4 bytes big-endian (see index_keys.h)
//
// The file ends right after the last entry.
//
// Why the table's CRC: a file system keeps modification times in ticks (a few
// milliseconds, two seconds on FAT), so a change of the table in the same tick
// as its last one leaves size, time and inode as they were. When the table had
// changed shortly before the index was written, the stamp alone cannot be
// trusted later, and the table's content is compared as well.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file_io.h"
#include "platform/index_keys.h"

namespace tbx::detail {

inline constexpr char kIndexMagic[8] = {'T', 'B', 'X', 'I', 'N', 'D', 'X', '1'};
inline constexpr std::uint8_t kIndexClean = 0x00;
inline constexpr std::uint8_t kIndexDirty = 0x01;
inline constexpr std::size_t kIndexStateOffset = 12;
inline constexpr std::size_t kIndexCrcStart = 16;
inline constexpr std::size_t kIndexFixedHeader = 60;
inline constexpr std::size_t kMaxExpression = 1024;

// What the table file was like when an index was written.
struct TableStamp {
  FileStamp file;
  std::uint32_t record_count = 0;
  bool operator==(const TableStamp&) const = default;
};

struct IndexHeader {
  bool dirty = false;
  bool whole = false;  // the file's size is what the header says it must be
  std::uint32_t crc = 0;
  TableStamp stamp;
  std::optional<std::uint32_t> table_crc;
  std::uint32_t entry_count = 0;
  std::uint32_t key_width = 0;
  std::string expression;
  std::uint64_t entries_offset = 0;
};

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data);

// The header of an index file of `file_size` bytes; nullopt when it is not
// one of ours or its fixed fields or expression are not sane. A file cut
// short after the expression still answers (whole == false), so its index
// can be rebuilt. The CRC is not checked here.
std::optional<IndexHeader> read_index_header(File& file, std::uint64_t file_size);

// True when the file is whole and its bytes match the stored CRC.
bool index_crc_matches(File& file, const IndexHeader& header);

// Reads the entries into `keys` (emptied first), checking the CRC, the order
// and that each record number 1..record_count occurs once. False when any of
// that fails; `keys` is then empty.
bool load_index_entries(File& file, const IndexHeader& header, KeyIndex& keys);

// Writes a clean index file through a temporary file and an atomic replace,
// synced. Throws PlatformError: Open when the file cannot be created, Db
// "write error" when writing fails (the old file is then unchanged).
void write_index_file(FileSystem& fs, const std::string& path, const std::string& expression,
                      const TableStamp& stamp, std::optional<std::uint32_t> table_crc,
                      const KeyIndex& keys);

// Sets the dirty state of an existing index file in place and syncs it;
// nothing when the file is gone. Throws PlatformError (Db "write error").
void mark_index_dirty(FileSystem& fs, const std::string& path);

}  // namespace tbx::detail
