// What a work area holds (its table, its open indexes, its position and
// filter) and the steps of its operations, shared by the files that carry
// them out: area_records.cpp (fields, positions, navigation), area_changes.cpp
// (changes of the table and its indexes) and area_indexes.cpp (index files:
// opening, stamps, commit). table.cpp holds the public calls and the database.
//
// Internal to the storage engine: nothing outside src/storage includes this.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/dbf_common.h"
#include "storage/dbf_table.h"
#include "storage/index_build.h"
#include "storage/index_file.h"
#include "storage/index_keys.h"
#include "storage/order_index.h"
#include "storage/table.h"

namespace tbx {
namespace detail {

// An index file is written whole again, in place of a change block, once its
// blocks would hold more than this share of its base (1/16) and this many
// bytes: replaying them at the next start must stay cheap.
constexpr std::uint64_t kBlockShare = 16;
constexpr std::uint64_t kBlockAllowance = 64 << 10;

inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A key part folded to upper case: "UPPER(FNAM)".
constexpr std::string_view kUpperOpen = "UPPER(";

inline bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!letter(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// `upper_name` equals `name` but for the case of its ASCII letters.
inline bool same_name(std::string_view upper_name, std::string_view name) {
  if (upper_name.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_name[i]) return false;
  }
  return true;
}

inline std::string base_name_alias(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return upper(name);
}

inline const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Runs a public call: failures leave as PlatformError pointing at the caller.
template <class F>
auto guarded(std::source_location where, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (PlatformError& e) {
    e.where = where;
    throw;
  } catch (const IndexDamaged&) {
    // Met where no rebuild could follow: reported as the damage it is.
    throw PlatformError(ErrorKind::Db, "index file corrupted", "", {}, kDosInvalidFormat, where);
  } catch (const std::bad_alloc&) {
    throw PlatformError(ErrorKind::Db, "insufficient memory", "", {}, 8, where);
  } catch (const FileError& e) {
    throw PlatformError(ErrorKind::Db, "read error", "", {e.path},
                        dos_error_from_errno(e.errno_value), where);
  } catch (const std::exception& e) {
    throw PlatformError(ErrorKind::Db, e.what(), "", {}, 0, where);
  }
}

[[noreturn]] inline void invalid_area(int number) {
  throw PlatformError(ErrorKind::Db, "invalid work area", "_1", {std::to_string(number)});
}

struct OpenIndex {
  std::string path;
  std::string expression;
  std::vector<KeyPart> key_parts;
  bool needs_write = false;   // the file does not hold what memory holds, or its stamp is old
  bool file_is_ours = false;  // the file is an index of ours: it gets the dirty flag before a change
  bool whole = true;          // the next write is of the whole file, not a change block
  std::vector<std::uint8_t> changes;  // since the file was written: change byte, entry
  std::uint32_t change_count = 0;
  IndexFileState file;  // where the file stands, for the next change block
  // That file open for writing, kept from one commit to the next once a
  // change block was written to it; dropped whenever `file` describes
  // another file (written whole, built anew).
  std::unique_ptr<File> writer;
  // The entries: the base in the file (or in a scratch file, after a build
  // that cannot be stamped yet), the changes since in memory.
  OrderIndex entries;

  OpenIndex(std::string p, std::string e, std::vector<KeyPart> f, std::size_t width)
      : path(std::move(p)), expression(std::move(e)), key_parts(std::move(f)), entries(width) {}

  std::size_t key_width() const { return entries.key_width(); }

  void insert(const std::uint8_t* key, std::uint32_t recno) {
    entries.insert(key, recno);
    note(detail::kChangeInsert, key, recno);
  }
  void erase(const std::uint8_t* key, std::uint32_t recno) {
    if (entries.erase(key, recno)) note(detail::kChangeErase, key, recno);
  }
  // From now on the file is written whole.
  void replace_all() {
    whole = true;
    changes.clear();
    changes.shrink_to_fit();
    change_count = 0;
  }

