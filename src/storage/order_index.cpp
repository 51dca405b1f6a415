#include "storage/order_index.h"

#include <algorithm>
#include <cstring>

#include "storage/dbf_common.h"
#include "storage/index_file.h"

namespace tbx::detail {
namespace {

// Beyond this many steps a move goes by rank instead.
constexpr std::uint64_t kStepsByRank = 64;
// Entries handed to for_each's caller at a time.
constexpr std::size_t kRun = 512;

}  // namespace

OrderIndex::OrderIndex(std::size_t key_width)
    : width_(key_width), geometry_(key_width), ins_(key_width), erased_(key_width),
      scratch_(key_width + 4), change_(key_width + 4) {}

void OrderIndex::attach(std::shared_ptr<File> file, const IndexHeader& header) {
  file_ = std::move(file);
  header_ = header;
  geometry_ = file_ ? PageGeometry(width_, header.page_size) : PageGeometry(width_);
  base_count_ = file_ ? header.base_count : 0;
  levels_ = BaseLevels(geometry_, base_count_);
  last_base_ = UINT64_MAX;
  last_number_ = UINT64_MAX;
  last_page_ = nullptr;
  loaded_ = !file_ || header.base_end >= header.content_length;
  ins_.clear();
  erased_.clear();
  kept_.clear();
  where_.clear();
  whole_.reset();
  mapped_.reset();
  map_refused_ = false;
  whole_checked_.clear();
  misses_ = 0;
  ++version_;
}

void OrderIndex::ensure_loaded() {
  if (loaded_) return;
  // An entry inserted twice, or erased twice, is a damaged block.
  const bool replayed = read_change_blocks(*file_, header_, [&](std::uint8_t change, const std::uint8_t* e) {
    if (change == kChangeInsert) return erased_.erase_entry(e) || ins_.insert_unique(e);
    return ins_.erase_entry(e) || erased_.insert_unique(e);
  });
  if (!replayed || base_count_ - erased_.size() + ins_.size() != header_.entry_count) {
    ins_.clear();
    erased_.clear();
    throw IndexDamaged(this);
  }
  loaded_ = true;
  ++version_;
}

std::uint64_t OrderIndex::size() {
  ensure_loaded();
  return base_count_ - erased_.size() + ins_.size();
}

const std::uint8_t* OrderIndex::page(std::uint64_t number) {
  if (number == last_number_) return last_page_;
  const std::uint64_t pages = header_.base_end / geometry_.page_size - 1;
  if (whole_.data() == nullptr && !mapped_ && pages <= kKeptPages) {
    // A file this process only reads is mapped at once: that costs no read.
    if (!map_refused_) {
      mapped_ = MappedFile::map(*file_, geometry_.page_size, static_cast<std::size_t>(pages * geometry_.page_size));
      map_refused_ = !mapped_;
    }
    if (!mapped_ && misses_ >= kMissesBeforeWhole) {
      whole_ = MappedBlock(static_cast<std::size_t>(pages * geometry_.page_size));
      if (file_->read_at(geometry_.page_size, {whole_.data(), whole_.size()}) != whole_.size()) {
        whole_.reset();
        throw IndexDamaged(this);
      }
    }
    if (mapped_ || whole_.data() != nullptr) {
      whole_checked_.assign(static_cast<std::size_t>(pages), false);
      kept_.clear();
      where_.clear();
    }
  }
  if (mapped_ || whole_.data() != nullptr) {
    if (number >= whole_checked_.size()) throw IndexDamaged(this);
    const std::uint8_t* p = (mapped_ ? mapped_->data() : whole_.data()) + number * geometry_.page_size;
    if (!whole_checked_[number]) {
      if (!check_base_page(header_, static_cast<std::uint32_t>(number), p)) throw IndexDamaged(this);
      whole_checked_[number] = true;
    }
    // The file was cut short under the mapping: what it showed is not the index.
    if (mapped_ && mapped_->torn()) throw IndexDamaged(this);
    last_number_ = number;
    last_page_ = p;
    return p;
  }
  ++tick_;
  auto it = where_.find(static_cast<std::uint32_t>(number));
  if (it == where_.end()) {
    ++misses_;
    std::size_t at = kept_.size();
    if (at < kKeptPages) {
      kept_.emplace_back();
      kept_.back().bytes.resize(geometry_.page_size);
    } else {
      at = 0;
      for (std::size_t k = 1; k < kept_.size(); ++k)
        if (kept_[k].used < kept_[at].used) at = k;
      where_.erase(kept_[at].number);
    }
    Kept& kept = kept_[at];
    kept.number = UINT32_MAX;
    if (!read_base_page(*file_, header_, static_cast<std::uint32_t>(number), kept.bytes.data()))
      throw IndexDamaged(this);
    kept.number = static_cast<std::uint32_t>(number);
    it = where_.emplace(kept.number, at).first;
  }
  Kept& kept = kept_[it->second];
  kept.used = tick_;
  last_number_ = number;
  last_page_ = kept.bytes.data();
  return last_page_;
}

const std::uint8_t* OrderIndex::base_entry(std::uint64_t i) {
  return page(i / geometry_.per_page) + kPageHeader + (i % geometry_.per_page) * geometry_.entry_size;
}

template <class Below>
std::uint64_t OrderIndex::base_partition(Below below) {
  if (base_count_ == 0) return 0;
  const std::size_t esize = geometry_.entry_size;
  // The first entry of a page not below the target, 0..n: by binary search.
  const auto first_not_below = [&](const std::uint8_t* p) {
    std::size_t lo = 0, hi = le32(p);
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (below(p + kPageHeader + mid * esize)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  // From the top level down: each fence entry is the first of its child, so
  // the target lies in the child before the first fence not below it.
  std::uint64_t index = 0;  // of the page in its level
  for (std::size_t level = levels_.levels.size() - 1; level > 0; --level) {
    const std::size_t slot = first_not_below(page(levels_.levels[level].first_page + index));
    index = index * geometry_.per_page + (slot == 0 ? 0 : slot - 1);
  }
  return index * geometry_.per_page + first_not_below(page(index));
}

void OrderIndex::skip_erased(Pos& p) {
  const std::size_t esize = entry_size();
  const auto erased_here = [&](std::uint64_t j) {
    const KeyIndex::Pos e = erased_.advance(p.erased, j);
    return !erased_.is_end(e) && std::memcmp(erased_.key_at(e), base_entry(p.base + j), esize) == 0;
  };
  const std::uint64_t start = p.base;
  if (run_.version == erased_.version() && p.base == run_.from && run_.to > run_.from) {
    p.erased = erased_.advance(p.erased, run_.to - run_.from);
    p.base = run_.to;
  }
  if (p.base >= base_count_ || erased_.is_end(p.erased) || !erased_here(0)) return;
  // A run of erased entries (free records re-used lie together at the top of
  // an order): its length found by galloping, then halving.
  std::uint64_t good = 0, bad = 1;  // erased_here(good) holds; bad: unknown or fails
  while (p.base + bad < base_count_ && erased_here(bad)) {
    good = bad;
    bad *= 2;
  }
  bad = std::min(bad, base_count_ - p.base);
  while (bad - good > 1) {
    const std::uint64_t mid = good + (bad - good) / 2;
    if (erased_here(mid)) good = mid;
    else bad = mid;
  }
  if (p.base + good + 1 - start >= 16) run_ = {start, p.base + good + 1, erased_.version()};
  p.base += good + 1;
  p.erased = erased_.advance(p.erased, good + 1);
}
bool OrderIndex::base_is_current(const Pos& p) {
  if (p.base >= base_count_) return false;
  if (ins_.is_end(p.ins)) return true;
  return std::memcmp(base_entry(p.base), ins_.key_at(p.ins), entry_size()) < 0;
}

OrderIndex::Pos OrderIndex::at_base(std::uint64_t b, const std::uint8_t* target) {
  ensure_loaded();
  Pos p;
  p.base = b;
  p.ins = target != nullptr ? ins_.lower_bound_entry(target) : ins_.begin();
  p.erased = b >= base_count_ ? erased_.end() : erased_.lower_bound_entry(base_entry(b));
  skip_erased(p);
  return p;
}

OrderIndex::Pos OrderIndex::begin() { return at_base(0, nullptr); }

OrderIndex::Pos OrderIndex::end() {
  ensure_loaded();
  return {base_count_, ins_.end(), erased_.end()};
}

bool OrderIndex::is_end(const Pos& p) { return p.base >= base_count_ && ins_.is_end(p.ins); }

const std::uint8_t* OrderIndex::entry_at(const Pos& p) {
  if (!base_is_current(p)) return ins_.key_at(p.ins);
  last_base_ = p.base;
  return base_entry(p.base);
}

std::uint32_t OrderIndex::recno_at(const Pos& p) {
  const std::uint8_t* e = entry_at(p) + width_;
  return (std::uint32_t{e[0]} << 24) | (std::uint32_t{e[1]} << 16) | (std::uint32_t{e[2]} << 8) |
         std::uint32_t{e[3]};
}

void OrderIndex::step_forward(Pos& p) {
  if (base_is_current(p)) {
    ++p.base;
    skip_erased(p);
  } else {
    p.ins = ins_.advance(p.ins, 1);
  }
}

bool OrderIndex::step_back(Pos& p) {
  const std::size_t esize = entry_size();
  // The base entry before p that is not erased, and its erased place.
  std::uint64_t b = p.base;
  KeyIndex::Pos e = p.erased;
  bool have_base = false;
  while (b > 0) {
    --b;
    KeyIndex::Pos before = e;
    if (erased_.retreat(before, 1) && std::memcmp(erased_.key_at(before), base_entry(b), esize) == 0) {
      e = before;
      continue;
    }
    have_base = true;
    break;
  }
  KeyIndex::Pos i = p.ins;
  const bool have_ins = ins_.retreat(i, 1);
  if (!have_base && !have_ins) return false;
  if (have_base && (!have_ins || std::memcmp(base_entry(b), ins_.key_at(i), esize) > 0)) {
    p.base = b;
    p.erased = e;
  } else {
    p.ins = i;
  }
  return true;
}

OrderIndex::Pos OrderIndex::last() {
  Pos p = end();
  return step_back(p) ? p : end();
}

std::uint64_t OrderIndex::rank(const Pos& p) {
  return p.base - erased_.rank(p.erased) + ins_.rank(p.ins);
}

OrderIndex::Pos OrderIndex::select(std::uint64_t r) {
  const std::size_t esize = entry_size();
  // Entries of the merged order before base entry b.
  const auto before = [&](std::uint64_t b) {
    const std::uint8_t* e = base_entry(b);
    return b - erased_.rank(erased_.lower_bound_entry(e)) + ins_.rank(ins_.lower_bound_entry(e));
  };
  Pos p = begin();
  std::uint64_t at = 0;
  if (base_count_ > 0 && before(0) <= r) {
    std::uint64_t lo = 0, hi = base_count_ - 1;  // the last b with before(b) <= r
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo + 1) / 2;
      if (before(mid) <= r) lo = mid;
      else hi = mid - 1;
    }
    std::memcpy(scratch_.data(), base_entry(lo), esize);
    p = at_base(lo, scratch_.data());
    at = before(lo);
  }
  for (; at < r && !is_end(p); ++at) step_forward(p);
  return p;
}

OrderIndex::Pos OrderIndex::advance(Pos p, std::uint64_t n) {
  ensure_loaded();
  if (n > kStepsByRank) {
    const std::uint64_t target = rank(p) + n;
    return target >= size() ? end() : select(target);
  }
  for (; n > 0 && !is_end(p); --n) step_forward(p);
  return p;
}

bool OrderIndex::retreat(Pos& p, std::uint64_t n) {
  ensure_loaded();
  if (n == 0) return true;
  if (n > kStepsByRank) {
    const std::uint64_t r = rank(p);
    if (n > r) {
      p = begin();
      return false;
    }
    p = select(r - n);
    return true;
  }
  for (; n > 0; --n) {
    if (!step_back(p)) {
      p = begin();
      return false;
    }
  }
  return true;
}

OrderIndex::Pos OrderIndex::lower_bound_prefix(std::span<const std::uint8_t> prefix) {
  ensure_loaded();
  const std::size_t n = std::min(prefix.size(), width_);
  const std::uint64_t b =
      base_partition([&](const std::uint8_t* e) { return bytes_below(e, prefix.data(), n); });
  Pos p;
  p.base = b;
  p.ins = ins_.lower_bound_prefix({prefix.data(), n});
  p.erased = b >= base_count_ ? erased_.end() : erased_.lower_bound_entry(base_entry(b));
  skip_erased(p);
  return p;
}

void OrderIndex::make_entry(std::uint8_t* out, const std::uint8_t* key, std::uint32_t recno) const {
  std::memcpy(out, key, width_);
  out[width_] = static_cast<std::uint8_t>(recno >> 24);
  out[width_ + 1] = static_cast<std::uint8_t>(recno >> 16);
  out[width_ + 2] = static_cast<std::uint8_t>(recno >> 8);
  out[width_ + 3] = static_cast<std::uint8_t>(recno);
}

OrderIndex::Pos OrderIndex::lower_bound(const std::uint8_t* key, std::uint32_t recno) {
  ensure_loaded();
  make_entry(scratch_.data(), key, recno);
  const std::size_t esize = entry_size();
  const std::uint64_t b = base_partition(
      [&](const std::uint8_t* e) { return bytes_below(e, scratch_.data(), esize); });
  return at_base(b, scratch_.data());
}

bool OrderIndex::in_base(const std::uint8_t* entry) {
  const std::size_t esize = entry_size();
  const std::uint64_t b =
      base_partition([&](const std::uint8_t* e) { return bytes_below(e, entry, esize); });
  return b < base_count_ && std::memcmp(base_entry(b), entry, esize) == 0;
}

void OrderIndex::insert(const std::uint8_t* key, std::uint32_t recno) {
  ensure_loaded();
  make_entry(change_.data(), key, recno);
  if (!erased_.erase_entry(change_.data())) ins_.insert_entry(change_.data());
  ++version_;
}

bool OrderIndex::erase(const std::uint8_t* key, std::uint32_t recno) {
  ensure_loaded();
  const std::uint8_t* entry = change_.data();
  make_entry(change_.data(), key, recno);
  const std::size_t esize = entry_size();
  // The entry a walk stood on last is most often the one a change erases.
  const bool seen_in_base = last_base_ < base_count_ &&
                            std::memcmp(base_entry(last_base_), entry, esize) == 0;
  if (!seen_in_base) {
    if (ins_.erase_entry(entry)) {
      ++version_;
      return true;
    }
    if (!in_base(entry)) return false;
  }
  const bool extends = run_.version == erased_.version() && run_.to < base_count_ &&
                       std::memcmp(base_entry(run_.to), entry, esize) == 0;
  if (!erased_.insert_unique(entry)) return false;
  if (extends) run_ = {run_.from, run_.to + 1, erased_.version()};
  ++version_;
  return true;
}

void OrderIndex::for_each(const std::function<void(const std::uint8_t*, std::size_t)>& f) {
  ensure_loaded();
  const std::size_t esize = entry_size();
  KeyIndex::Pos ip = ins_.begin(), ep = erased_.begin();
  // The base read many pages at a time; each stretch of entries before the
  // next inserted or erased one goes on as it lies in its page.
  const std::uint64_t leaves = geometry_.pages_for(base_count_);
  constexpr std::uint64_t kPagesPerRead = 64;
  std::vector<std::uint8_t> pages;
  for (std::uint64_t number = 0; number < leaves; ++number) {
    const std::uint64_t in_read = number % kPagesPerRead;
    if (in_read == 0) {
      const std::uint64_t n = std::min(kPagesPerRead, leaves - number);
      pages.resize(static_cast<std::size_t>(n * geometry_.page_size));
      if (file_->read_at((1 + number) * geometry_.page_size, pages) != pages.size())
        throw IndexDamaged(this);
    }
    const std::uint8_t* p = pages.data() + in_read * geometry_.page_size;
    if (!check_base_page(header_, static_cast<std::uint32_t>(number), p)) throw IndexDamaged(this);
    const std::size_t n = le32(p);
    const std::uint8_t* entries = p + kPageHeader;
    for (std::size_t slot = 0; slot < n;) {
      const std::uint8_t* e = entries + slot * esize;
      while (!ins_.is_end(ip) && std::memcmp(ins_.key_at(ip), e, esize) < 0) {
        f(ins_.key_at(ip), 1);
        ip = ins_.advance(ip, 1);
      }
      if (!erased_.is_end(ep) && std::memcmp(erased_.key_at(ep), e, esize) == 0) {
        ep = erased_.advance(ep, 1);
        ++slot;
        continue;
      }
      // Up to the first entry of the page not below the next change.
      const std::uint8_t* bound = nullptr;
      if (!ins_.is_end(ip)) bound = ins_.key_at(ip);
      if (!erased_.is_end(ep) && (bound == nullptr || std::memcmp(erased_.key_at(ep), bound, esize) < 0))
        bound = erased_.key_at(ep);
      std::size_t lo = slot + 1, hi = n;
      if (bound != nullptr) {
        while (lo < hi) {
          const std::size_t mid = lo + (hi - lo) / 2;
          if (std::memcmp(entries + mid * esize, bound, esize) < 0) lo = mid + 1;
          else hi = mid;
        }
      } else {
        lo = n;
      }
      f(e, lo - slot);
      slot = lo;
    }
  }
  for (; !ins_.is_end(ip); ip = ins_.advance(ip, 1)) f(ins_.key_at(ip), 1);
}

}  // namespace tbx::detail
