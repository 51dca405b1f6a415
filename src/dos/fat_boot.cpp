// The boot sector of a FAT volume and the partition table of a hard-disk
// image (layouts in fat_format.h).
#include "dos/fat_boot.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tbx::dos::fat {
namespace {

bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

std::optional<Geometry> parse_boot(const std::uint8_t* b, std::uint64_t base,
                                   std::uint64_t available) {
  if (b[kJump] != kJumpShort && b[kJump] != kJumpNear) return std::nullopt;
  Geometry g;
  g.base = base;
  g.sector = le16(b + kBytesPerSector);
  const std::uint32_t per_cluster = b[kSectorsPerCluster];
  if (!power_of_two(g.sector) || g.sector < kMinSectorSize || g.sector > kMaxSectorSize)
    return std::nullopt;
  if (!power_of_two(per_cluster)) return std::nullopt;
  g.cluster = g.sector * per_cluster;
  if (g.cluster > kMaxClusterBytes) return std::nullopt;
  g.reserved = le16(b + kReservedSectors);
  g.fat_count = b[kFatCount];
  g.root_entries = le16(b + kRootEntries);
  const std::uint16_t total16 = le16(b + kTotalSectors16);
  g.total_sectors = total16 != 0 ? total16 : le32(b + kTotalSectors32);
  const std::uint8_t media = b[kMedia];
  if (g.reserved == 0 || g.fat_count == 0 || g.total_sectors == 0) return std::nullopt;
  if (media != kMediaOldest && media < kMediaLowest) return std::nullopt;

  const std::uint16_t fat16 = le16(b + kFatSectors16);
  const bool fat32_layout = fat16 == 0;
  g.fat_sectors = fat32_layout ? le32(b + kFatSectors32) : fat16;
  if (g.fat_sectors == 0) return std::nullopt;
  if (fat32_layout != (g.root_entries == 0)) return std::nullopt;

  const std::uint64_t meta = g.reserved + std::uint64_t{g.fat_count} * g.fat_sectors +
                             (g.root_bytes() + g.sector - 1) / g.sector;
  if (meta >= g.total_sectors) return std::nullopt;
  const std::uint64_t clusters = (g.total_sectors - meta) / per_cluster;
  if (clusters == 0) return std::nullopt;
  if (fat32_layout) {
    if (clusters > kMaxClusters32) return std::nullopt;
    g.bits = 32;
  } else if (clusters <= kMaxClusters12) {
    g.bits = 12;
  } else if (clusters <= kMaxClusters16) {
    g.bits = 16;
  } else {
    return std::nullopt;
  }
  g.clusters = static_cast<std::uint32_t>(clusters);
  // The FAT must have an entry for every cluster.
  if ((std::uint64_t{g.clusters} + 2) * static_cast<std::uint64_t>(g.bits) > g.fat_bytes() * 8)
    return std::nullopt;

  if (g.bits == 32) {
    g.root_cluster = le32(b + kRootCluster32) & kFat32Mask;
    if (!g.valid_cluster(g.root_cluster)) return std::nullopt;
    auto sector_field = [&](std::size_t at) -> std::optional<std::uint32_t> {
      const std::uint16_t s = le16(b + at);
      if (s == 0 || s == kNoSector) return 0;
      if (s >= g.reserved) return std::nullopt;
      return s;
    };
    const auto info = sector_field(kInfoSector32), backup = sector_field(kBackupBoot32);
    if (!info || !backup) return std::nullopt;
    g.info_sector = *info;
    g.backup_boot = *backup;
    const std::uint16_t flags = le16(b + kExtFlags32);
    g.mirrored = (flags & kNoMirroring) == 0;
    g.active_fat = g.mirrored ? 0 : flags & kActiveFatMask;
    if (g.active_fat >= g.fat_count) return std::nullopt;
    if (b[kExtSignature32] == kExtSignatureWithLabel) g.label_offset = kLabel32;
  } else if (b[kExtSignature16] == kExtSignatureWithLabel) {
    g.label_offset = kLabel16;
  }
  // An image shorter than its volume is read where it holds it: the sectors
  // past its end are lost ones. It must hold the boot sector at least.
  if (available < g.sector) return std::nullopt;
  return g;
}
std::optional<Geometry> from_partition_table(std::span<const std::uint8_t, kMinSectorSize> mbr,
                                             std::uint64_t size, const ReadHead& read_head,
                                             MediumState& state) {
  state = MediumState::Ready;
  if (mbr[kBootSignature] != kSignature0 || mbr[kBootSignature + 1] != kSignature1)
    return std::nullopt;
  for (std::size_t i = 0; i < kPartitionCount; ++i) {
    const std::uint8_t* p = &mbr[kPartitionTable + i * kPartitionEntrySize];
    if (p[kPartitionStatus] != 0 && p[kPartitionStatus] != kPartitionActive)
      return std::nullopt;  // not a partition table
  }
  for (std::size_t i = 0; i < kPartitionCount; ++i) {
    const std::uint8_t* p = &mbr[kPartitionTable + i * kPartitionEntrySize];
    const std::uint8_t type = p[kPartitionType];
    if (std::find(std::begin(kFatPartitionTypes), std::end(kFatPartitionTypes), type) ==
        std::end(kFatPartitionTypes))
      continue;
    const std::uint64_t start = std::uint64_t{le32(p + kPartitionStart)} * kPartitionSectorSize;
    const std::uint64_t length = std::uint64_t{le32(p + kPartitionSectors)} * kPartitionSectorSize;
    if (start == 0 || start >= size) continue;
    std::array<std::uint8_t, kMinSectorSize> boot{};
    state = read_head(start, boot);
    if (state == MediumState::NotDos) state = MediumState::Ready;
    if (state != MediumState::Ready) return std::nullopt;
    if (auto g = parse_boot(boot.data(), start, std::min(size - start, length))) return g;
  }
  return std::nullopt;
}

}  // namespace tbx::dos::fat
