/*
 * Keeps the entries of one index in memory in sorted order, as a list of blocks with fixed
 * capacity, so an insertion or removal moves bytes within a block instead of across the whole
 * index. A parallel array, fences_, holds a copy of each block's first entry; a search bisects the
 * fences and then one block. Lookups, insertions and removals by entry all go through partition,
 * and the changing methods rely on the position it returns. Blocks never stay empty, and blocks_,
 * fences_ and size_ must change together. Changes bump version_, and a position found before one
 * may afterwards name another entry.
 */
#include "storage/index_keys.h"

#include <algorithm>
#include <cstring>

#include "storage/index_file.h"

namespace tbx::detail {
namespace {

// A block of about one page keeps the move inside it cheap.
constexpr std::size_t kBlockBytes = 4096;

}  // namespace

// A 12-byte key gives 16-byte entries, a capacity of 4096 / 16 = 256 and a fill of 256 - 32 = 224.
// Very wide keys still get 32 entries a block, which then exceeds 4096 bytes.
KeyIndex::KeyIndex(std::size_t key_width)
    : width_(key_width),
      entry_size_(key_width + 4),
      capacity_(std::clamp<std::size_t>(kBlockBytes / (key_width + 4), 32, 1024)),
      fill_(capacity_ - capacity_ / 8) {}

KeyIndex::Block KeyIndex::new_block() const {
  // The bytes start uninitialized; only the first count entries of a block may be read.
  return Block{std::make_unique_for_overwrite<std::uint8_t[]>(capacity_ * entry_size_), 0};
}

// The record number goes in big-endian so that a plain byte comparison orders equal keys by
// number: 255 ends in 00 FF and sorts before 256, which ends in 01 00.
void KeyIndex::make_entry(std::uint8_t* out, const std::uint8_t* key, std::uint32_t recno) const {
  std::memcpy(out, key, width_);
  out[width_] = static_cast<std::uint8_t>(recno >> 24);
  out[width_ + 1] = static_cast<std::uint8_t>(recno >> 16);
  out[width_ + 2] = static_cast<std::uint8_t>(recno >> 8);
  out[width_ + 3] = static_cast<std::uint8_t>(recno);
}

std::uint32_t KeyIndex::recno_at(Pos p) const {
  const std::uint8_t* e = entry_at(p) + width_;
  return (std::uint32_t{e[0]} << 24) | (std::uint32_t{e[1]} << 16) | (std::uint32_t{e[2]} << 8) |
         std::uint32_t{e[3]};
}

void KeyIndex::clear() {
  blocks_.clear();
  fences_.clear();
  size_ = 0;
  ++version_;
}

// The entries must be ascending and sort after those already held; nothing here checks it. Blocks
// are filled only to fill_, leaving room for later insertions: with a fill of 224, 500 entries
// added to an empty index become blocks of 224, 224 and 52.
void KeyIndex::append_sorted(const std::uint8_t* entries, std::size_t count) {
  while (count > 0) {
    if (blocks_.empty() || blocks_.back().count >= fill_) {
      blocks_.push_back(new_block());
      fences_.insert(fences_.end(), entries, entries + entry_size_);
    }
    Block& b = blocks_.back();
    const std::size_t n = std::min(count, fill_ - b.count);
    std::memcpy(b.data.get() + b.count * entry_size_, entries, n * entry_size_);
    b.count += n;
    size_ += n;
    entries += n * entry_size_;
    count -= n;
  }
  ++version_;
}

// Finds the first entry for which below is false. below must hold for a leading run of the entries
// and for none after it, or the bisection goes astray.
template <class Below>
KeyIndex::Pos KeyIndex::partition(Below below) const {
  // Blocks whose first entry is below the target form a leading run; the
  // target lies in the last of them or at the start of the next block.
  std::size_t lo = 0, hi = blocks_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (below(fences_.data() + mid * entry_size_)) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return {0, 0};
  const Block& b = blocks_[lo - 1];
  std::size_t l = 1, h = b.count;  // slot 0 is known to be below
  while (l < h) {
    const std::size_t mid = l + (h - l) / 2;
    if (below(b.data.get() + mid * entry_size_)) l = mid + 1;
    else h = mid;
  }
  // The whole block is below, so the answer is the start of the next one; after the last block
  // that is the end position.
  if (l == b.count) return {lo, 0};
  return {lo - 1, l};
}

KeyIndex::Pos KeyIndex::lower_bound_prefix(std::span<const std::uint8_t> prefix) const {
  // A prefix longer than the key is cut to the key width, so record numbers take no part; an empty
  // prefix finds the first entry.
  const std::size_t n = std::min(prefix.size(), width_);
  return partition([&](const std::uint8_t* e) { return std::memcmp(e, prefix.data(), n) < 0; });
}

KeyIndex::Pos KeyIndex::lower_bound_entry(const std::uint8_t* entry) const {
  return partition([&](const std::uint8_t* e) { return bytes_below(e, entry, entry_size_); });
}

// An entry built on the stack when it is small, as nearly every key is.
class KeyIndex::Scratch {
 public:
  // Keys of up to 60 bytes fit the 64-byte local buffer together with their record number.
  explicit Scratch(std::size_t size) : heap_(size > sizeof local_ ? size : 0) {}
  std::uint8_t* data() { return heap_.empty() ? local_ : heap_.data(); }

