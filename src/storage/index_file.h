// Index files (.NTX names, a format of our own): the sorted entries of one
// index, the key expression they were built from, and a stamp of the table
// file they belong to, so an index that no longer matches its table is
// detected instead of trusted.
//
// The entries are kept in pages of a fixed size, each with its own checksum,
// so that a process reads only the pages it touches: opening reads the
// header, a seek O(log n) pages. A commit does not rewrite the whole file: it
// appends one block with the entries erased and inserted since the last
// commit and rewrites the header, which then stamps the table as it is after
// them. The blocks are replayed in memory at the first use; a file whose
// blocks would cost more to replay than a rewrite is written whole again.
//
// All integers little-endian except the record numbers inside entries.
//
//   OFFSET SIZE   MEANING
//   0      8      magic "TBXINDX3"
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
//   84     4      page size P: 4096, or a multiple of it that holds one entry
//   88     8      base end E: P * (1 + the number of base pages, fences included)
//   96     L      key expression: field names joined by "+", e.g. "ZNAM+ZDN0"
//   96+L   ...    zero up to P
//   P      ...    the base pages: the leaves, in ascending order of their
//                 entries, then the fence levels
//   E      ...    zero or more change blocks, up to the content length
//
// A base page (P bytes) holds K = (P - 16) / (W + 4) entries, the last page
// of a level 1..K. The leaves hold the B entries: entry i of the base is slot
// i % K of leaf i / K. When there is more than one leaf, fence levels follow:
// level 1 holds the first entry of each leaf, level 2 the first entry of each
// page of level 1, and so on up to a level of one page, so that a seek reads
// one page of each level. Page numbers count every page of the base from 0.
//
//   OFFSET SIZE   MEANING
//   0      4      entries in the page n
//   4      4      the page's number, from 0
//   8      n*(W+4) entries in ascending order: W key bytes, then the record
//                 number as 4 bytes big-endian (see index_keys.h)
//   ...           zero
//   P-8    8      XXH3-64 of bytes 0 to P-8
//
// A change block:
//
//   OFFSET SIZE   MEANING
//   0      4      change count C, at least 1
//   4      4      zero
//   8      8      XXH3-64 (seed C) of the C*(W+5) bytes that follow
//   16     C*(W+5) changes in the order they were made: 0x00 erase or 0x01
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
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "storage/index_keys.h"

namespace tbx::detail {

inline constexpr char kIndexMagic[8] = {'T', 'B', 'X', 'I', 'N', 'D', 'X', '3'};
inline constexpr std::uint8_t kIndexClean = 0x00;
inline constexpr std::uint8_t kIndexDirty = 0x01;
inline constexpr std::size_t kIndexStateOffset = 8;
inline constexpr std::size_t kIndexFixedHeader = 96;
inline constexpr std::size_t kIndexPageSize = 4096;
inline constexpr std::size_t kPageHeader = 8;
inline constexpr std::size_t kPageChecksum = 8;
inline constexpr std::size_t kChangeBlockHeader = 16;
inline constexpr std::size_t kMaxExpression = 1024;
inline constexpr std::uint8_t kChangeErase = 0x00;
inline constexpr std::uint8_t kChangeInsert = 0x01;

// The eight bytes at `p` as one number, in the order memcmp compares them.
inline std::uint64_t leading_word(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return __builtin_bswap64(w);
}

// Whether the `size` bytes at `a` sort before those at `b`, as memcmp
// orders them: eight bytes at a time, the last eight read where they end,
// inline (an entry compare is the inner loop of every page check and seek).
inline bool bytes_below(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i)
      if (a[i] != b[i]) return a[i] < b[i];
    return false;
  }
  for (std::size_t i = 0; i + 8 < size; i += 8)
    if (const std::uint64_t x = leading_word(a + i), y = leading_word(b + i); x != y) return x < y;
  return leading_word(a + size - 8) < leading_word(b + size - 8);
}

