#include "storage/index_build.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "platform/cp437.h"
#include "storage/dbf_common.h"

namespace tbx::detail {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;
// The chunks of the table threads make their keys from: smaller, as there
// are several at once.
constexpr std::size_t kSharedChunk = 256 << 10;
constexpr std::size_t kOutEntries = 4096;      // entries handed on at a time
constexpr std::size_t kMergeBuffer = 64 << 10;  // bytes read from a run at a time
// Chunks of the table in memory at once while threads make their keys: one
// being read while the others are worked on.
constexpr std::size_t kChunksInFlight = 3;

// What the sort moves: sixteen bytes of the entry's key as two numbers (most
// significant first, so numbers order as the bytes do) and where the entry
// is in the run. The bytes are the first sixteen that are not the same in
// every entry of the run: the others order nothing. The rest of the entry is
// looked at only when these tie.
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

// How many items have each value of each byte of the head.
using HeadCounts = std::array<std::array<std::size_t, 256>, kHeadBytes>;

// Sorts by head, keeping the order of equal heads (LSD radix sort, one byte
// a pass, the least significant first; a pass where every item has the same
// byte is skipped). Only the `head_bytes` first bytes of the head are used;
// `counts` holds how many items have each value of each of them.
void sort_by_head(std::vector<SortItem>& items, std::vector<SortItem>& scratch,
                  std::size_t head_bytes, HeadCounts& counts) {
  const std::size_t n = items.size();
  scratch.resize(n);
  SortItem* from = items.data();
  SortItem* to = scratch.data();
  // Byte b of the head: byte (7 - b % 8) of high (b < 8) or of low.
  for (std::size_t b = head_bytes; b-- > 0;) {
    auto& count = counts[b];
    if (std::find(count.begin(), count.end(), n) != count.end()) continue;
    const auto shift = static_cast<unsigned>(8 * (7 - b % 8));
    if (b < 8) radix_pass<&SortItem::high>(from, to, n, shift, count);
    else radix_pass<&SortItem::low>(from, to, n, shift, count);
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

// Eight bytes as a number, the first the most significant.
std::uint64_t big_endian64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (std::size_t j = 0; j < 8; ++j) v = (v << 8) | p[j];
  return v;
}

// A number of the first bytes of an entry, most significant first.
std::uint64_t big_endian(const std::uint8_t* p, std::size_t n) {
  if (n == 8) return big_endian64(p);
  std::uint64_t v = 0;
  for (std::size_t j = 0; j < n; ++j) v = (v << 8) | p[j];
  return v << (8 * (8 - n));
}

// Hands `n` entries, in order and contiguous, to the sink a batch at a time.
void hand_on(const EntrySink& sink, const std::uint8_t* entries, std::size_t n, std::size_t esize) {
  for (std::size_t done = 0; done < n;) {
    const std::size_t batch = std::min(kOutEntries, n - done);
    sink(entries + done * esize, batch);
    done += batch;
  }
}

// The entries of one run, filled in record order, then sorted.
class Run {
 public:
  // Everything a run takes is taken here, on the caller's thread: a thread
  // that fills and sorts it allocates nothing large of its own.
  Run(std::size_t key_width, std::size_t capacity)
      : width_(key_width), esize_(key_width + 4), capacity_(capacity),
        entries_(capacity * (key_width + 4)), out_(kOutEntries * (key_width + 4)) {
    items_.reserve(capacity);
    scratch_.reserve(capacity);
  }
  bool full() const { return count_ == capacity_; }
  bool empty() const { return count_ == 0; }
  std::size_t count() const { return count_; }
  std::size_t entry_size() const { return esize_; }
  const std::uint8_t* data() const { return entries_.data(); }
  // The run's memory, free while the run is empty: what a merge reads into.
  std::span<std::uint8_t> room() { return entries_; }
  std::span<std::uint8_t> out_room() { return out_; }
  // Room for the next entry; its key is the caller's to fill.
  std::uint8_t* add(std::uint32_t recno) {
    std::uint8_t* e = entries_.data() + count_++ * esize_;
    e[width_] = static_cast<std::uint8_t>(recno >> 24);
    e[width_ + 1] = static_cast<std::uint8_t>(recno >> 16);
    e[width_ + 2] = static_cast<std::uint8_t>(recno >> 8);
    e[width_ + 3] = static_cast<std::uint8_t>(recno);
    return e;
  }
  // Hands the entries on in ascending order and empties the run. With
  // `in_order`, they were added in ascending order already.
  void sorted(const EntrySink& sink, bool in_order) {
    if (in_order) {
      hand_on(sink, entries_.data(), count_, esize_);
      count_ = 0;
      return;
    }
    const std::size_t n = count();
    const std::vector<std::size_t> varying = varying_key_bytes();
    const std::size_t head = std::min(varying.size(), kHeadBytes);
    items_.resize(n);
    counts_.fill({});
    std::array<std::uint8_t, kHeadBytes> gathered{};
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* e = entries_.data() + i * esize_;
      for (std::size_t b = 0; b < head; ++b) {
        gathered[b] = e[varying[b]];
        ++counts_[b][gathered[b]];
      }
      items_[i] = {big_endian64(gathered.data()), big_endian64(gathered.data() + 8),
                   static_cast<std::uint32_t>(i)};
    }
    // Items start in record order and the radix sort keeps it among equal
    // heads. Where the head holds every byte that differs, equal heads are
    // equal keys, already in record order; else runs of equal heads still
    // need the rest of their entries.
    sort_by_head(items_, scratch_, head, counts_);
    if (varying.size() > kHeadBytes) {
      const auto entry = [&](const SortItem& item) { return entries_.data() + item.at * esize_; };
      for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && items_[j].high == items_[i].high && items_[j].low == items_[i].low) ++j;
        if (j - i > 1) {
          std::sort(items_.begin() + static_cast<std::ptrdiff_t>(i),
                    items_.begin() + static_cast<std::ptrdiff_t>(j),
                    [&](const SortItem& a, const SortItem& b) {
                      return std::memcmp(entry(a), entry(b), esize_) < 0;
                    });
        }
        i = j;
      }
    }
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
  // The positions of the key bytes that are not the same in every entry.
  std::vector<std::size_t> varying_key_bytes() const {
    std::vector<std::uint8_t> differs(width_, 0);
    const std::uint8_t* first = entries_.data();
    for (std::size_t i = 1; i < count_; ++i) {
      const std::uint8_t* e = entries_.data() + i * esize_;
      for (std::size_t b = 0; b < width_; ++b) differs[b] |= static_cast<std::uint8_t>(e[b] ^ first[b]);
    }
    std::vector<std::size_t> positions;
    for (std::size_t b = 0; b < width_; ++b)
      if (differs[b] != 0) positions.push_back(b);
    return positions;
  }