 private:
  std::uint8_t local_[64];
  std::vector<std::uint8_t> heap_;
};

KeyIndex::Pos KeyIndex::lower_bound(const std::uint8_t* key, std::uint32_t recno) const {
  Scratch target(entry_size_);
  make_entry(target.data(), key, recno);
  return lower_bound_entry(target.data());
}

void KeyIndex::insert(const std::uint8_t* key, std::uint32_t recno) {
  Scratch entry(entry_size_);
  make_entry(entry.data(), key, recno);
  insert_entry(entry.data());
}

bool KeyIndex::erase(const std::uint8_t* key, std::uint32_t recno) {
  Scratch entry(entry_size_);
  make_entry(entry.data(), key, recno);
  return erase_entry(entry.data());
}

void KeyIndex::insert_entry(const std::uint8_t* entry) {
  insert_at(blocks_.empty() ? end() : lower_bound_entry(entry), entry);
}

// Refuses only an identical entry; the same key with another record number is inserted.
bool KeyIndex::insert_unique(const std::uint8_t* entry) {
  const Pos p = blocks_.empty() ? end() : lower_bound_entry(entry);
  if (!is_end(p) && std::memcmp(entry_at(p), entry, entry_size_) == 0) return false;
  insert_at(p, entry);
  return true;
}

// p must be the lower bound of the entry, since the order is not checked again here.
void KeyIndex::insert_at(Pos p, const std::uint8_t* entry) {
  ++version_;
  ++size_;
  if (blocks_.empty()) {
    blocks_.push_back(new_block());
    std::memcpy(blocks_[0].data.get(), entry, entry_size_);
    blocks_[0].count = 1;
    fences_.assign(entry, entry + entry_size_);
    return;
  }
  if (is_end(p)) {
    p = {blocks_.size() - 1, blocks_.back().count};
  } else if (p.slot == 0 && p.block > 0 && blocks_[p.block - 1].count < capacity_) {
    p = {p.block - 1, blocks_[p.block - 1].count};  // the tail of the block before is as good
  }
  if (blocks_[p.block].count == capacity_) {
    Block upper = new_block();
    Block& full = blocks_[p.block];
    const std::size_t half = full.count / 2;
    upper.count = full.count - half;
    std::memcpy(upper.data.get(), full.data.get() + half * entry_size_, upper.count * entry_size_);
    full.count = half;
    fences_.insert(fences_.begin() + static_cast<std::ptrdiff_t>((p.block + 1) * entry_size_),
                   upper.data.get(), upper.data.get() + entry_size_);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(p.block) + 1, std::move(upper));
    // With 256 entries half is 128: slot 200 becomes slot 72 of the upper block, while slot 128
    // stays as the tail of the lower one, so the upper block's new fence remains right.
    if (p.slot > half) p = {p.block + 1, p.slot - half};
  }
  // Taken only now, because the insertion into blocks_ above may have moved its elements.
  Block& b = blocks_[p.block];
  std::uint8_t* at = b.data.get() + p.slot * entry_size_;
  std::memmove(at + entry_size_, at, (b.count - p.slot) * entry_size_);
  std::memcpy(at, entry, entry_size_);
  ++b.count;
  if (p.slot == 0) set_fence(p.block);
}

