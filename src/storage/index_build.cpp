#include "storage/index_build.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/cp437.h"
#include "storage/dbf_common.h"

namespace tbx::detail {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kOutEntries = 4096;      // entries handed on at a time
constexpr std::size_t kMergeBuffer = 64 << 10;  // bytes read from a run at a time

// What the sort moves: the entry's first 16 bytes as two numbers (most
// significant first, so numbers order as the bytes do) and where the entry
// is in the run; the rest of the entry is looked at only when the heads tie.
struct SortItem {
  std::uint64_t high, low;
  std::uint32_t at;
};
constexpr std::size_t kHeadBytes = 16;

// One pass of the radix sort: by the byte at `shift` of the number `Part`
// picks (the low or the high one), stable.
template <std::uint64_t SortItem::*Part>
void radix_pass(const SortItem* from, SortItem* to, std::size_t n, unsigned shift,
                std::array<std::size_t, 256>& count) {
  std::size_t offset = 0;
  for (std::size_t& c : count) offset += std::exchange(c, offset);
  for (std::size_t i = 0; i < n; ++i) to[count[(from[i].*Part >> shift) & 0xFF]++] = from[i];
}

// Sorts by head, keeping the order of equal heads (LSD radix sort, one byte
// a pass, the least significant first; a pass where every item has the same
// byte is skipped).
void sort_by_head(std::vector<SortItem>& items, std::vector<SortItem>& scratch) {
  const std::size_t n = items.size();
  std::array<std::array<std::size_t, 256>, kHeadBytes> counts{};
  for (const SortItem& item : items) {
    for (unsigned b = 0; b < 8; ++b) ++counts[b][(item.low >> (8 * b)) & 0xFF];
    for (unsigned b = 0; b < 8; ++b) ++counts[8 + b][(item.high >> (8 * b)) & 0xFF];
  }
  scratch.resize(n);
  SortItem* from = items.data();
  SortItem* to = scratch.data();
  for (unsigned b = 0; b < kHeadBytes; ++b) {
    auto& count = counts[b];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    if (b < 8) radix_pass<&SortItem::low>(from, to, n, 8 * b, count);
    else radix_pass<&SortItem::high>(from, to, n, 8 * (b - 8), count);
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

// A number of the first bytes of an entry, most significant first.
std::uint64_t big_endian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t j = 0; j < n; ++j) v = (v << 8) | p[j];
  return v << (8 * (8 - n));
}

// The entries of one run, filled in record order, then sorted.
class Run {
 public:
  Run(std::size_t key_width, std::size_t capacity)
      : width_(key_width), esize_(key_width + 4), capacity_(capacity),
        entries_(capacity * (key_width + 4)) {}
  bool full() const { return count_ == capacity_; }
  bool empty() const { return count_ == 0; }
  std::size_t count() const { return count_; }
  // Room for the next entry; its key is the caller's to fill.
  std::uint8_t* add(std::uint32_t recno) {
    std::uint8_t* e = entries_.data() + count_++ * esize_;
    e[width_] = static_cast<std::uint8_t>(recno >> 24);
    e[width_ + 1] = static_cast<std::uint8_t>(recno >> 16);
    e[width_ + 2] = static_cast<std::uint8_t>(recno >> 8);
    e[width_ + 3] = static_cast<std::uint8_t>(recno);
    return e;
  }
  // Hands the entries on in ascending order and empties the run.
  void sorted(const EntrySink& sink) {
    const std::size_t n = count();
    items_.resize(n);
    const std::size_t high_bytes = std::min<std::size_t>(esize_, 8);
    const std::size_t low_bytes = esize_ > 8 ? std::min<std::size_t>(esize_ - 8, 8) : 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* e = entries_.data() + i * esize_;
      items_[i] = {big_endian(e, high_bytes), low_bytes ? big_endian(e + 8, low_bytes) : 0,
                   static_cast<std::uint32_t>(i)};
    }
    // Items start in record order and the radix sort keeps it among equal
    // heads; only runs of equal heads still need the rest of their entries.
    sort_by_head(items_, scratch_);
    if (esize_ > kHeadBytes) {
      const auto rest = [&](const SortItem& item) { return entries_.data() + item.at * esize_ + kHeadBytes; };
      for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && items_[j].high == items_[i].high && items_[j].low == items_[i].low) ++j;
        if (j - i > 1) {
          std::sort(items_.begin() + static_cast<std::ptrdiff_t>(i),
                    items_.begin() + static_cast<std::ptrdiff_t>(j),
                    [&](const SortItem& a, const SortItem& b) {
                      return std::memcmp(rest(a), rest(b), esize_ - kHeadBytes) < 0;
                    });
        }
        i = j;
      }
    }
    out_.resize(kOutEntries * esize_);
    std::size_t filled = 0;
    for (const SortItem& item : items_) {
      std::memcpy(out_.data() + filled * esize_, entries_.data() + item.at * esize_, esize_);
      if (++filled == kOutEntries) {
        sink(out_.data(), kOutEntries);
        filled = 0;
      }
    }
    if (filled > 0) sink(out_.data(), filled);
    count_ = 0;
  }

 private:
  std::size_t width_;
  std::size_t esize_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::vector<std::uint8_t> entries_;  // capacity_ entries
  std::vector<SortItem> items_, scratch_;
  std::vector<std::uint8_t> out_;
};

