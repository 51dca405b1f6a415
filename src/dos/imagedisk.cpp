// ImageDisk files rebuilt into flat images (layout in imagedisk.h). The file
// is untrusted: every count is checked against what is left of it, and a
// record that makes no sense ends the reading there (the tracks after it are
// then missing, their sectors lost).
#include "dos/imagedisk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/fat_boot.h"
#include "dos/fat_format.h"
#include "platform/bytes.h"

namespace tbx::dos {
namespace {

constexpr std::uint8_t kEndOfHeader = 0x1A;
constexpr std::uint8_t kHighestMode = 5;
constexpr std::uint8_t kCylinderMapFlag = 0x80;
constexpr std::uint8_t kHeadMapFlag = 0x40;
constexpr std::uint8_t kHeadMask = 0x3F;
constexpr std::uint8_t kHighestSizeCode = 6;  // 8192 bytes
constexpr std::uint8_t kSizeTable = 0xFF;
constexpr std::uint8_t kUnavailable = 0x00;
constexpr std::uint8_t kHighestRecord = 0x08;
constexpr std::uint8_t kFirstErrorRecord = 0x05;
// The header and comment of a file are at most this long.
constexpr std::size_t kMaxHeader = 64 * 1024;

// One sector as the file records it.
struct Sector {
  unsigned cylinder, head, number;  // its ID
  std::uint32_t size;
  bool readable;
  std::uint64_t data;     // offset of its data in the file, when not filled
  bool filled;            // every byte `fill`
  std::uint8_t fill;
};

// Reads the file front to back, bounded by its size.
class Cursor {
 public:
  explicit Cursor(const ImageBytes& f) : f_(f) {}
  std::uint64_t at() const { return at_; }
  bool bytes(std::size_t n, std::vector<std::uint8_t>& out) {
    if (n > f_.size() - at_) return false;
    out.resize(n);
    if (f_.read_exact(at_, out) != 0) return false;
    at_ += n;
    return true;
  }
  bool skip(std::uint64_t n) {
    if (n > f_.size() - at_) return false;
    at_ += n;
    return true;
  }
  bool done() const { return at_ >= f_.size(); }