// What the table file was like when an index was written.
struct TableStamp {
  FileStamp file;
  std::uint32_t record_count = 0;
  bool operator==(const TableStamp&) const = default;
};

// The shape of a base: its page size and how many entries a page holds.
struct PageGeometry {
  std::size_t entry_size = 0;  // W + 4
  std::size_t page_size = kIndexPageSize;
  std::size_t per_page = 0;
  explicit PageGeometry(std::size_t key_width = 1);
  PageGeometry(std::size_t key_width, std::size_t page);
  std::uint64_t pages_for(std::uint64_t entries) const {
    return (entries + per_page - 1) / per_page;
  }
};

// The levels of a base of `entries` entries: level 0 the leaves, then the
// fence levels, each with its first page number, pages and entries.
struct BaseLevels {
  struct Level {
    std::uint64_t first_page = 0;
    std::uint64_t pages = 0;
    std::uint64_t entries = 0;
  };
  std::vector<Level> levels;  // empty for an empty base
  std::uint64_t total_pages = 0;
  BaseLevels(const PageGeometry& g, std::uint64_t entries);
};

struct IndexHeader {
  bool dirty = false;
  bool whole = false;  // the header checksum holds and the file's size is the content length
  TableStamp stamp;
  std::optional<std::uint64_t> table_sum;
  std::uint32_t entry_count = 0;
  std::uint32_t key_width = 0;
  std::uint32_t base_count = 0;
  std::uint32_t page_size = 0;
  std::uint64_t base_end = 0;
  std::uint64_t content_length = 0;
  std::string expression;
};

// The XXH3-64 checksum of a whole file's bytes, read in large chunks.
std::uint64_t file_checksum(File& file);

// The header of an index file of `file_size` bytes; nullopt when it is not
// one of ours or its fixed fields or expression are not sane. A file cut
// short after the expression, or whose header checksum fails, still answers
// (whole == false), so its index can be rebuilt from the expression.
std::optional<IndexHeader> read_index_header(File& file, std::uint64_t file_size);

// Reads base page `number` (page_size bytes into `out`) and checks it: its
// checksum, its number, its count, its entries in ascending order with
// record numbers 1..entry_count. False when any of that fails.
bool read_base_page(File& file, const IndexHeader& header, std::uint32_t number,
                    std::uint8_t* out);
// The same checks of page `number` already read into `page`.
bool check_base_page(const IndexHeader& header, std::uint32_t number, const std::uint8_t* page);

// Calls f(change byte, entry) for each change of the blocks in order; false
// when a block fails its checks or f returns false.
bool read_change_blocks(File& file, const IndexHeader& header,
                        const std::function<bool(std::uint8_t, const std::uint8_t*)>& f);

// Reads the whole index and checks every page and block, the order of the
// base, that each change applies, and that in the end each record number
// 1..entry_count occurs once.
bool verify_index_file(File& file, const IndexHeader& header);

// Writes base pages of entries given in ascending order, from offset P of
// `file`; the header is the caller's.
class BaseWriter {
 public:
  BaseWriter(File& file, std::size_t key_width);
  // Entries (W + 4 bytes each) that sort after every one added before.
  void add(const std::uint8_t* entries, std::size_t count);
  // Writes the last page; the number of entries and where the base ends.
  void finish();
  std::uint32_t count() const { return count_; }
  std::uint64_t base_end() const { return base_end_; }
  const PageGeometry& geometry() const { return geometry_; }

 private:
  void flush_page();
  void write_pending();
  File& file_;
  PageGeometry geometry_;
  std::vector<std::uint8_t> fences_;   // the first entry of every page of the level written
  std::vector<std::uint8_t> next_fences_;
  std::vector<std::uint8_t> page_;
  std::vector<std::uint8_t> pending_;  // whole pages waiting for one write
  std::size_t in_page_ = 0;
  std::uint32_t page_number_ = 0;
  std::uint32_t count_ = 0;
  std::uint64_t base_end_ = 0;
  std::uint64_t written_to_ = 0;  // the offset pending_ goes to
};