  std::size_t width_;
  std::size_t esize_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::vector<std::uint8_t> entries_;  // capacity_ entries
  std::vector<SortItem> items_, scratch_;
  HeadCounts counts_{};
  std::vector<std::uint8_t> out_;
};

// A sorted run in a scratch file, read back a buffer at a time.
struct SpilledRun {
  std::uint64_t offset = 0;  // of its first entry in the scratch file
  std::uint64_t count = 0;   // entries in it
  std::uint64_t next = 0;    // entries taken
  std::span<std::uint8_t> buffer;     // its share of the memory the merge reads into
  std::size_t in_buffer = 0, at = 0;  // entries in the buffer, and the next one
};

// Merges the runs, reading each into its share of `room` (at least one
// entry for each run), handing the entries on through `out` (a whole number
// of entries).
void merge(File& scratch, std::vector<SpilledRun>& runs, std::size_t esize, std::span<std::uint8_t> room,
           std::span<std::uint8_t> out, const EntrySink& sink) {
  const std::size_t k = runs.size();
  const std::size_t per_buffer =
      std::max<std::size_t>(1, std::min(kMergeBuffer, room.size() / std::max<std::size_t>(k, 1)) / esize);
  std::vector<std::uint8_t> own;
  if (per_buffer * esize * k > room.size()) {
    own.resize(per_buffer * esize * k);
    room = own;
  }
  for (std::size_t r = 0; r < k; ++r) runs[r].buffer = room.subspan(r * per_buffer * esize, per_buffer * esize);
  const std::size_t out_entries = out.size() / esize;
  // Each run's next entry, and its first 16 bytes as two numbers: most
  // comparisons end there (names that begin alike differ soon after).
  std::vector<const std::uint8_t*> head(k, nullptr);
  std::vector<std::uint64_t> first(k, 0), second(k, 0);
  const std::size_t first_bytes = std::min<std::size_t>(esize, 8);
  const std::size_t second_bytes = esize > 8 ? std::min<std::size_t>(esize - 8, 8) : 0;
  const auto take = [&](std::size_t r) {
    SpilledRun& run = runs[r];
    if (run.at == run.in_buffer) {
      if (run.next == run.count) {
        head[r] = nullptr;
        return;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per_buffer, run.count - run.next));
      const std::span<std::uint8_t> into = run.buffer.first(n * esize);
      if (scratch.read_at(run.offset + run.next * esize, into) != into.size())
        throw FileError("read of a sort run", "", EIO);
      run.next += n;
      run.in_buffer = n;
      run.at = 0;
    }
    head[r] = run.buffer.data() + run.at * esize;
    first[r] = big_endian(head[r], first_bytes);
    second[r] = second_bytes ? big_endian(head[r] + 8, second_bytes) : 0;
  };
  // a's entry before b's; a run that is done comes last.
  const auto before = [&](std::size_t a, std::size_t b) {
    if (head[b] == nullptr) return head[a] != nullptr;
    if (head[a] == nullptr) return false;
    if (first[a] != first[b]) return first[a] < first[b];
    if (second[a] != second[b]) return second[a] < second[b];
    return esize > 16 && std::memcmp(head[a] + 16, head[b] + 16, esize - 16) < 0;
  };
  // A tournament: tree[i] is the winner (the run with the smaller entry) of
  // its two children; the leaves are the runs.
  std::size_t leaves = 1;
  while (leaves < k) leaves *= 2;
  std::vector<std::size_t> tree(2 * leaves, k);  // k: no run
  head.push_back(nullptr);                       // the slot of "no run"
  first.push_back(0);
  second.push_back(0);
  for (std::size_t r = 0; r < k; ++r) {
    if (runs[r].count > 0) take(r);
    tree[leaves + r] = r;
  }
  const auto winner = [&](std::size_t a, std::size_t b) { return before(b, a) ? b : a; };
  for (std::size_t i = leaves - 1; i >= 1; --i) tree[i] = winner(tree[2 * i], tree[2 * i + 1]);
  std::size_t filled = 0;
  while (head[tree[1]] != nullptr) {
    const std::size_t r = tree[1];
    std::memcpy(out.data() + filled * esize, head[r], esize);
    if (++filled == out_entries) {
      sink(out.data(), out_entries);
      filled = 0;
    }
    ++runs[r].at;
    take(r);
    for (std::size_t i = (leaves + r) / 2; i >= 1; i /= 2) tree[i] = winner(tree[2 * i], tree[2 * i + 1]);
  }
  if (filled > 0) sink(out.data(), filled);
}

