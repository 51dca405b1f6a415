// The central directory of a ZIP file (layout in zip_container.h). Every
// length and offset is checked against the file before it is used.
#include "dos/zip_container.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/bytes.h"

namespace tbx::dos {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kEndSig = 0x06054B50;
constexpr std::uint32_t kZip64EndSig = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064B50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::uint64_t kEndSearch = kEndSize + 0xFFFF;
constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFF;
constexpr std::uint16_t kAllOnes16 = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A central directory larger than this is not one of a diskette's wrapping.
constexpr std::uint64_t kMaxDirectory = 64ull << 20;

bool read(const ImageBytes& f, std::uint64_t at, std::span<std::uint8_t> out) {
  if (at > f.size() || out.size() > f.size() - at) return false;
  return f.read_exact(at, out) == 0;
}

// The ZIP64 values of the fields that hold all ones, from the extra field.
void apply_zip64(std::span<const std::uint8_t> extra, ZipMember& m, bool u, bool c, bool o) {
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const std::uint16_t id = le16(&extra[at]);
    const std::size_t length = std::min<std::size_t>(le16(&extra[at + 2]), extra.size() - at - 4);
    if (id == kZip64ExtraId) {
      const std::uint8_t* p = &extra[at + 4];
      std::size_t field = 0;
      auto take = [&](bool escaped, std::uint64_t& value) {
        if (!escaped) return;
        if (length - field >= 8) value = le64(p + field);
        field = std::min(length, field + 8);
      };
      take(u, m.uncompressed);
      take(c, m.compressed);
      take(o, m.local_offset);
      return;
    }
    at += 4 + length;
  }
}

}  // namespace

bool zip_signature(const std::uint8_t* head, std::size_t size) {
  if (size < 4) return false;
  const std::uint32_t sig = le32(head);
  return sig == kLocalSig || sig == kEndSig;
}

std::optional<std::vector<ZipMember>> zip_members(const ImageBytes& file, std::string& why) {
  const std::uint64_t size = file.size();
  if (size < kEndSize) {
    why = "it is too short to be a ZIP archive";
    return std::nullopt;
  }
  // The end record: the last signature that leaves room for its comment.
  const std::uint64_t tail_at = size > kEndSearch ? size - kEndSearch : 0;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - tail_at));
  if (!read(file, tail_at, tail)) {
    why = "its end cannot be read";
    return std::nullopt;
  }
  std::optional<std::size_t> end;
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (le32(&tail[i]) == kEndSig && i + kEndSize + le16(&tail[i + 20]) <= tail.size()) {
      end = i;
      break;
    }
  }
  if (!end) {
    why = "it has no ZIP end record (a damaged or cut-short archive)";
    return std::nullopt;
  }
  const std::uint8_t* e = &tail[*end];
  std::uint64_t entries = le16(e + 10), dir_size = le32(e + 12), dir_at = le32(e + 16);
  if (entries == kAllOnes16 || dir_size == kAllOnes32 || dir_at == kAllOnes32) {
    const std::uint64_t end_at = tail_at + *end;
    std::array<std::uint8_t, kZip64LocatorSize> loc{};
    std::array<std::uint8_t, kZip64EndSize> z{};
    if (end_at >= kZip64LocatorSize && read(file, end_at - kZip64LocatorSize, loc) &&
        le32(loc.data()) == kZip64LocatorSig && read(file, le64(&loc[8]), z) &&
        le32(z.data()) == kZip64EndSig) {
      entries = le64(&z[32]);
      dir_size = le64(&z[40]);
      dir_at = le64(&z[48]);
    }
  }
  if (dir_size > kMaxDirectory || dir_at > size || dir_size > size - dir_at ||
      entries > dir_size / kCentralSize) {
    why = "its central directory lies outside the file";
    return std::nullopt;
  }
  std::vector<std::uint8_t> dir(static_cast<std::size_t>(dir_size));
  if (!read(file, dir_at, dir)) {
    why = "its central directory cannot be read";
    return std::nullopt;
  }
  std::vector<ZipMember> out;
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < entries; ++n) {
    if (dir.size() - at < kCentralSize || le32(&dir[at]) != kCentralSig) {
      why = "its central directory is damaged";
      return std::nullopt;
    }
    const std::uint8_t* h = &dir[at];
    const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    if (dir.size() - at - kCentralSize < name_len + extra_len + comment_len) {
      why = "its central directory is damaged";
      return std::nullopt;
    }
    ZipMember m;
    m.flags = le16(h + 8);
    m.method = le16(h + 10);
    m.crc = le32(h + 16);
    m.compressed = le32(h + 20);
    m.uncompressed = le32(h + 24);
    m.local_offset = le32(h + 42);
    m.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_len);
    apply_zip64(std::span<const std::uint8_t>(h + kCentralSize + name_len, extra_len), m,
                m.uncompressed == kAllOnes32, m.compressed == kAllOnes32,
                m.local_offset == kAllOnes32);
    out.push_back(std::move(m));
    at += kCentralSize + name_len + extra_len + comment_len;
  }
  return out;
}

std::optional<std::uint64_t> zip_data_offset(const ImageBytes& file, const ZipMember& member) {
  std::array<std::uint8_t, kLocalSize> h{};
  if (!read(file, member.local_offset, h) || le32(h.data()) != kLocalSig) return std::nullopt;
  const std::uint64_t data = member.local_offset + kLocalSize + le16(&h[26]) + le16(&h[28]);
  if (data > file.size() || member.compressed > file.size() - data) return std::nullopt;
  return data;
}

}  // namespace tbx::dos