 private:
  void note(std::uint8_t change, const std::uint8_t* key, std::uint32_t recno) {
    if (whole) return;
    changes.push_back(change);
    changes.insert(changes.end(), key, key + entries.key_width());
    for (int shift : {24, 16, 8, 0}) changes.push_back(static_cast<std::uint8_t>(recno >> shift));
    ++change_count;
    // Beyond its share the file is written whole anyway.
    if (changes.size() + file.block_bytes >
        file.base_count * std::uint64_t{entries.entry_size()} / kBlockShare + kBlockAllowance)
      replace_all();
  }
};

struct Filter {
  int field = 0;
  std::string value;
};

}  // namespace detail

struct WorkArea::State {
  using OpenIndex = detail::OpenIndex;
  using Filter = detail::Filter;
  using DbfTable = detail::DbfTable;
  using IndexHeader = detail::IndexHeader;
  using OrderIndex = detail::OrderIndex;
  using KeyPart = detail::KeyPart;
  using TableStamp = detail::TableStamp;

  explicit State(int n) : number(n) {}

  int number;
  FileSystem* fs = nullptr;
  Database* db = nullptr;
  // Where the database reports failures instead, while a ReportAt lives.
  const std::optional<std::source_location>* report_at = nullptr;
  std::unique_ptr<DbfTable> table;  // null: the area is unused
  std::string alias;
  std::vector<std::unique_ptr<OpenIndex>> indexes;
  int order = 0;
  std::uint32_t recno = 1;  // reccount + 1 at the end of the table
  bool eof = true;
  bool bof = true;
  bool found = false;
  std::optional<Filter> filter;
  // An index file had to be built when the table was opened: missing,
  // damaged, or no longer matching a table changed behind its back.
  bool built_at_open = false;

  // The current record's bytes, read once per position.
  std::vector<std::uint8_t> record;
  // Room for a change's record and keys, kept from one change to the next.
  std::vector<std::uint8_t> scratch_after, scratch_old_key, scratch_new_key;
  std::uint32_t cached_recno = 0;  // 0: nothing cached

  // Where the current record is in the controlling index; valid while the
  // order, the index's version and the record number are the ones noted.
  OrderIndex::Pos pos;
  int pos_order = -1;
  std::uint64_t pos_version = 0;
  std::uint32_t pos_recno = 0;

  // The table's checksum as last computed, and the stamp it had then: several
  // index files of one table are checked against one reading of it. Dropped
  // at every change of ours; a change by others shows in the stamp, or is
  // too close in time to tell apart from the reading itself.
  std::optional<std::pair<TableStamp, std::uint64_t>> sum_memo;

  std::uint32_t count() const { return table->record_count(); }
  bool at_end() const { return recno > count(); }
  OrderIndex& keys() { return indexes[static_cast<std::size_t>(order - 1)]->entries; }

  void reset();

  // --- fields and records ---------------------------------------------------

  // The fields named, by their positions.
  std::vector<std::pair<std::size_t, std::string_view>> by_position(
      std::span<const FieldValue> values) const;

  int field_index(std::string_view name) const;
  [[noreturn]] void undefined(const std::string& field) const;

  // The current record, or null at the end of the table.
  const std::uint8_t* current_record();
  std::string field_value(std::size_t i);
  void make_key(const OpenIndex& index, const std::uint8_t* rec, std::uint8_t* out) const;
  bool passes();

  // --- positions in the controlling order -----------------------------------

  void note_pos(OrderIndex::Pos p);
  OrderIndex::Pos locate();

  // Moves to p (the end when p is the end) in the controlling index.
  void land(OrderIndex::Pos p);
  void to_end();

  // The first or last entry of the order; false when the order is empty.
  bool first();
  bool last();

  // n entries forward; false (at the end) when that passes the last one.
  bool forward(std::uint64_t n);

