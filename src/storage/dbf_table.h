// One dBASE III table file (.DBF): its layout, checked when it is opened, and
// the record reads and writes of the work areas.
//
// File header (all integers little-endian):
//
//   OFFSET SIZE MEANING
//   0      1    version: 0x03 dBASE III without memo (ours); others are read too
//   1      3    date of the last update: year - 1900, month, day
//   4      4    number of records
//   8      2    header length: 32 + 32 * fields + 1 in our tables; longer in
//               some foreign ones (the records start here in every case)
//   10     2    record length: 1 (deletion byte) + the sum of the field widths
//   12     17   zero in our tables; foreign writers put flags here; kept as found
//   29     1    language driver: 0x01 (code page 437) in our tables, whose text
//               is CP437; a foreign table's byte is kept as found
//   30     2    zero; kept as found
//
// Field descriptors, one per field, from offset 32:
//
//   OFFSET SIZE MEANING
//   0      11   name, upper case, NUL-padded (at most 10 characters and a NUL)
//   11     1    type letter: C character; N, L, D, F, M and others are read as raw bytes
//   12     4    zero (foreign writers put the field's offset here; ignored)
//   16     1    width in bytes
//   17     1    decimals
//   18     14   zero
//
// After the last descriptor: 0x0D. Records follow at the header length, each
// a deletion byte (' ' live, '*' deleted) and the fields in descriptor order,
// without separators. One 0x1A follows the last record (an empty table is its
// header and 0x1A). The 0x1A may be missing, and the file may be longer than
// the record count says: a record written just before a crash, before the
// count was updated, is such a tail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_io.h"
#include "storage/mapped_block.h"
#include "storage/mapped_file.h"
#include "storage/table.h"

namespace tbx::detail {

inline constexpr std::uint8_t kDbfVersion3 = 0x03;
inline constexpr std::uint8_t kHeaderTerminator = 0x0D;
inline constexpr std::uint8_t kEndOfFile = 0x1A;
inline constexpr std::uint8_t kLiveRecord = ' ';
inline constexpr std::uint8_t kDeletedRecord = '*';
inline constexpr std::size_t kDbfHeaderSize = 32;
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kFieldNameSize = 11;
inline constexpr std::size_t kMaxFields = 255;
// Offsets inside the file header.
inline constexpr std::size_t kDateOffset = 1;
inline constexpr std::size_t kCountOffset = 4;
inline constexpr std::size_t kHeaderLengthOffset = 8;
inline constexpr std::size_t kRecordLengthOffset = 10;
inline constexpr std::size_t kLanguageDriverOffset = 29;
inline constexpr std::uint8_t kLanguageDriverCp437 = 0x01;

struct DbfDate {
  int year = 1900;  // full year
  int month = 1;
  int day = 1;
};

// Today's local date, as the header records it.
DbfDate dbf_today();

struct DbfLayout {
  std::vector<FieldDef> fields;
  std::vector<std::uint32_t> offsets;  // of each field inside a record; the deletion byte is 0
  std::uint32_t header_length = 0;
  std::uint32_t record_length = 0;
  std::uint32_t record_count = 0;
};

// Checks the header bytes (exactly the header length given at offset 8) of a
// file of `file_size` bytes; nullopt when the table is damaged.
std::optional<DbfLayout> parse_dbf_header(std::span<const std::uint8_t> header,
                                          std::uint64_t file_size);

// The header of a new empty table; throws PlatformError on a field that
// cannot be stored (bad name, width 0 or over 255, more than 255 fields).
std::vector<std::uint8_t> make_dbf_header(const std::vector<FieldDef>& fields, DbfDate date);

// A table as this process sees it: the file, and the changes made since it
// was opened or last committed, which stay in memory until commit writes
// them (records that changed in place, records appended, an emptying). A
// reader of the file meanwhile sees it as of the last commit.
class DbfTable {
 public:
  // Opens and checks the table `path` (the name as given, used in failures).
  DbfTable(FileSystem& fs, std::string path);
  // Writes an empty table (header and 0x1A) whole or not at all. A file that
  // cannot be made or cannot take the name is the open error of `path`; a
  // failed write, the write error.
  static void create(FileSystem& fs, const std::string& path, const std::vector<FieldDef>& fields);

