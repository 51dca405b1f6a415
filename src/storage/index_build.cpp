#include "storage/index_build.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <queue>
#include <utility>

#include "platform/cp437.h"
#include "storage/dbf_common.h"

namespace tbx::detail {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kOutEntries = 4096;      // entries handed on at a time
constexpr std::size_t kMergeBuffer = 64 << 10;  // bytes read from a run at a time

// What the sort moves: the key's first 8 bytes as one number (most
// significant first, so numbers order as the bytes do) and where the entry
// is in the run; the rest of the entry is looked at only when the heads tie.
struct SortItem {
  std::uint64_t head;
  std::uint32_t at;
};

// Sorts by head, keeping the order of equal heads (LSD radix sort, one byte
// a pass; a pass where every item has the same byte is skipped).
void sort_by_head(std::vector<SortItem>& items, std::vector<SortItem>& scratch) {
  const std::size_t n = items.size();
  std::array<std::array<std::size_t, 256>, 8> counts{};
  for (const SortItem& item : items) {
    for (std::size_t b = 0; b < 8; ++b) ++counts[b][(item.head >> (8 * b)) & 0xFF];
  }
  scratch.resize(n);
  SortItem* from = items.data();
  SortItem* to = scratch.data();
  for (std::size_t b = 0; b < 8; ++b) {
    auto& count = counts[b];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    std::size_t offset = 0;
    for (std::size_t& c : count) offset += std::exchange(c, offset);
    for (std::size_t i = 0; i < n; ++i) {
      const SortItem& item = from[i];
      to[count[(item.head >> (8 * b)) & 0xFF]++] = item;
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

// The entries of one run, filled in record order, then sorted.
class Run {
 public:
  Run(std::size_t key_width, std::size_t capacity)
      : width_(key_width), esize_(key_width + 4), capacity_(capacity) {
    entries_.reserve(capacity * esize_);
  }
  bool full() const { return count() == capacity_; }
  bool empty() const { return entries_.empty(); }
  std::size_t count() const { return entries_.size() / esize_; }
  // Room for the next entry; its key is the caller's to fill.
  std::uint8_t* add(std::uint32_t recno) {
    entries_.resize(entries_.size() + esize_);
    std::uint8_t* e = entries_.data() + entries_.size() - esize_;
    e[width_] = static_cast<std::uint8_t>(recno >> 24);
    e[width_ + 1] = static_cast<std::uint8_t>(recno >> 16);
    e[width_ + 2] = static_cast<std::uint8_t>(recno >> 8);
    e[width_ + 3] = static_cast<std::uint8_t>(recno);
    return e;
  }
  // Hands the entries on in ascending order and empties the run.
  void sorted(const EntrySink& sink) {
    const std::size_t n = count();
    const std::size_t head_bytes = std::min<std::size_t>(esize_, 8);
    items_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* e = entries_.data() + i * esize_;
      std::uint64_t head = 0;
      for (std::size_t j = 0; j < head_bytes; ++j) head = (head << 8) | e[j];
      head <<= 8 * (8 - head_bytes);
      items_[i] = {head, static_cast<std::uint32_t>(i)};
    }
    // Items start in record order and the radix sort keeps it among equal
    // heads; only runs of equal heads still need the rest of their entries.
    sort_by_head(items_, scratch_);
    if (esize_ > 8) {
      const auto rest = [&](const SortItem& item) { return entries_.data() + item.at * esize_ + 8; };
      for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && items_[j].head == items_[i].head) ++j;
        if (j - i > 1) {
          std::sort(items_.begin() + static_cast<std::ptrdiff_t>(i),
                    items_.begin() + static_cast<std::ptrdiff_t>(j),
                    [&](const SortItem& a, const SortItem& b) {
                      return std::memcmp(rest(a), rest(b), esize_ - 8) < 0;
                    });
        }
        i = j;
      }
    }
    std::vector<std::uint8_t> out;
    out.reserve(kOutEntries * esize_);
    for (const SortItem& item : items_) {
      const std::uint8_t* e = entries_.data() + item.at * esize_;
      out.insert(out.end(), e, e + esize_);
      if (out.size() == kOutEntries * esize_) {
        sink(out.data(), kOutEntries);
        out.clear();
      }
    }
    if (!out.empty()) sink(out.data(), out.size() / esize_);
    entries_.clear();
  }

 private:
  std::size_t width_;
  std::size_t esize_;
  std::size_t capacity_;
  std::vector<std::uint8_t> entries_;
  std::vector<SortItem> items_, scratch_;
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
  const auto refill = [&](SpilledRun& r) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per_buffer, r.count - r.next));
    r.buffer.resize(n * esize);
    if (scratch.read_at(r.offset + r.next * esize, r.buffer) != r.buffer.size())
      throw FileError("read of a sort run", "", EIO);
    r.next += n;
    r.in_buffer = n;
    r.at = 0;
  };
  const auto head = [&](std::size_t k) { return runs[k].buffer.data() + runs[k].at * esize; };
  // Runs hold later records than the runs before them: among equal
  // entries (there are none, record numbers differ) order needs no tie-break.
  const auto later = [&](std::size_t a, std::size_t b) { return std::memcmp(head(a), head(b), esize) > 0; };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> queue(later);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    if (runs[k].count == 0) continue;
    refill(runs[k]);
    queue.push(k);
  }
  std::vector<std::uint8_t> out;
  out.reserve(kOutEntries * esize);
  while (!queue.empty()) {
    const std::size_t k = queue.top();
    queue.pop();
    out.insert(out.end(), head(k), head(k) + esize);
    if (out.size() == kOutEntries * esize) {
      sink(out.data(), kOutEntries);
      out.clear();
    }
    SpilledRun& r = runs[k];
    if (++r.at == r.in_buffer) {
      if (r.next == r.count) {
        r.buffer = {};
        continue;
      }
      refill(r);
    }
    queue.push(k);
  }
  if (!out.empty()) sink(out.data(), out.size() / esize);
}

}  // namespace

void make_key(const DbfTable& table, const std::vector<KeyPart>& parts, const std::uint8_t* rec,
              std::uint8_t* out) {
  for (const KeyPart& part : parts) {
    const auto i = static_cast<std::size_t>(part.field);
    const auto width = static_cast<std::size_t>(table.fields()[i].length);
    const std::uint8_t* from = rec + table.field_offset(i);
    if (part.upper) {
      for (std::size_t j = 0; j < width; ++j) out[j] = cp437::to_upper(from[j]);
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
  const std::size_t capacity = std::max<std::size_t>(4096, kRunBytes / esize);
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