void KeyIndex::set_fence(std::size_t block) {
  std::memcpy(fences_.data() + block * entry_size_, blocks_[block].data.get(), entry_size_);
}

void KeyIndex::erase_fence(std::size_t block) {
  const auto at = fences_.begin() + static_cast<std::ptrdiff_t>(block * entry_size_);
  fences_.erase(at, at + static_cast<std::ptrdiff_t>(entry_size_));
}

bool KeyIndex::erase_entry(const std::uint8_t* entry) {
  const Pos p = lower_bound_entry(entry);
  if (is_end(p) || std::memcmp(entry_at(p), entry, entry_size_) != 0) return false;
  ++version_;
  --size_;
  Block& b = blocks_[p.block];
  std::uint8_t* at = b.data.get() + p.slot * entry_size_;
  std::memmove(at, at + entry_size_, (b.count - p.slot - 1) * entry_size_);
  --b.count;
  const auto it = blocks_.begin() + static_cast<std::ptrdiff_t>(p.block);
  // An emptied block must go, as partition, last and advance count on at least one entry in each.
  if (b.count == 0) {
    blocks_.erase(it);
    erase_fence(p.block);
    return true;
  }
  if (p.slot == 0) set_fence(p.block);
  // Merging only up to half the capacity leaves the result room to grow, so the next insertions do
  // not split it straight away.
  if (p.block + 1 < blocks_.size() && b.count + blocks_[p.block + 1].count <= capacity_ / 2) {
    // Merging thin neighbours keeps the block count near size / capacity.
    Block& next = blocks_[p.block + 1];
    std::memcpy(b.data.get() + b.count * entry_size_, next.data.get(), next.count * entry_size_);
    b.count += next.count;
    blocks_.erase(it + 1);
    erase_fence(p.block + 1);
  }
  return true;
}

// Adds up the counts of the preceding blocks, so the cost grows with their number; the end
// position yields the total.
std::size_t KeyIndex::rank(Pos p) const {
  std::size_t n = 0;
  const std::size_t blocks = std::min(p.block, blocks_.size());
  for (std::size_t b = 0; b < blocks; ++b) n += blocks_[b].count;
  return p.block < blocks_.size() ? n + p.slot : n;
}

KeyIndex::Pos KeyIndex::last() const {
  if (blocks_.empty()) return end();
  return {blocks_.size() - 1, blocks_.back().count - 1};
}

// Skips whole blocks by their counts. With blocks of 3 and 4 entries, 3 steps from block 0 slot 1
// use 2 to leave the block and end at block 1 slot 1. Running past the last entry gives the end.
KeyIndex::Pos KeyIndex::advance(Pos p, std::uint64_t n) const {
  while (!is_end(p)) {
    const std::uint64_t left_in_block = blocks_[p.block].count - 1 - p.slot;
    if (n <= left_in_block) {
      p.slot += static_cast<std::size_t>(n);
      return p;
    }
    n -= left_in_block + 1;
    p = {p.block + 1, 0};
  }
  return end();
}

// Returns false, with p at the beginning, when fewer than n entries precede p.
bool KeyIndex::retreat(Pos& p, std::uint64_t n) const {
  if (n == 0) return true;
  if (is_end(p)) {
    if (blocks_.empty()) {
      p = begin();
      return false;
    }
    p = last();
    // Going from the end to the last entry is itself one step.
    --n;
  }
  for (;;) {
    if (n <= p.slot) {
      p.slot -= static_cast<std::size_t>(n);
      return true;
    }
    n -= p.slot + 1;
    if (p.block == 0) {
      p = begin();
      return false;
    }
    --p.block;
    p.slot = blocks_[p.block].count - 1;
  }
}

}  // namespace tbx::detail