  const std::string& path() const { return path_; }
  const std::vector<FieldDef>& fields() const { return layout_.fields; }
  std::uint32_t field_offset(std::size_t i) const { return layout_.offsets[i]; }
  const std::vector<std::uint32_t>& field_offsets() const { return layout_.offsets; }
  std::uint32_t record_length() const { return layout_.record_length; }
  // Records as this process sees them, changes not yet committed included.
  std::uint32_t record_count() const { return layout_.record_count; }
  // Records the file's header counts: those of the last commit.
  std::uint32_t durable_count() const { return durable_count_; }
  // True while anything is changed that the file does not hold yet.
  bool modified() const {
    return zapped_ || header_pending_ || !changed_.empty() || !appended_.empty();
  }

  // Reads records first..first+n-1 (all must exist) into `out`. One record
  // comes from the pages kept in memory, read a page at a time; a run of
  // them is read from the file in one read.
  void read_records(std::uint32_t first, std::uint32_t n, std::uint8_t* out);
  // The next read of this record goes to the file (or to its change).
  void forget(std::uint32_t recno);
  // Overwrites bytes of an existing record, from `offset` inside it.
  void write_record_bytes(std::uint32_t recno, std::uint32_t offset,
                          std::span<const std::uint8_t> bytes);
  // Adds a record (record_length bytes) at the end.
  void append(std::span<const std::uint8_t> record);
  // Removes every record.
  void zap();
  // Removes the deleted records through a new file that replaces the old one
  // atomically (what is not committed yet goes into it as well).
  // `before_change` runs just before the replacement. False when there was
  // nothing to remove (the file is left alone). `kept`, when given, is
  // handed the records that stay, in order, a chunk at a time, with the
  // number each has in the new file.
  using KeptRecords = std::function<void(const std::uint8_t* records, std::uint32_t n, std::uint32_t first)>;
  bool pack(const std::function<void()>& before_change, const KeptRecords& kept = {});

  // Calls f(offset, length) for each run of bytes that the next commit
  // overwrites in place among the records the file's header counts: what a
  // reader of the last commit must still be shown as it was.
  void overwritten(const std::function<void(std::uint64_t, std::uint64_t)>& f) const;
  // Reads bytes of the file as it is (what a commit is about to overwrite).
  void read_file(std::uint64_t offset, std::span<std::uint8_t> out);
  // Writes what changed: the records changed in place, each run of
  // neighbouring ones in one write; the records appended, in one write with
  // the 0x1A after them; then the header's date and count, once. Nothing is
  // synced. When the file's language byte is 0 (a foreign writer's), it
  // becomes 0x01. A failed write leaves the header counting only records
  // that are whole in the file; what was not written stays pending.
  void write_pending();
  // Makes the file durable with its times (fsync) when write_pending wrote.
  void sync();
  // Starts writing back what write_pending wrote (File::start_sync), so that
  // the syncs of a commit's tables overlap.
  void start_sync() noexcept;
  // write_pending, then sync.
  void commit();
  // XXH3-64 of the whole file as it is on disk.
  std::uint64_t file_checksum();

 private:
  // A run of consecutive records as read from the file.
  struct Page {
    std::uint32_t first = 0;  // record number of its first record
    std::uint32_t count = 0;  // records held
    bool referenced = false;  // read since the hand that chooses one to drop passed
    std::vector<std::uint8_t> bytes;
  };
  void write_header_fields();
  // The file's bytes of a record it holds (the changes aside).
  const std::uint8_t* file_record(std::uint32_t recno);
  // The record as changed, or null when it is as the file holds it.
  std::uint8_t* changed_record(std::uint32_t recno);
  const std::uint8_t* changed_record(std::uint32_t recno) const;
  // The records changed in place as (record number, slot in changed_bytes_),
  // in record order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changes_in_record_order() const;
  // Forgets which records were changed in place (not their bytes) and gives
  // the map's memory back.
  void drop_changes();
  Page& page_of(std::uint32_t recno);
  Page* held_page(std::uint32_t recno);
  void read_whole();
  // Maps the records the file holds in place of reading them whole; false
  // when the file cannot be mapped.
  bool map_whole();
  // A record of the mapped file, copied and put back to what the reader's
  // snapshot holds.
  const std::uint8_t* mapped_record(std::uint32_t recno);
  void forget_whole() {
    whole_count_ = 0;
    fit_misses_ = 0;
    whole_.reset();
    mapped_.reset();
  }
  void forget_pages() {
    forget_whole();
    pages_.clear();
    page_slots_.clear();
    page_hand_ = 0;
    last_page_ = SIZE_MAX;
    std::fill(single_recnos_.begin(), single_recnos_.end(), 0);
  }
  // After a failed write of records appended: the file ends again at `end`
  // (the 0x1A there).
  void restore_end(std::uint64_t end) noexcept;
  std::uint64_t record_offset(std::uint32_t recno) const {
    return layout_.header_length + std::uint64_t{recno - 1} * layout_.record_length;
  }