// Where an index file stands after we wrote it: what the next change block
// is appended to. `length` 0: nothing known, the next write is whole.
struct IndexFileState {
  std::uint64_t length = 0;
  std::uint64_t inode = 0;
  std::uint32_t base_count = 0;
  std::uint32_t page_size = 0;
  std::uint64_t base_end = 0;
  std::uint64_t block_bytes = 0;  // in change blocks after the base
};

// The table's checksum, asked for only when the stamp cannot be trusted.
using TableChecksum = std::function<std::uint64_t()>;

// Fills a base through `writer` (see BaseWriter::add).
using BaseFill = std::function<void(BaseWriter& writer)>;

// Writes a clean index file whole through a temporary file and an atomic
// rename; nothing is synced (a torn or lost index file is told by its
// checksums and stamp, and built again). Returns the state and, in `opened`
// when asked, the new file open for reading. Throws PlatformError: Open when
// the file cannot be created or cannot take its name, Db "write error" when
// writing fails (the old file is then unchanged).
IndexFileState write_index_file(FileSystem& fs, const std::string& path,
                                const std::string& expression, const TableStamp& stamp,
                                const TableChecksum& table_sum, std::size_t key_width,
                                const BaseFill& fill, std::unique_ptr<File>* opened = nullptr);

// One of several index files written whole together (write_index_files).
struct NewIndexFile {
  std::string path;
  std::string expression;
  std::size_t key_width = 0;
};

// Fills the bases of several files through their writers, in the order of
// the files; it may fill each from a thread of its own (a writer touches
// only its own file, through File calls).
using BasesFill = std::function<void(std::span<BaseWriter* const> writers)>;

// The stamp of the table as it is once the bases are filled (the fill may
// have written the table anew: a pack), and its checksum should it be asked.
using StampNow = std::function<std::pair<TableStamp, TableChecksum>()>;

// Writes several index files of one table whole, as write_index_file writes
// one: each through its temporary file, filled together by `fill`, then
// each header (stamped by `stamp_now`) and rename in order. A failure
// removes what is left under a temporary name (files already renamed stay)
// and names the file it met. `opened`, when given, receives each new file
// open for reading.
std::vector<IndexFileState> write_index_files(FileSystem& fs, std::span<const NewIndexFile> files,
                                              const StampNow& stamp_now, const BasesFill& fill,
                                              std::vector<std::unique_ptr<File>>* opened = nullptr);

// Writes an index file of `key_width` without a name (a scratch file of
// `fs`, near `path`): a base for this process only, its header not stamped.
std::unique_ptr<File> write_scratch_index(FileSystem& fs, const std::string& path,
                                          const std::string& expression, std::size_t key_width,
                                          const BaseFill& fill, IndexHeader* header);

// Appends the changes (`count` of them, each the change byte and the entry)
// as one block and rewrites the header as clean for `stamp` with
// `entry_count` entries (not synced). False, with nothing written, when the
// file is not as `state` says we left it; the caller then writes it whole.
// Throws PlatformError (Db "write error") when writing fails: the file is
// then still marked dirty. `writer` is the file open for writing, kept from
// one commit to the next (opened here when null): the caller drops it
// whenever `state` comes to describe another file.
bool append_index_changes(FileSystem& fs, const std::string& path, const std::string& expression,
                          const TableStamp& stamp, const TableChecksum& table_sum,
                          std::size_t key_width, std::uint32_t entry_count,
                          std::span<const std::uint8_t> changes, std::uint32_t count,
                          IndexFileState& state, std::unique_ptr<File>& writer);

// Sets the dirty state of an existing index file in place (not synced):
// through `writer` when it is open (the file append_index_changes kept),
// else through the file at `path`, and nothing when that is gone. Throws
// PlatformError (Db "write error").
void mark_index_dirty(FileSystem& fs, const std::string& path, File* writer = nullptr);

}  // namespace tbx::detail