  // n entries back; false when that passes the first one (position unknown).
  bool backward(std::uint64_t n);

  // --- navigation ------------------------------------------------------------

  // Forward from where the pointer is to a record that passes the filter.
  bool settle_forward();
  bool settle_backward();
  void go_top();
  void go_bottom();
  void skip(long n);
  void go_to(std::uint32_t n);
  bool seek(std::string_view prefix);
  std::uint32_t skip_leading(std::string_view prefix);

  // --- changes -----------------------------------------------------------------

  // Runs before every change of the table: every index is to be written at
  // the next commit (its stamp, at least, is new then).
  void begin_change();

  // Sets fields of the current record (by position) together: the record
  // reaches the file in one write at the commit, and each index whose key
  // changed moves the record once.
  void replace(std::span<const std::pair<std::size_t, std::string_view>> values);
  void append_blank() { append({}); }

  // A new last record: blanks, with `values` in their fields.
  void append(std::span<const std::pair<std::size_t, std::string_view>> values);
  // Applies one change to an index after the table has it. An index found
  // damaged on the way is built again from the table, which holds the change
  // already: it is not applied twice.
  void change_index(OpenIndex& index, const std::uint8_t* old_key, const std::uint8_t* new_key);
  void zap();
  void delete_record();
  void recall();
  void pack();

  // --- index files -------------------------------------------------------------

  TableStamp stamp();

  // The table's checksum for an index file about to be written with stamp
  // `st`; asked for only when the file's own time cannot tell later changes.
  detail::TableChecksum sum_for(const TableStamp& st);

  // Whether an index file with this header holds the index of the table as
  // it is now (its entries' checksums aside).
  bool header_current(const IndexHeader& h, std::size_t width);
  std::uint64_t table_sum(const TableStamp& now);

  // The parts of a key expression (field names joined by "+", each bare or
  // as "UPPER(NAME)"), and its normal spelling.
  std::pair<std::vector<KeyPart>, std::string> resolve_expression(std::string_view expression);
  std::size_t key_width(const std::vector<KeyPart>& fields) const;

  // Opens the index file `path`. With `key` given, a file that is missing,
  // is not an index file of ours, or holds another key is built from `key`
  // instead.
  // An index that must be built (`key` given) is added to the area
  // unbuilt and to `to_build`: the caller builds them all together.
  void open_index(const std::string& path, const std::string* key,
                  std::vector<OpenIndex*>& to_build);
  // Builds the index from the table, which holds no changes not yet
  // committed, and writes its file whole, current for the table.
  void build_index_file(OpenIndex& index);
  // The same for several indexes of the table, from one pass over it.
  void build_index_files(std::span<OpenIndex* const> built);
  // Packs the table (pending changes included) and builds these indexes
  // from the records the pack keeps, as it writes them: one pass for both.
  // The index files are written once the packed table has its name, and
  // stamped for it. False when the pack removed nothing (the table is as it
  // was): the indexes are then those of the table with its pending changes.
  bool pack_building(std::span<OpenIndex* const> built);
  // Writes the index files of `built`, their bases filled by `fill` (given
  // one build for each, in order), stamped for the table as `fill` left it.
  void write_built(std::span<OpenIndex* const> built,
                   const std::function<void(std::span<const detail::IndexBuild>)>& fill);
  // Builds the index from the table as this process sees it (changes not
  // committed included) into a scratch file; its file is written whole at
  // the next commit.
  void rebuild(OpenIndex& index);
  // The index whose entries are `entries` was found damaged: it is built again.
  void rebuild_damaged(const void* entries);
  // Every index built again after the table was packed or emptied.
  void rebuild_indexes();
  void write_index(OpenIndex& index, const TableStamp& st);
  // Steps of a commit (Database::commit_areas): the index files flagged dirty
  // before the table's writes, and written after the table is durable.
  void flag_indexes();
  void write_indexes();
};

}  // namespace tbx
