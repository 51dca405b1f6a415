// The entries of a FAT in memory (layout in fat_format.h).
#include "dos/fat_chains.h"

#include <algorithm>

namespace tbx::dos::fat {

std::size_t FatTable::entry_at(std::uint32_t n) const {
  switch (g_->bits) {
    case 12: return n + n / 2;
    case 16: return std::size_t{n} * 2;
    default: return std::size_t{n} * 4;
  }
}

std::optional<std::uint32_t> FatTable::lost_sector_at(std::size_t at, std::size_t width) const {
  for (std::size_t b : {at, at + width - 1}) {
    const auto s = static_cast<std::uint32_t>(b / g_->sector);
    if (std::binary_search(lost_.begin(), lost_.end(), s)) return s;
  }
  return std::nullopt;
}

std::uint32_t FatTable::get(std::uint32_t n) const {
  if (!g_->valid_cluster(n)) return end_mark();
  if (!lost_.empty() && lost_sector_at(entry_at(n), g_->bits == 32 ? 4 : 2)) return kUnknown;
  switch (g_->bits) {
    case 12: {
      const std::uint16_t w = le16(&bytes_[n + n / 2]);
      return n & 1 ? w >> 4 : w & 0x0FFFu;
    }
    case 16: return le16(&bytes_[std::size_t{n} * 2]);
    default: return le32(&bytes_[std::size_t{n} * 4]) & kFat32Mask;
  }
}

void FatTable::set(std::uint32_t n, std::uint32_t v) {
  if (!g_->valid_cluster(n)) return;
  std::size_t at = 0, width = 0;
  switch (g_->bits) {
    case 12: {
      at = n + n / 2;
      width = 2;
      std::uint16_t w = le16(&bytes_[at]);
      w = n & 1 ? static_cast<std::uint16_t>((w & 0x000F) | ((v & 0x0FFF) << 4))
                : static_cast<std::uint16_t>((w & 0xF000) | (v & 0x0FFF));
      put_le16(&bytes_[at], w);
      break;
    }
    case 16:
      at = std::size_t{n} * 2;
      width = 2;
      put_le16(&bytes_[at], static_cast<std::uint16_t>(v));
      break;
    default: {
      at = std::size_t{n} * 4;
      width = 4;
      const std::uint32_t kept = le32(&bytes_[at]) & ~kFat32Mask;
      put_le32(&bytes_[at], kept | (v & kFat32Mask));
    }
  }
  lo_ = std::min(lo_, at);
  hi_ = std::max(hi_, at + width);
}

std::vector<std::uint32_t> FatTable::chain(std::uint32_t first) const {
  Followed f = follow(first);
  if (f.lost_fat_sector) throw Damaged{};
  return std::move(f.clusters);
}

Followed FatTable::follow(std::uint32_t first) const {
  Followed out;
  std::uint32_t c = first;
  for (;;) {
    if (!g_->valid_cluster(c) || out.clusters.size() >= g_->clusters) throw Damaged{};
    out.clusters.push_back(c);
    const std::uint32_t next = get(c);
    if (next == kUnknown) {
      out.lost_fat_sector = lost_sector_at(entry_at(c), g_->bits == 32 ? 4 : 2);
      return out;
    }
    if (is_end(next)) return out;
    c = next;
  }
}

std::uint32_t FatTable::count_free() const {
  std::uint32_t n = 0;
  for (std::uint32_t c = 2; c - 2 < g_->clusters; ++c)
    if (get(c) == kFree) ++n;
  return n;
}

std::optional<std::uint32_t> FatTable::find_free(std::uint32_t from) const {
  if (!g_->valid_cluster(from)) from = kFirstCluster;
  for (std::uint32_t c = from; c - 2 < g_->clusters; ++c)
    if (get(c) == kFree) return c;
  for (std::uint32_t c = kFirstCluster; c < from; ++c)
    if (get(c) == kFree) return c;
  return std::nullopt;
}

std::span<const std::uint8_t> FatTable::changes(std::size_t& offset) const {
  offset = lo_;
  if (!dirty()) return {};
  return std::span<const std::uint8_t>(bytes_).subspan(lo_, hi_ - lo_);
}

}  // namespace tbx::dos::fat