// A sorted run in a scratch file, read back a buffer at a time.
struct SpilledRun {
  std::uint64_t offset = 0;  // of its first entry in the scratch file
  std::uint64_t count = 0;   // entries in it
  std::uint64_t next = 0;    // entries taken
  std::vector<std::uint8_t> buffer;
  std::size_t in_buffer = 0, at = 0;  // entries in the buffer, and the next one
};

void merge(File& scratch, std::vector<SpilledRun>& runs, std::size_t esize, const EntrySink& sink) {
  const std::size_t per_buffer = std::max<std::size_t>(1, kMergeBuffer / esize);
  const std::size_t k = runs.size();
  // Each run's next entry, and its first 8 bytes as a number: most
  // comparisons end there.
  std::vector<const std::uint8_t*> head(k, nullptr);
  std::vector<std::uint64_t> first(k, 0);
  const std::size_t first_bytes = std::min<std::size_t>(esize, 8);
  const auto take = [&](std::size_t r) {
    SpilledRun& run = runs[r];
    if (run.at == run.in_buffer) {
      if (run.next == run.count) {
        head[r] = nullptr;
        run.buffer = {};
        return;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per_buffer, run.count - run.next));
      run.buffer.resize(n * esize);
      if (scratch.read_at(run.offset + run.next * esize, run.buffer) != run.buffer.size())
        throw FileError("read of a sort run", "", EIO);
      run.next += n;
      run.in_buffer = n;
      run.at = 0;
    }
    head[r] = run.buffer.data() + run.at * esize;
    first[r] = big_endian(head[r], first_bytes);
  };
  // a's entry before b's; a run that is done comes last.
  const auto before = [&](std::size_t a, std::size_t b) {
    if (head[b] == nullptr) return head[a] != nullptr;
    if (head[a] == nullptr) return false;
    if (first[a] != first[b]) return first[a] < first[b];
    return std::memcmp(head[a], head[b], esize) < 0;
  };
  // A tournament: tree[i] is the winner (the run with the smaller entry) of
  // its two children; the leaves are the runs.
  std::size_t leaves = 1;
  while (leaves < k) leaves *= 2;
  std::vector<std::size_t> tree(2 * leaves, k);  // k: no run
  head.push_back(nullptr);                       // the slot of "no run"
  first.push_back(0);
  for (std::size_t r = 0; r < k; ++r) {
    if (runs[r].count > 0) take(r);
    tree[leaves + r] = r;
  }
  const auto winner = [&](std::size_t a, std::size_t b) { return before(b, a) ? b : a; };
  for (std::size_t i = leaves - 1; i >= 1; --i) tree[i] = winner(tree[2 * i], tree[2 * i + 1]);
  std::vector<std::uint8_t> out(kOutEntries * esize);
  std::size_t filled = 0;
  while (head[tree[1]] != nullptr) {
    const std::size_t r = tree[1];
    std::memcpy(out.data() + filled * esize, head[r], esize);
    if (++filled == kOutEntries) {
      sink(out.data(), kOutEntries);
      filled = 0;
    }
    ++runs[r].at;
    take(r);
    for (std::size_t i = (leaves + r) / 2; i >= 1; i /= 2) tree[i] = winner(tree[2 * i], tree[2 * i + 1]);
  }
  if (filled > 0) sink(out.data(), filled);
}

}  // namespace