 private:
  const ImageBytes& f_;
  std::uint64_t at_ = 0;
};

// Every sector the file records, in file order, as far as it can be read.
std::vector<Sector> read_tracks(const ImageBytes& file, bool& header_found) {
  std::vector<Sector> out;
  Cursor c(file);
  std::vector<std::uint8_t> b;
  // The header and comment, up to 1A.
  header_found = false;
  while (!c.done() && c.at() < kMaxHeader) {
    if (!c.bytes(1, b)) return out;
    if (b[0] == kEndOfHeader) {
      header_found = true;
      break;
    }
  }
  if (!header_found) return out;
  std::vector<std::uint8_t> numbers, cylinders, heads, sizes;
  while (!c.done()) {
    if (!c.bytes(5, b)) break;
    const std::uint8_t mode = b[0], cylinder = b[1], head = b[2], count = b[3], code = b[4];
    if (mode > kHighestMode || (code > kHighestSizeCode && code != kSizeTable)) break;
    if (!c.bytes(count, numbers)) break;
    cylinders.assign(count, cylinder);
    heads.assign(count, static_cast<std::uint8_t>(head & kHeadMask));
    if ((head & kCylinderMapFlag) && !c.bytes(count, cylinders)) break;
    if ((head & kHeadMapFlag) && !c.bytes(count, heads)) break;
    std::vector<std::uint32_t> size(count, 128u << (code == kSizeTable ? 0 : code));
    if (code == kSizeTable) {
      if (!c.bytes(std::size_t{count} * 2, sizes)) break;
      for (std::size_t i = 0; i < count; ++i)
        size[i] = le16(&sizes[2 * i]);
    }
    bool whole = true;
    for (std::size_t i = 0; i < count && whole; ++i) {
      if (!c.bytes(1, b) || b[0] > kHighestRecord) {
        whole = false;
        break;
      }
      const std::uint8_t record = b[0];
      Sector s{cylinders[i], heads[i], numbers[i], size[i], false, 0, false, 0};
      if (record != kUnavailable) {
        // Odd records carry the data, even ones one byte that fills it.
        s.filled = (record % 2) == 0;
        s.readable = record < kFirstErrorRecord;
        s.data = c.at();
        if (s.filled) {
          if (!c.bytes(1, b)) whole = false;
          else s.fill = b[0];
        } else if (!c.skip(s.size)) {
          whole = false;
        }
        if (!whole) break;
      }
      out.push_back(s);
    }
    if (!whole) break;
  }
  return out;
}

}  // namespace

OpenedImage rebuild_imagedisk(const ImageBytes& file) {
  bool header = false;
  const std::vector<Sector> sectors = read_tracks(file, header);
  if (!header) return {nullptr, "it is an ImageDisk file without the end of its header"};
  if (sectors.empty()) return {nullptr, "it is an ImageDisk file without tracks"};

  // The flat image's sector size: that of the first track's sectors.
  const std::uint32_t size = sectors.front().size;
  if (size < fat::kMinSectorSize)
    return {nullptr, "it is an ImageDisk file of " + std::to_string(size) +
                         "-byte sectors, which DOS does not use"};
  unsigned cylinders = 0, heads = 0, per_track = 0;
  for (const Sector& s : sectors) {
    if (s.size != size || s.number == 0) continue;
    cylinders = std::max(cylinders, s.cylinder + 1);
    heads = std::max(heads, s.head + 1);
    per_track = std::max(per_track, s.number);
  }
  // The boot sector's own geometry decides where the record's sectors go,
  // when it can be read and is sane.
  for (const Sector& s : sectors) {
    if (s.cylinder != 0 || s.head != 0 || s.number != 1 || !s.readable || s.filled ||
        s.size != size)
      continue;
    std::vector<std::uint8_t> boot(size);
    if (file.read_exact(s.data, boot) != 0) break;
    const unsigned spt = le16(&boot[fat::kSectorsPerTrack]), h = le16(&boot[fat::kHeads]);
    if (fat::parse_boot(boot.data(), 0, ~std::uint64_t{0}) && spt >= per_track && spt <= 255 &&
        h >= heads && h <= 2) {
      per_track = spt;
      heads = h;
    }
    break;
  }
  if (cylinders == 0 || heads == 0 || per_track == 0)
    return {nullptr, "it is an ImageDisk file without sectors DOS can number"};

  const std::uint64_t total = std::uint64_t{cylinders} * heads * per_track;
  const int fd = private_image_file(total * size);
  if (fd < 0) return {nullptr, std::string("its image cannot be rebuilt: ") + std::strerror(errno)};
  auto fail = [&](int e) {
    ::close(fd);
    return OpenedImage{nullptr, std::string("its image cannot be rebuilt: ") + std::strerror(e)};
  };
  if (::ftruncate(fd, static_cast<off_t>(total * size)) != 0) return fail(errno);

  std::vector<bool> good(static_cast<std::size_t>(total), false);
  std::vector<std::uint8_t> data(size);
  for (const Sector& s : sectors) {
    if (!s.readable || s.size != size || s.number == 0 || s.number > per_track ||
        s.head >= heads || s.cylinder >= cylinders)
      continue;
    const std::uint64_t lba = (std::uint64_t{s.cylinder} * heads + s.head) * per_track + s.number - 1;
    if (good[static_cast<std::size_t>(lba)]) continue;  // a sector recorded twice: the first
    if (s.filled) {
      std::fill(data.begin(), data.end(), s.fill);
    } else if (file.read_exact(s.data, data) != 0) {
      continue;
    }
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t w = ::pwrite(fd, data.data() + done, data.size() - done,
                                 static_cast<off_t>(lba * size + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(w < 0 ? errno : EIO);
      done += static_cast<std::size_t>(w);
    }
    good[static_cast<std::size_t>(lba)] = true;
  }

  // Every sector without good data is lost, neighbours in one range.
  std::vector<ByteSpan> lost;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (good[static_cast<std::size_t>(i)]) continue;
    if (!lost.empty() && lost.back().end == i * size)
      lost.back().end += size;
    else
      lost.push_back({i * size, (i + 1) * size});
  }
  return {std::make_shared<const ImageBytes>(fd, total * size, std::move(lost)), {}};
}

}  // namespace tbx::dos
