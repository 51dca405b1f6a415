// The table engine: dBASE III tables (.DBF) in numbered work areas with
// aliases, each with its open index files and a controlling order.
//
// Conventions every caller relies on:
// - Fields are fixed-width byte strings (CP437). Values given to replace() are
//   cut to the field width or padded with blanks.
// - The end-of-table position (recno() == reccount() + 1) reads as blanks.
// - Equal keys iterate in record-number order.
// - Changes stay in memory, seen by every call of this process, until
//   commit() (or close) writes them: the table's changed records, its
//   appended records and its header's count each in as few writes as they
//   take, the table made durable, then its index files (doc/storage.md). A
//   process killed before a commit leaves the files as the last commit did.
// - Failures throw PlatformError (errors.h): a file that cannot be opened or
//   created is ErrorKind::Open, a damaged table is ErrorKind::Open with DOS
//   error 11 (invalid format), an unknown field name is ErrorKind::Undef.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/reader_log.h"

namespace tbx {

struct FieldDef {
  std::string name;  // upper case, at most 10 characters
  char type = 'C';
  int length = 1;
  int decimals = 0;
};

// One field's new value, for replacing several fields of a record together.
struct FieldValue {
  std::string_view name;
  std::string_view value;
};

// An index file and the key expression it is built from when it is missing.
struct IndexFile {
  std::string path;
  std::string key;
};

// Looks up a program variable by name for filter expressions; nullopt when
// there is no such variable.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

class Database;

// One record as a scan hands it on: its fields by position (see
// WorkArea::field_index), CP437 bytes at their full width. Valid only inside
// the call it is given to.
class RecordView {
 public:
  std::uint32_t recno() const { return recno_; }
  bool deleted() const { return bytes_[0] == '*'; }
  // The whole record as the table holds it: the deletion flag, then the fields.
  std::span<const std::uint8_t> bytes() const {
    return {bytes_, fields_->empty() ? 1 : offsets_->back() + static_cast<std::size_t>(fields_->back().length)};
  }
  std::string_view field(int index) const {
    const auto i = static_cast<std::size_t>(index);
    return {reinterpret_cast<const char*>(bytes_) + (*offsets_)[i],
            static_cast<std::size_t>((*fields_)[i].length)};
  }

 private:
  friend class WorkArea;
  RecordView(const std::vector<FieldDef>& fields, const std::vector<std::uint32_t>& offsets)
      : fields_(&fields), offsets_(&offsets) {}
  const std::vector<FieldDef>* fields_ = nullptr;
  const std::vector<std::uint32_t>* offsets_ = nullptr;
  const std::uint8_t* bytes_ = nullptr;
  std::uint32_t recno_ = 0;
};

// One work area. A work area without a table answers used() == false and
// every other call throws PlatformError (Db, "database required").
class WorkArea {
 public:
  using Where = std::source_location;

  bool used() const;
  // An index file had to be built when the table was opened (missing,
  // damaged, or stale: the table was changed behind its back, by another
  // program). While every one was current, the table holds only what this
  // engine wrote.
  bool indexes_built_at_open() const;
  int number() const;
  const std::string& alias() const;
  const std::vector<FieldDef>& fields() const;

  // Navigation in the controlling order (record order when the order is 0),
  // honouring the filter.
  void go_top(Where w = Where::current());
  void go_bottom(Where w = Where::current());
  void go_to(std::uint32_t recno, Where w = Where::current());
  void skip(long n = 1, Where w = Where::current());
  // Finds the first key that begins with `prefix` in the controlling order.
  // Not found: the position is the end of the table. Returns found().
  bool seek(std::string_view prefix, Where w = Where::current());
  bool found() const;
  bool eof() const;
  bool bof() const;
  std::uint32_t recno() const;
  std::uint32_t reccount() const;