  FileSystem& fs_;
  std::string path_;
  std::unique_ptr<File> file_;
  DbfLayout layout_;                  // record_count: as this process sees the table
  std::vector<std::uint8_t> header_;  // as read; pack copies the foreign bytes along
  std::uint64_t physical_size_ = 0;   // the file's size as we know it
  std::uint32_t durable_count_ = 0;   // the count in the file's header
  // Records 1..base_count_ are the file's (with their changes); those after
  // are appended_. Equal to durable_count_ but after a zap (0).
  std::uint32_t base_count_ = 0;
  bool zapped_ = false;               // emptied since the last commit
  bool unsynced_ = false;             // written since the last sync
  bool header_pending_ = false;       // records were written, the header's count not yet
  // The host refused to open the file for writing (a read-only directory or
  // mount): the errno every write then fails with.
  int refused_ = 0;
  // A code page file (.CPG) beside the table names the code page of its
  // text: its language byte is left as it is.
  bool own_code_page_ = false;
  // Records of the file changed in place: record number -> slot in
  // changed_bytes_, the slots 0 to size - 1 in the order the records were
  // first changed (none is ever taken out alone). The map's nodes come from an arena given back whole when
  // the changes are written or dropped (drop_changes): a reindex marks a
  // hundred thousand records at once, each a node of its own.
  std::pmr::monotonic_buffer_resource changes_arena_;
  std::pmr::unordered_map<std::uint32_t, std::uint32_t> changed_{&changes_arena_};
  std::vector<std::uint8_t> changed_bytes_;
  std::vector<std::uint8_t> appended_;  // records base_count_+1 .. record_count
  std::uint32_t page_records_ = 1;    // records a page holds
  std::vector<Page> pages_;           // at most kMaxPages
  // Page number -> its slot, or kNoSlot: one entry for every page of the table.
  static constexpr std::uint32_t kNoSlot = UINT32_MAX;
  std::vector<std::uint32_t> page_slots_;
  std::size_t page_hand_ = 0;         // the next slot looked at when one must go
  std::size_t last_page_ = SIZE_MAX;  // the slot of the page read last
  // The page number of the record read last that was not in a page kept: a
  // record read next to it reads its page, one far from it only itself,
  // unless reads far apart have mostly been followed by reads next to them.
  std::uint32_t last_miss_ = UINT32_MAX - 1;
  std::uint32_t last_single_ = UINT32_MAX;  // the page of the record read alone last
  int far_score_ = 0;                       // > 0: a far record reads its page
  // Records read alone lately, each in the place its number gives it, and
  // their numbers (0: none).
  static constexpr std::size_t kSingles = 64;
  std::vector<std::uint8_t> singles_;
  std::vector<std::uint32_t> single_recnos_;
  // A table the pages can hold, read whole once its pages were missed often
  // (records 1..whole_count_, as the file held them), instead of its pages.
  MappedBlock whole_;
  std::uint32_t whole_count_ = 0;
  std::uint32_t fit_misses_ = 0;  // pages missed since it was last read whole
  // Or, for a file this process only reads, the same records mapped where
  // they lie (at the first miss: it costs no read), and the copy of the
  // record read from it last.
  std::unique_ptr<MappedFile> mapped_;
  std::vector<std::uint8_t> mapped_copy_;
  bool map_refused_ = false;  // the file could not be mapped: it is read
};

}  // namespace tbx::detail