void make_key(const DbfTable& table, const std::vector<KeyPart>& parts, const std::uint8_t* rec,
              std::uint8_t* out) {
  // CP437 folded to upper case, byte by byte: one table, made once.
  static const std::array<std::uint8_t, 256> kUpper = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = cp437::to_upper(static_cast<std::uint8_t>(c));
    return t;
  }();
  for (const KeyPart& part : parts) {
    const auto i = static_cast<std::size_t>(part.field);
    const auto width = static_cast<std::size_t>(table.fields()[i].length);
    const std::uint8_t* from = rec + table.field_offset(i);
    if (part.upper) {
      for (std::size_t j = 0; j < width; ++j) out[j] = kUpper[from[j]];
    } else {
      std::memcpy(out, from, width);
    }
    out += width;
  }
}

void build_entries(FileSystem& fs, const std::string& near, DbfTable& table,
                   const std::vector<KeyPart>& key_parts, std::size_t key_width,
                   const EntrySink& sink) {
  std::size_t total = 0;
  for (const KeyPart& part : key_parts)
    total += static_cast<std::size_t>(table.fields()[static_cast<std::size_t>(part.field)].length);
  if (total != key_width) throw PlatformError(ErrorKind::Db, "index does not match table");
  const std::uint32_t count = table.record_count();
  if (count == 0) return;
  const std::size_t esize = key_width + 4;
  const std::size_t capacity = std::max<std::size_t>(4096, kRunBytes / (esize + 2 * sizeof(SortItem)));
  Run run(key_width, std::min<std::size_t>(capacity, count));

  std::unique_ptr<File> scratch;
  std::vector<SpilledRun> spilled;
  std::uint64_t spilled_to = 0;
  const auto spill = [&] {
    if (!scratch) scratch = fs.temporary(near);
    SpilledRun r;
    r.offset = spilled_to;
    std::vector<std::uint8_t> chunk;
    run.sorted([&](const std::uint8_t* entries, std::size_t n) {
      scratch->write_at(spilled_to, {entries, n * esize});
      spilled_to += n * esize;
      r.count += n;
    });
    spilled.push_back(std::move(r));
  };

  // Every record's entry, in record order, a large chunk of the table at a time.
  const std::uint32_t rl = table.record_length();
  const auto per_chunk = static_cast<std::uint32_t>(std::max<std::size_t>(1, kReadChunk / rl));
  std::vector<std::uint8_t> chunk(std::size_t{per_chunk} * rl);
  for (std::uint32_t first = 1; first <= count;) {
    const std::uint32_t n = std::min(per_chunk, count - first + 1);
    table.read_records(first, n, chunk.data());
    for (std::uint32_t i = 0; i < n; ++i) {
      if (run.full()) spill();
      make_key(table, key_parts, chunk.data() + std::size_t{i} * rl, run.add(first + i));
    }
    first += n;
  }
  if (spilled.empty()) {
    run.sorted(sink);
    return;
  }
  if (!run.empty()) spill();
  merge(*scratch, spilled, esize, sink);
}

}  // namespace tbx::detail