  // Field access by name or by position (0-based); blanks at the end of the table.
  std::string field(std::string_view name, Where w = Where::current()) const;
  std::string field(int index) const;
  // The record the area stands on, changes included, read once for its
  // fields; nullopt at the end of the table. Valid until the area moves or
  // the record changes.
  std::optional<RecordView> record() const;
  int field_index(std::string_view name, Where w = Where::current()) const;  // -1 throws
  // Every record in record order, changes not committed included, read from
  // the table a large run at a time (no page per record): `f` is called for
  // each until it returns false. Neither the order nor the filter applies;
  // the position is left as it was.
  void scan(const std::function<bool(const RecordView&)>& f, Where w = Where::current());
  // The same for records `first` to `last` (both counted; cut to the table).
  void scan(std::uint32_t first, std::uint32_t last, const std::function<bool(const RecordView&)>& f,
            Where w = Where::current());
  // The records `recnos` (ascending; those past the end of the table are
  // left out), changes not committed included, each passed to `f` once
  // until it returns false: records close together are read in one run,
  // each other one on its own. Neither the order nor the filter applies;
  // the position is left as it was.
  void read_each(std::span<const std::uint32_t> recnos, const std::function<bool(const RecordView&)>& f,
                 Where w = Where::current());
  // Up to `n` records from `first` on (cut to the table), as a scan reads
  // them, into `out`, a record's length each; how many were read.
  std::uint32_t read_run(std::uint32_t first, std::uint32_t n, std::vector<std::uint8_t>& out,
                         Where w = Where::current());
  // Goes to the top of the controlling order and past the entries there
  // whose keys begin with `prefix` (free records, whose keys are all 0x04,
  // sort first); returns how many it passed. The index counts them, in
  // O(log n) pages, without reading a record; with a filter set, the
  // entries that pass are walked instead. In record order: 0, at the top.
  std::uint32_t skip_leading(std::string_view prefix, Where w = Where::current());
  // The current record's key in the controlling order, as the index holds it
  // (read without reading the record); blanks at the end of the table, ""
  // in record order.
  std::string key() const;
  void replace(std::string_view name, std::string_view value, Where w = Where::current());
  // Several fields of the current record at once: what changed reaches the
  // file in one write.
  void replace(std::initializer_list<FieldValue> values, Where w = Where::current());
  void replace(std::span<const FieldValue> values, Where w = Where::current());

  void append_blank(Where w = Where::current());
  // Appends a record holding these values (blanks in the other fields) in
  // one write; it becomes the current record.
  void append(std::initializer_list<FieldValue> values, Where w = Where::current());
  void append(std::span<const FieldValue> values, Where w = Where::current());
  void zap(Where w = Where::current());  // removes all records
  void delete_record(Where w = Where::current());
  // Takes the removal mark off the current record.
  void recall(Where w = Where::current());
  bool deleted() const;
  void pack(Where w = Where::current());
  // Builds the index files `indexes` from their key expressions, all of them
  // from one pass over the table, and makes them the area's indexes in this
  // order: order 1, no filter, at the top. With `pack`, the records marked
  // for removal go as pack() removes them (what is not committed goes into
  // the new table as well), and the indexes are built from the records the
  // pack keeps as it writes them; else what is pending is committed first.
  void reindex(const std::vector<IndexFile>& indexes, bool pack, Where w = Where::current());

  // Index orders are numbered from 1 in the order the indexes were opened;
  // 0 is record order. Changing the order never moves the record pointer.
  void set_order(int order, Where w = Where::current());
  int order() const;
  int index_count() const;
  std::string index_key(int order) const;

  // Filter "FIELD=NAME": a record passes when FIELD begins with the value of
  // the program variable NAME (or of the quoted literal 'TEXT'). The value is
  // looked up when the filter is set.
  void set_filter(std::string_view expression, const VariableLookup& lookup,
                  Where w = Where::current());
  void clear_filter();

  // Writes what changed since the last commit: the table's records and
  // header (made durable), then its index files.
  void commit(Where w = Where::current());

 private:
  friend class Database;
  struct State;
  explicit WorkArea(int number);
  Where at(Where w) const;
  std::unique_ptr<State> state_;
};

class Database {
 public:
  explicit Database(FileSystem& fs = host_file_system(), int areas = 10);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Creates an empty table (header only) with these fields.
  void create_table(const std::string& path, const std::vector<FieldDef>& fields,
                    std::source_location w = std::source_location::current());

