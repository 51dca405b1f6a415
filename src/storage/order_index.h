// One index as a work area walks it: the base in its file, read a page at a
// time when touched (a few pages are kept), and what changed since the base
// was written, in memory: the entries inserted and the base entries erased,
// from the file's change blocks (replayed at the first use) and from this
// process. The walk merges the two in entry order.
//
// Memory is the pages kept (kKeptPages) and the changes; a seek reads
// O(log n) pages; a step reads at most the next page. A page or block that
// fails its checks throws IndexDamaged: the work area then builds the index
// again from its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/file_io.h"
#include "storage/index_file.h"
#include "storage/index_keys.h"
#include "storage/mapped_block.h"
#include "storage/mapped_file.h"

namespace tbx::detail {

// A page or a change block of an index file failed its checks; `index` is
// the OrderIndex that read it.
struct IndexDamaged : std::runtime_error {
  explicit IndexDamaged(const void* index_) : std::runtime_error("index damaged"), index(index_) {}
  const void* index;
};

class OrderIndex {
 public:
  // A place in the merged order: the base entry at `base` (the first one
  // not erased at or after it) and the inserted entry at `ins`, the smaller
  // of the two being the entry there; `erased` is the first erased entry not
  // below the base entry. Valid until the next change (see version()).
  struct Pos {
    std::uint64_t base = 0;
    KeyIndex::Pos ins;
    KeyIndex::Pos erased;
    bool operator==(const Pos&) const = default;
  };

  static constexpr std::size_t kKeptPages = 256;  // 1 MiB

  explicit OrderIndex(std::size_t key_width);

  // The base of an open index file whose header says it is whole; its change
  // blocks are replayed at the first use. With no file, the base is empty.
  void attach(std::shared_ptr<File> file, const IndexHeader& header);
  void clear() { attach(nullptr, IndexHeader{}); }

  std::size_t key_width() const { return width_; }
  std::size_t entry_size() const { return width_ + 4; }
  std::uint64_t size();
  std::uint64_t version() const { return version_; }
  // The change blocks are read (and checked) now, not at the first use.
  void load() { ensure_loaded(); }
  // Entries held in memory, beyond the base in the file.
  std::size_t changed_entries() const { return ins_.size() + erased_.size(); }

  Pos begin();
  Pos end();
  bool is_end(const Pos& p);
  Pos last();
  // n entries further; end() when that passes the last entry.
  Pos advance(Pos p, std::uint64_t n);
  // n entries back (from end(), the first step lands on the last entry).
  // False when that passes the first entry; p is then begin().
  bool retreat(Pos& p, std::uint64_t n);
  // The first entry whose key begins with bytes >= prefix (prefix no longer
  // than the key width); if a key begins with `prefix`, this is the first one.
  Pos lower_bound_prefix(std::span<const std::uint8_t> prefix);
  // The first entry >= (key, recno).
  Pos lower_bound(const std::uint8_t* key, std::uint32_t recno);
  // The entries before p in the order.
  std::uint64_t rank(const Pos& p);

  // The entry at p (key, then the record number): valid until the next call.
  const std::uint8_t* entry_at(const Pos& p);
  const std::uint8_t* key_at(const Pos& p) { return entry_at(p); }
  std::uint32_t recno_at(const Pos& p);

  void insert(const std::uint8_t* key, std::uint32_t recno);
  // False when no such entry was held.
  bool erase(const std::uint8_t* key, std::uint32_t recno);

  // Calls f(entries, count) with every entry in order, in runs.
  void for_each(const std::function<void(const std::uint8_t*, std::size_t)>& f);

 private:
  struct Kept {
    std::uint32_t number = UINT32_MAX;
    std::uint64_t used = 0;  // the tick of its last use
    std::vector<std::uint8_t> bytes;
  };

  void ensure_loaded();
  // Page `number` of the base (a leaf or a fence page), read when not kept.
  const std::uint8_t* page(std::uint64_t number);
  const std::uint8_t* base_entry(std::uint64_t i);
  // The first base entry not below the target by `below`.
  template <class Below>
  std::uint64_t base_partition(Below below);
  // Moves p.base past erased entries (p.erased follows).
  void skip_erased(Pos& p);
  bool base_is_current(const Pos& p);
  void step_forward(Pos& p);
  bool step_back(Pos& p);
  Pos select(std::uint64_t r);
  Pos at_base(std::uint64_t b, const std::uint8_t* target);
  bool in_base(const std::uint8_t* entry);
  void make_entry(std::uint8_t* out, const std::uint8_t* key, std::uint32_t recno) const;

  std::size_t width_;
  std::shared_ptr<File> file_;
  IndexHeader header_;
  PageGeometry geometry_;
  std::uint64_t base_count_ = 0;
  BaseLevels levels_{PageGeometry(), 0};
  bool loaded_ = true;  // the change blocks are replayed
  KeyIndex ins_;        // entries not in the base
  KeyIndex erased_;     // base entries no longer held
  std::uint64_t version_ = 0;
  std::vector<Kept> kept_;
  std::unordered_map<std::uint32_t, std::size_t> where_;  // page number -> slot in kept_
  // A base of at most kKeptPages pages, read whole in one read once
  // kMissesBeforeWhole of its pages were missed (a search seeking it all
  // over); each page is checked when it is first used, as a page read alone.
  static constexpr std::uint32_t kMissesBeforeWhole = 32;
  MappedBlock whole_;
  // Or, in a file this process only reads, the same pages mapped where they
  // lie, from the first page read (mapped_file.h).
  std::unique_ptr<MappedFile> mapped_;
  bool map_refused_ = false;  // the file cannot be mapped: it is read
  std::vector<bool> whole_checked_;
  std::uint32_t misses_ = 0;
  std::uint64_t tick_ = 0;
  std::uint64_t last_number_ = UINT64_MAX;     // the page read last, and where it is
  const std::uint8_t* last_page_ = nullptr;
  // The last long run of erased base entries passed, from..to (exclusive),
  // while erased_ is at `version`. Free records re-used from the top of an
  // order erase the entry right after such a run: the run grows by one and
  // the next walk from the top passes it at once.
  struct Run {
    std::uint64_t from = 0, to = 0, version = UINT64_MAX;
  };
  Run run_;
  std::vector<std::uint8_t> scratch_;  // an entry built for a search
  std::vector<std::uint8_t> change_;   // an entry inserted or erased
  std::uint64_t last_base_ = UINT64_MAX;  // the base entry a walk stood on last
};

}  // namespace tbx::detail
