// Index files (.NTX names, a format of our own): the sorted entries of one
// index, the key expression they were built from, and a stamp of the table
// file they belong to, so an index that no longer matches its table is
// detected instead of trusted.
//
// A commit does not rewrite the whole file: it appends one block with the
// entries erased and inserted since the last commit and rewrites the header,
// which then stamps the table as it is after them. Loading replays the
// blocks over the base; a file whose blocks would cost more to replay than
// a rewrite is written whole again.
//
// All integers little-endian except the record numbers inside entries.
//
//   OFFSET SIZE   MEANING
//   0      8      magic "TBXINDX2"
//   8      1      state: 0x00 clean, 0x01 dirty (a change of the table may have
//                 begun after this file was written); outside every checksum,
//                 so it can be set in place
//   9      7      zero
//   16     8      XXH3-64 of bytes 24 to 96+L (the header after this field,
//                 the expression included)
//   24     8      table file size at the last commit
//   32     8      table modification time, nanoseconds since 1970
//   40     8      table inode number
//   48     4      table record count
//   52     4      entry count N after every block (equal to the record count)
//   56     8      content length: where the last block ends (the file's size)
//   64     8      XXH3-64 of the whole table file, when offset 72 says it was taken
//   72     1      0x01: offset 64 holds the table's checksum; 0x00: it does not
//   73     1      zero
//   74     2      key width W, 1..65535
//   76     2      key expression length L, 1..kMaxExpression
//   78     2      zero
//   80     4      base entry count B
//   84     4      zero
//   88     8      XXH3-64 of the base entries
//   96     L      key expression: field names joined by "+", e.g. "ZNAM+ZDN0"
//   96+L   B*(W+4) base entries in ascending order: W key bytes, then the
//                 record number as 4 bytes big-endian (see index_keys.h)
//
// Then zero or more change blocks, each:
//
//   OFFSET SIZE   MEANING
//   0      4      change count K, at least 1
//   4      4      zero
//   8      8      XXH3-64 (seed K) of the K*(W+5) bytes that follow
//   16     K*(W+5) changes in the order they were made: 0x00 erase or 0x01
//                 insert, then the entry as above
//
// Why the table's checksum: a file system keeps modification times in ticks
// (a few milliseconds on some, two seconds on FAT), so a change of the table
// in the same tick as its last one leaves size, time and inode as they were.
// When the index file, written after the table's last change, still carries
// the table's time, the stamp alone cannot be trusted later, and the table's
// content is compared as well. Otherwise any later change shows in the time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "storage/index_keys.h"

namespace tbx::detail {

inline constexpr char kIndexMagic[8] = {'T', 'B', 'X', 'I', 'N', 'D', 'X', '2'};
inline constexpr std::uint8_t kIndexClean = 0x00;
inline constexpr std::uint8_t kIndexDirty = 0x01;
inline constexpr std::size_t kIndexStateOffset = 8;
inline constexpr std::size_t kIndexFixedHeader = 96;
inline constexpr std::size_t kChangeBlockHeader = 16;
inline constexpr std::size_t kMaxExpression = 1024;
inline constexpr std::uint8_t kChangeErase = 0x00;
inline constexpr std::uint8_t kChangeInsert = 0x01;

// What the table file was like when an index was written.
struct TableStamp {
  FileStamp file;
  std::uint32_t record_count = 0;
  bool operator==(const TableStamp&) const = default;
};

struct IndexHeader {
  bool dirty = false;
  bool whole = false;  // the file's size is the content length
  TableStamp stamp;
  std::optional<std::uint64_t> table_sum;
  std::uint32_t entry_count = 0;
  std::uint32_t key_width = 0;
  std::uint32_t base_count = 0;
  std::uint64_t base_sum = 0;
  std::uint64_t content_length = 0;
  std::string expression;
  std::uint64_t entries_offset = 0;
};

// The XXH3-64 checksum of a whole file's bytes, read in large chunks.
std::uint64_t file_checksum(File& file);

// The header of an index file of `file_size` bytes; nullopt when it is not
// one of ours or its fixed fields or expression are not sane. A file cut
// short after the expression, or whose header checksum fails, still answers
// (whole == false), so its index can be rebuilt from the expression.
std::optional<IndexHeader> read_index_header(File& file, std::uint64_t file_size);

// Reads the base entries and replays the change blocks into `keys` (emptied
// first), checking every checksum, the order of the base, that each change
// applies, and that in the end each record number 1..entry_count occurs
// once. False when any of that fails; `keys` is then empty.
bool load_index_entries(File& file, const IndexHeader& header, KeyIndex& keys);

// Where an index file stands after we wrote it: what the next change block
// is appended to. `length` 0: nothing known, the next write is whole.
struct IndexFileState {
  std::uint64_t length = 0;
  std::uint64_t inode = 0;
  std::uint32_t base_count = 0;
  std::uint64_t base_sum = 0;
  std::uint64_t block_bytes = 0;  // in change blocks after the base
};

// The table's checksum, asked for only when the stamp cannot be trusted.
using TableChecksum = std::function<std::uint64_t()>;

// Writes a clean index file whole through a temporary file and an atomic
// rename; nothing is synced (a torn or lost index file is told by its
// checksums and stamp, and built again). Throws PlatformError: Open when the file cannot be
// created or cannot take its name, Db "write error" when writing fails (the
// old file is then unchanged).
IndexFileState write_index_file(FileSystem& fs, const std::string& path,
                                const std::string& expression, const TableStamp& stamp,
                                const TableChecksum& table_sum, const KeyIndex& keys);

// Appends the changes (`count` of them, each the change byte and the entry)
// as one block and rewrites the header as clean for `stamp` and `keys`
// (not synced). False, with nothing written, when the file is not as `state` says
// we left it; the caller then writes it whole. Throws PlatformError (Db
// "write error") when writing fails: the file is then still marked dirty.
bool append_index_changes(FileSystem& fs, const std::string& path, const std::string& expression,
                          const TableStamp& stamp, const TableChecksum& table_sum,
                          const KeyIndex& keys, std::span<const std::uint8_t> changes,
                          std::uint32_t count, IndexFileState& state);

// Sets the dirty state of an existing index file in place (not synced);
// nothing when the file is gone. Throws PlatformError (Db "write error").
void mark_index_dirty(FileSystem& fs, const std::string& path);

}  // namespace tbx::detail