  // Opens a table in work area `area` (closing what was open there) under
  // `alias` (the file's base name when empty), with the given index files
  // in this order; the first one is the controlling order. Becomes current.
  void use(int area, const std::string& path, const std::string& alias = "",
           const std::vector<std::string>& index_paths = {},
           std::source_location w = std::source_location::current());
  // The same, reading each index file once: one that is missing, is not an
  // index file of ours or holds another key is built from its key
  // expression, and so is one that no longer matches the table; every index
  // built is written before the call returns.
  void use_indexed(int area, const std::string& path, const std::string& alias,
                   const std::vector<IndexFile>& indexes,
                   std::source_location w = std::source_location::current());
  void close(int area, std::source_location w = std::source_location::current());
  void close_all(std::source_location w = std::source_location::current());
  // Writes what changed in every work area as one commit (see commit()).
  void commit_all(std::source_location w = std::source_location::current());

  // From now on every commit serves the readers of the tables through the
  // reader log at `path` (platform/reader_log.h): they go on seeing the
  // tables as of the commit they began with. Nothing when the log cannot be
  // made (a directory that cannot be written, whose tables cannot be either).
  void serve_readers(const std::string& path);
  // This database reads a catalogue that another process may write: it
  // never serves readers itself (serve_readers does nothing).
  void read_only_view() { viewing_ = true; }

  // Builds an index file on the table of the current work area from a key
  // expression of field names joined by "+" ("ZNAM+ZDN0"); a name written
  // "UPPER(FNAM)" takes the field folded to upper case (CP437, as DOS folds
  // names), so a seek in that order must give its prefix in upper case.
  void create_index(const std::string& path, const std::string& key_expression,
                    std::source_location w = std::source_location::current());

  // True when the index file exists, is whole, and was written for the file
  // of the table open in the current work area as that file is now (not
  // stale): what an opening would trust.
  bool index_is_current(const std::string& path);

  void select(int area);
  void select(std::string_view alias, std::source_location w = std::source_location::current());
  WorkArea& current();
  WorkArea& area(int number);
  WorkArea& area(std::string_view alias, std::source_location w = std::source_location::current());

  FileSystem& file_system() { return fs_; }

  // While it lives, every failure of this database is reported at `where`
  // (unless an outer one is already in force): a step of a procedure reports
  // at the line of the procedure that called it (a procedure started within
  // it counts its own lines again: OwnLines).
  class ReportAt {
   public:
    ReportAt(Database& db, std::source_location where);
    ~ReportAt();
    ReportAt(const ReportAt&) = delete;
    ReportAt& operator=(const ReportAt&) = delete;

   private:
    Database& db_;
    bool was_set_;
  };
  // While it lives, no ReportAt is in force: a procedure started inside a
  // step reports its failures at its own lines.
  class OwnLines {
   public:
    explicit OwnLines(Database& db) : db_(db), saved_(std::exchange(db.report_at_, std::nullopt)) {}
    ~OwnLines() { db_.report_at_ = saved_; }
    OwnLines(const OwnLines&) = delete;
    OwnLines& operator=(const OwnLines&) = delete;

   private:
    Database& db_;
    std::optional<std::source_location> saved_;
  };

 private:
  friend class WorkArea;
  std::source_location at(std::source_location w) const;
  void open_area(int area, const std::string& path, const std::string& alias,
                 const std::function<void(WorkArea::State&)>& open_indexes);
  // One commit of these work areas: the index files flagged, the images the
  // readers need kept, the tables written and made durable, the index files
  // written; with the reader log's gate held throughout.
  void commit_areas(const std::vector<WorkArea::State*>& areas);
  // Runs `change` (a pack, an index written whole) with the gate held, so a
  // reader opening the catalogue meanwhile finds it before or after.
  void in_round(const std::function<void()>& change);

  FileSystem& fs_;
  std::unique_ptr<ReaderLog> readers_;
  bool viewing_ = false;
  std::optional<std::source_location> report_at_;
  std::vector<std::unique_ptr<WorkArea>> areas_;
  int current_ = 1;
};

}  // namespace tbx
