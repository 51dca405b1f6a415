// Building an index from its table: one sequential pass over the records in
// large chunks, the entries sorted in runs of bounded size, and the runs
// merged. A table whose entries fit one run is sorted in memory; a larger one
// keeps its sorted runs in scratch files, so the memory a build takes does
// not grow with the table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "storage/dbf_table.h"

namespace tbx::detail {

// One part of an index key: a field (index into the table's fields), folded
// to upper case (CP437, as DOS folds names) when `upper`, as the key
// expression "UPPER(FNAM)" asks.
struct KeyPart {
  int field = 0;
  bool upper = false;
  bool operator==(const KeyPart&) const = default;
};

// Copies the key of the record `rec` (the table's record layout) to `out`.
void make_key(const DbfTable& table, const std::vector<KeyPart>& parts, const std::uint8_t* rec,
              std::uint8_t* out);

// Entries of an index in ascending order, `count` of them (key_width + 4
// bytes each), handed on as they come.
using EntrySink = std::function<void(const std::uint8_t* entries, std::size_t count)>;

// Hands the entry of every record of `table` (what this process changed
// included) to `sink` in ascending order: the key of a record is the
// concatenation of `key_parts` (widths summing to `key_width`), equal keys in
// record order. Runs that do not fit in memory go to scratch files of `fs`
// near `near`.
void build_entries(FileSystem& fs, const std::string& near, DbfTable& table,
                   const std::vector<KeyPart>& key_parts, std::size_t key_width,
                   const EntrySink& sink);

// The memory of one run: its entries and what sorting them takes (two
// items of 24 bytes an entry).
inline constexpr std::size_t kRunBytes = 8 << 20;

}  // namespace tbx::detail