// Runs spilled in ascending order one after the other: the scratch file
// read through into `room` (at least one entry), a roomful at a time.
void concatenate(File& scratch, std::uint64_t entries, std::size_t esize, std::span<std::uint8_t> room,
                 const EntrySink& sink) {
  const std::size_t per_buffer = std::max<std::size_t>(1, room.size() / esize);
  for (std::uint64_t done = 0; done < entries;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per_buffer, entries - done));
    const std::span<std::uint8_t> into = room.first(n * esize);
    if (scratch.read_at(done * esize, into) != into.size())
      throw FileError("read of a sort run", "", EIO);
    hand_on(sink, into.data(), n, esize);
    done += n;
  }
}

// The entries of one index as the records come, in runs; then all of them
// in order. Records that come with their keys in ascending order (a table
// appended in the order of the key, as the disk numbers are) are not
// sorted at all.
class Builder {
 public:
  Builder(const DbfTable& table, const IndexBuild& build, std::size_t capacity,
          std::unique_ptr<File> scratch)
      : table_(table), build_(build), run_(build.key_width, capacity), scratch_(std::move(scratch)),
        last_(build.key_width) {}

  // The entries of records first..first+n-1, whose bytes are at `records`.
  void add(const std::uint8_t* records, std::uint32_t n, std::uint32_t first) {
    const std::uint32_t rl = table_.record_length();
    const std::size_t width = build_.key_width;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (run_.full()) spill();
      std::uint8_t* e = run_.add(first + i);
      make_key(table_, build_.key_parts, records + std::size_t{i} * rl, e);
      if (in_order_) {
        const std::uint8_t* previous = run_.count() > 1 ? e - run_.entry_size() : have_last_ ? last_.data() : nullptr;
        if (previous != nullptr && std::memcmp(previous, e, width) > 0) in_order_ = false;
      }
    }
  }

  // Hands every entry on, in order.
  void finish() {
    if (spilled_.empty()) {
      run_.sorted(build_.sink, in_order_);
      return;
    }
    if (!run_.empty()) spill();
    // The run is empty now: its memory is what the runs are read back into.
    if (in_order_)
      concatenate(*scratch_, spilled_to_ / run_.entry_size(), run_.entry_size(), run_.room(), build_.sink);
    else
      merge(*scratch_, spilled_, run_.entry_size(), run_.room(), run_.out_room(), build_.sink);
  }

 private:
  void spill() {
    if (!scratch_) throw FileError("sort run without a scratch file", "", EIO);
    const std::size_t esize = run_.entry_size();
    if (in_order_) {
      std::memcpy(last_.data(), run_.data() + (run_.count() - 1) * esize, last_.size());
      have_last_ = true;
    }
    SpilledRun r;
    r.offset = spilled_to_;
    run_.sorted(
        [&](const std::uint8_t* entries, std::size_t n) {
          scratch_->write_at(spilled_to_, {entries, n * esize});
          spilled_to_ += n * esize;
          r.count += n;
        },
        in_order_);
    spilled_.push_back(std::move(r));
  }

  const DbfTable& table_;
  const IndexBuild& build_;
  Run run_;
  std::unique_ptr<File> scratch_;  // made by the caller when the entries need more than one run
  std::vector<SpilledRun> spilled_;
  std::uint64_t spilled_to_ = 0;
  bool in_order_ = true;  // every entry so far came after the one before
  std::vector<std::uint8_t> last_;  // the key of the last entry spilled, while in order
  bool have_last_ = false;
};

