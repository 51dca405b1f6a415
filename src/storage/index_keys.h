// The entries of one index in memory: (key, record number) pairs of a fixed
// key width, kept sorted in a list of blocks of packed entries.
//
// An entry is the key bytes followed by the record number as 4 bytes
// big-endian, so comparing two entries bytewise (unsigned) orders them by key
// and equal keys by record number, which is the iteration order callers see.
//
// Every block holds 1..capacity entries (no empty blocks); the first entry of
// each block (kept again, packed, as its fence) steers a binary search over
// the blocks, then one inside the block. A seek is O(log n), a step O(1), an insert or erase O(log n) plus a
// move inside one block. Memory is about (width + 4) bytes an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tbx::detail {

class KeyIndex {
 public:
  // A place in the index: block and slot. The end is {block_count, 0}.
  // Valid until the next insert, erase or assign (see version()).
  struct Pos {
    std::size_t block = 0;
    std::size_t slot = 0;
    bool operator==(const Pos&) const = default;
  };

  explicit KeyIndex(std::size_t key_width);

  std::size_t key_width() const { return width_; }
  std::size_t entry_size() const { return entry_size_; }
  std::size_t size() const { return size_; }
  // Changes whenever positions may have moved.
  std::uint64_t version() const { return version_; }

  void clear();
  // Appends entries that sort after every entry held (the caller guarantees
  // the order); used to fill the index from a sorted source.
  void append_sorted(const std::uint8_t* entries, std::size_t count);
  void insert(const std::uint8_t* key, std::uint32_t recno);
  // False when no such entry was held.
  bool erase(const std::uint8_t* key, std::uint32_t recno);
  // The same with a whole entry (key, then the record number big-endian).
  void insert_entry(const std::uint8_t* entry);
  // Inserts the entry unless it is held already (false then).
  bool insert_unique(const std::uint8_t* entry);
  bool erase_entry(const std::uint8_t* entry);

  Pos begin() const { return {0, 0}; }
  Pos end() const { return {blocks_.size(), 0}; }
  bool is_end(Pos p) const { return p.block >= blocks_.size(); }
  // The last entry, or end() when empty.
  Pos last() const;
  // n entries further; end() when that passes the last entry.
  Pos advance(Pos p, std::uint64_t n) const;
  // n entries back from p (from end(), the first step lands on the last
  // entry). False when that passes the first entry; p is then begin().
  bool retreat(Pos& p, std::uint64_t n) const;

  // The first entry whose key begins with bytes >= prefix (prefix no longer
  // than the key width); if a key begins with `prefix`, this is the first one.
  Pos lower_bound_prefix(std::span<const std::uint8_t> prefix) const;
  // The first entry >= (key, recno).
  Pos lower_bound(const std::uint8_t* key, std::uint32_t recno) const;
  // The first entry not below `entry` (key, then the record number).
  Pos lower_bound_entry(const std::uint8_t* entry) const;
  // The entries before p: O(blocks).
  std::size_t rank(Pos p) const;

  const std::uint8_t* key_at(Pos p) const { return entry_at(p); }
  std::uint32_t recno_at(Pos p) const;

  // Calls f(data, count) for each block in order: count packed entries.
  template <class F>
  void for_each_block(F&& f) const {
    for (const Block& b : blocks_) f(b.data.get(), b.count);
  }

  // Entries a block holds at most, and how full append_sorted fills them.
  std::size_t block_capacity() const { return capacity_; }

 private:
  class Scratch;
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;  // capacity_ entries
    std::size_t count = 0;
  };

  const std::uint8_t* entry_at(Pos p) const {
    return blocks_[p.block].data.get() + p.slot * entry_size_;
  }
  Block new_block() const;
  // Inserts at p, the lower bound of the entry.
  void insert_at(Pos p, const std::uint8_t* entry);
  // The first position whose entry is not below the target, where
  // below(entry) is true for a leading run of entries.
  template <class Below>
  Pos partition(Below below) const;
  void make_entry(std::uint8_t* out, const std::uint8_t* key, std::uint32_t recno) const;
  // Keeps fences_ in step with the first entry of a block, or its removal.
  void set_fence(std::size_t block);
  void erase_fence(std::size_t block);

  std::size_t width_;
  std::size_t entry_size_;
  std::size_t capacity_;
  std::size_t fill_;  // entries per block when filled from a sorted source
  std::vector<Block> blocks_;
  // The first entry of every block, side by side: the search over the blocks
  // reads these few cache lines instead of one line in every block.
  std::vector<std::uint8_t> fences_;
  std::size_t size_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace tbx::detail
