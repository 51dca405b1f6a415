// Building indexes from their table: one sequential pass over the records in
// large chunks, each index's entries sorted in runs of bounded size, and the
// runs merged. A table whose entries fit one run is sorted in memory; a
// larger one keeps its sorted runs in scratch files, so the memory a build
// takes does not grow with the table. Several indexes of one table are built
// from the same pass, each on a thread of its own when the table is large.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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

// One index to build: the key of a record is the concatenation of
// `key_parts` (widths summing to `key_width`).
struct IndexBuild {
  std::string name;  // the index file: a failure of the file layer is a write error of it
  std::vector<KeyPart> key_parts;
  std::size_t key_width = 0;
  // Where the entries go, in ascending order, equal keys in record order.
  // When several indexes are built together it may be called on a thread
  // other than the caller's (one thread for each index, never two at once),
  // so it must touch nothing but what belongs to its own index: the file
  // it writes through File calls, no FileSystem call.
  EntrySink sink;
};

// Builds several indexes of one table from records handed in, in record
// order, a chunk at a time (a pass over the table, or a pack writing it
// anew): each index on a thread of its own when there are several and
// `records` (at most the records that will come) is large. Runs that do not
// fit in memory go to scratch files of `fs` near `near`. The memory of the
// runs, the scratch files and the threads are taken at the first records,
// on the caller's thread.
class EntryBuilds {
 public:
  EntryBuilds(FileSystem& fs, const std::string& near, const DbfTable& table,
              std::span<const IndexBuild> builds, std::uint32_t records);
  // Stops the threads of a build that did not finish (a failure on the way).
  ~EntryBuilds();
  EntryBuilds(const EntryBuilds&) = delete;
  EntryBuilds& operator=(const EntryBuilds&) = delete;
  // The records numbered first..first+n-1 (the table's record layout). A
  // failure of a build's thread is thrown here or by finish().
  void add(const std::uint8_t* records, std::uint32_t n, std::uint32_t first);
  // Every index's entries handed to its sink; returns once all are.
  void finish();

  struct Work;

 private:
  std::unique_ptr<Work> work_;
};

// Hands the entries of every record of `table` (what this process changed
// included) to each build's sink, from one pass over the table. Runs that
// do not fit in memory go to scratch files of `fs` near `near` (made on the
// caller's thread). A failure of any build (or of reading the table) is
// thrown once every build has stopped.
void build_entries(FileSystem& fs, const std::string& near, DbfTable& table,
                   std::span<const IndexBuild> builds);

// The same for one index.
void build_entries(FileSystem& fs, const std::string& near, DbfTable& table,
                   const std::vector<KeyPart>& key_parts, std::size_t key_width,
                   const EntrySink& sink);

// The memory of the runs of a build: their entries and what sorting them
// takes (two items of 24 bytes an entry), shared by the indexes built
// together.
inline constexpr std::size_t kRunBytes = 8 << 20;

// Indexes built together get threads of their own from this many records.
inline constexpr std::uint32_t kThreadedRecords = 1 << 16;

}  // namespace tbx::detail