// Chunks of the table read by the caller and worked on by one thread for
// each index: every chunk is read once, and freed when every thread is done
// with it.
class ChunkRing {
 public:
  ChunkRing(std::size_t workers, std::size_t chunk_bytes) : workers_(workers) {
    for (Slot& s : slots_) s.bytes.resize(chunk_bytes);
  }
  // The caller: room for chunk `seq`, once every thread is done with the
  // chunk that was there. Null when a thread failed.
  std::uint8_t* room(std::size_t seq) {
    Slot& s = slots_[seq % kChunksInFlight];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return s.left == 0 || stop_; });
    return stop_ ? nullptr : s.bytes.data();
  }
  void publish(std::size_t seq, std::uint32_t n, std::uint32_t first) {
    Slot& s = slots_[seq % kChunksInFlight];
    {
      const std::lock_guard lock(mutex_);
      s.seq = seq;
      s.n = n;
      s.first = first;
      s.left = workers_;
    }
    changed_.notify_all();
  }
  // A thread: chunk `seq` once it is there; false when the work stopped.
  bool wait_for(std::size_t seq, const std::uint8_t*& bytes, std::uint32_t& n, std::uint32_t& first) {
    Slot& s = slots_[seq % kChunksInFlight];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (s.left > 0 && s.seq == seq) || stop_; });
    if (stop_) return false;
    bytes = s.bytes.data();
    n = s.n;
    first = s.first;
    return true;
  }
  void done_with(std::size_t seq) {
    Slot& s = slots_[seq % kChunksInFlight];
    bool last = false;
    {
      const std::lock_guard lock(mutex_);
      last = --s.left == 0;
    }
    if (last) changed_.notify_all();
  }
  // Every thread and the caller give up (a failure on one side).
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

 private:
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::size_t seq = 0;
    std::uint32_t n = 0, first = 0;
    std::size_t left = 0;  // threads not done with it yet
  };
  std::size_t workers_;
  std::array<Slot, kChunksInFlight> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
};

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

struct EntryBuilds::Work {
  FileSystem* fs = nullptr;
  std::string near;
  const DbfTable* table = nullptr;
  std::span<const IndexBuild> builds;
  std::uint32_t records = 0;  // at most this many come
  // The memory of the runs, the scratch files and the threads are taken at
  // the first records, not before: a pack frees what its changes took first.
  bool started = false;
  void start();
  std::vector<std::unique_ptr<Builder>> builders;
  bool threaded = false;
  // Threaded: the chunks the threads take, and what each thread ended with.
  std::size_t per_shared = 1;  // records in a chunk
  std::size_t record_length = 1;
  std::unique_ptr<ChunkRing> ring;
  std::size_t next_seq = 0;
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> failures;
  bool finished = false;

  void work(std::size_t w) {
    try {
      writing(builds[w].name, [&] {
        for (std::size_t seq = 0;; ++seq) {
          const std::uint8_t* bytes = nullptr;
          std::uint32_t n = 0, first = 0;
          if (!ring->wait_for(seq, bytes, n, first)) return;
          if (n == 0) break;  // the end
          builders[w]->add(bytes, n, first);
          ring->done_with(seq);
        }
        builders[w]->finish();
      });
    } catch (...) {
      failures[w] = std::current_exception();
      ring->stop();
    }
  }
  // Hands chunk `seq` (n records from `first`; none: the end) to the threads.
  void publish(const std::uint8_t* bytes, std::uint32_t n, std::uint32_t first) {
    std::uint8_t* room = ring->room(next_seq);
    if (room == nullptr) rethrow();
    if (n > 0) std::memcpy(room, bytes, std::size_t{n} * record_length);
    ring->publish(next_seq++, n, first);
  }
  void join() {
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
  // The first failure of a thread, once every thread has stopped.
  void rethrow() {
    ring->stop();
    join();
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    throw FileError("index build stopped", "", EIO);
  }
};

EntryBuilds::EntryBuilds(FileSystem& fs, const std::string& near, const DbfTable& table,
                         std::span<const IndexBuild> builds, std::uint32_t records)
    : work_(std::make_unique<Work>()) {
  Work& w = *work_;
  w.fs = &fs;
  w.near = near;
  w.table = &table;
  w.builds = builds;
  w.records = records;
  for (const IndexBuild& build : builds) {
    std::size_t total = 0;
    for (const KeyPart& part : build.key_parts)
      total += static_cast<std::size_t>(table.fields()[static_cast<std::size_t>(part.field)].length);
    if (total != build.key_width) throw PlatformError(ErrorKind::Db, "index does not match table");
  }
}

void EntryBuilds::Work::start() {
  if (started) return;
  started = true;
  // The run memory, shared out so that every index's runs hold as many
  // entries; a scratch file for each index whose entries may need more than one.
  std::size_t per_entry = 0;
  for (const IndexBuild& build : builds) per_entry += build.key_width + 4 + 2 * sizeof(SortItem);
  const std::size_t capacity = std::min<std::size_t>(
      std::max<std::size_t>(4096, kRunBytes / std::max<std::size_t>(per_entry, 1)), std::max<std::uint32_t>(records, 1));
  for (const IndexBuild& build : builds) {
    std::unique_ptr<File> scratch;
    if (capacity < records) scratch = writing(build.name, [&] { return fs->temporary(near); });
    builders.push_back(std::make_unique<Builder>(*table, build, capacity, std::move(scratch)));
  }
  record_length = table->record_length();
  threaded = builds.size() > 1 && records >= kThreadedRecords;
  if (!threaded) return;
  per_shared = std::max<std::size_t>(1, kSharedChunk / record_length);
  ring = std::make_unique<ChunkRing>(builds.size(), per_shared * record_length);
  failures.resize(builds.size());
  try {
    for (std::size_t i = 0; i < builds.size(); ++i) threads.emplace_back([this, i] { work(i); });
  } catch (...) {
    ring->stop();
    join();
    throw;
  }
}

EntryBuilds::~EntryBuilds() {
  if (work_->threaded && !work_->threads.empty()) {
    work_->ring->stop();
    work_->join();
  }
}

void EntryBuilds::add(const std::uint8_t* records, std::uint32_t n, std::uint32_t first) {
  Work& w = *work_;
  w.start();
  if (!w.threaded) {
    for (std::size_t b = 0; b < w.builders.size(); ++b)
      writing(w.builds[b].name, [&] { w.builders[b]->add(records, n, first); });
    return;
  }
  for (std::uint32_t done = 0; done < n;) {
    const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(w.per_shared, n - done));
    w.publish(records + std::size_t{done} * w.record_length, take, first + done);
    done += take;
  }
}

void EntryBuilds::finish() {
  Work& w = *work_;
  w.start();
  if (w.finished) return;
  w.finished = true;
  if (!w.threaded) {
    for (std::size_t b = 0; b < w.builders.size(); ++b)
      writing(w.builds[b].name, [&] { w.builders[b]->finish(); });
    return;
  }
  w.publish(nullptr, 0, 0);
  w.join();
  for (const std::exception_ptr& failure : w.failures)
    if (failure) std::rethrow_exception(failure);
}

void build_entries(FileSystem& fs, const std::string& near, DbfTable& table,
                   std::span<const IndexBuild> builds) {
  const std::uint32_t count = table.record_count();
  if (count == 0 || builds.empty()) return;
  EntryBuilds entries(fs, near, table, builds, count);
  // Every record's entries, in record order, a large chunk of the table at a time.
  const std::uint32_t rl = table.record_length();
  const auto per_chunk = static_cast<std::uint32_t>(std::max<std::size_t>(1, kReadChunk / rl));
  std::vector<std::uint8_t> chunk(std::size_t{per_chunk} * rl);
  for (std::uint32_t first = 1; first <= count;) {
    const std::uint32_t n = std::min(per_chunk, count - first + 1);
    table.read_records(first, n, chunk.data());
    entries.add(chunk.data(), n, first);
    first += n;
  }
  entries.finish();
}

void build_entries(FileSystem& fs, const std::string& near, DbfTable& table,
                   const std::vector<KeyPart>& key_parts, std::size_t key_width,
                   const EntrySink& sink) {
  const IndexBuild build{near, key_parts, key_width, sink};
  build_entries(fs, near, table, {&build, 1});
}

}  // namespace tbx::detail
