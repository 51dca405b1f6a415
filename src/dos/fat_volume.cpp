// A FAT file system in a disk image file or on a block device, as the medium
// of a drive.
//
// Nothing is remembered between calls: each one opens the path again, reads
// the boot sector and as much of the FAT and the directories as it needs, and
// closes it, so another image copied over the path or another diskette in the
// drive is simply what the next call finds. Every number read from the medium
// is checked before it is used as an offset or a count; a medium that
// contradicts itself fails the call (a read gives 21, a write 5) and is never
// written.
//
// Before any write the whole tree is checked (every chain in range, ending,
// not shared, long enough for its file; the FAT copies equal), and the writes
// then go in the order that keeps the file system whole at every step:
// file data into clusters the FAT still calls free, then the chain into every
// FAT copy, then the directory entry, then the freeing of what was replaced.
// Each step is synced before the next begins. A write that stops half-way
// leaves at worst clusters allocated to no file (which no reader ever sees),
// FAT copies one step apart (both whole; checkers take the first), or a
// label's boot-sector copy one step behind its directory entry. What is done
// is decided by the directory entry's write: once it is on the medium the
// call succeeds, whatever the tidying after it meets.
//
// Long-name parts are never read for a name. They go only with the short
// entry they belong to (deleting or renaming a file removes its long name,
// which would no longer match); every other one is left as it is.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "dos/dos_names.h"
#include "dos/fat_format.h"
#include "dos/host_paths.h"
#include "dos/volume.h"

namespace tbx::dos {
namespace {

namespace f = fat;

// The FAT is read whole for a call; a volume whose FAT is larger than this is
// not one this layer handles (a 64 MB FAT maps some 16 million clusters).
constexpr std::uint64_t kMaxFatBytes = 64ull << 20;
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;

// The call's DOS error code, thrown from deep inside it.
struct CallFailure {
  int code;
};
// The file system contradicts itself: reads fail, writes are refused.
struct Damaged {};

enum class Purpose {
  Read,   // to read: writability is not asked
  Probe,  // the drive's state: could it be written?
  Write,  // to write: keeps the medium open for writing
};

bool gone(int e) {
  return e == ENOENT || e == ENOTDIR || e == ENOMEDIUM || e == ENXIO || e == ENODEV;
}

[[noreturn]] void medium_changed() { throw FileError("the medium in the drive changed", "", EIO); }

// ---- Dates -------------------------------------------------------------------

std::int64_t from_dos_time(std::uint16_t date, std::uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  const int month = (date >> 5) & 15, day = date & 31;
  tm.tm_mon = month >= 1 && month <= 12 ? month - 1 : 0;
  tm.tm_mday = day >= 1 ? day : 1;
  tm.tm_hour = std::min(time >> 11, 23);
  tm.tm_min = std::min((time >> 5) & 63, 59);
  tm.tm_sec = std::min((time & 31) * 2, 59);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

void to_dos_time(std::int64_t when, std::uint16_t& date, std::uint16_t& time) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    date = (1 << 5) | 1;  // 1 January 1980, the first day DOS can date
    time = 0;
    return;
  }
  if (tm.tm_year > 80 + 127) {
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// ---- Names -------------------------------------------------------------------

// An 11-byte short name as it is compared: upper case, a leading E5 as E5.
using Key = std::array<std::uint8_t, f::kNameSize>;

Key key_of(const std::uint8_t* entry) {
  Key k;
  std::copy(entry, entry + f::kNameSize, k.begin());
  if (k[0] == f::kLeadingE5) k[0] = f::kDeleted;
  for (auto& b : k) b = dos_upper(b);
  return k;
}

std::optional<Key> key_for(std::string_view name) {
  Key k;
  k.fill(' ');
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  std::copy(base.begin(), base.end(), k.begin());
  std::copy(ext.begin(), ext.end(), k.begin() + 8);
  return k;
}

// The key as it is stored: a leading E5 would read as "deleted".
Key stored(Key k) {
  if (k[0] == f::kDeleted) k[0] = f::kLeadingE5;
  return k;
}

std::string name_of(const Key& k) {
  auto trimmed = [&](std::size_t from, std::size_t n) {
    std::string s(k.begin() + static_cast<std::ptrdiff_t>(from),
                  k.begin() + static_cast<std::ptrdiff_t>(from + n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  const std::string base = trimmed(0, 8), ext = trimmed(8, 3);
  std::string name = ext.empty() ? base : base + "." + ext;
  return is_83_name(name) ? name : std::string();
}

std::uint8_t long_name_checksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < f::kNameSize; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// ---- Directory entries -----------------------------------------------------------

enum class Kind { End, Deleted, LongName, Label, Dot, Directory, File };

Kind kind_of(const std::uint8_t* e) {
  if (e[0] == f::kEndOfDirectory) return Kind::End;
  if (e[0] == f::kDeleted) return Kind::Deleted;
  const std::uint8_t attributes = e[f::kAttributes];
  if ((attributes & f::kLongNameMask) == f::kLongName) return Kind::LongName;
  if (attributes & f::kVolumeLabel) return Kind::Label;
  if (std::memcmp(e, ".          ", f::kNameSize) == 0 ||
      std::memcmp(e, "..         ", f::kNameSize) == 0)
    return Kind::Dot;
  return attributes & f::kDirectory ? Kind::Directory : Kind::File;
}

// What the program sees: files and directories with a DOS name, neither
// hidden nor system.
bool visible(const std::uint8_t* e) {
  const Kind k = kind_of(e);
  return (k == Kind::File || k == Kind::Directory) &&
         (e[f::kAttributes] & (f::kHidden | f::kSystem)) == 0 && !name_of(key_of(e)).empty();
}

// ---- Geometry ----------------------------------------------------------------------

struct Geometry {
  std::uint64_t base = 0;  // byte offset of the boot sector in the image
  std::uint32_t sector = 0;
  std::uint32_t cluster = 0;  // bytes
  std::uint32_t reserved = 0, fat_count = 0, fat_sectors = 0, root_entries = 0;
  std::uint64_t total_sectors = 0;
  std::uint32_t clusters = 0;  // data clusters, numbered 2 .. clusters + 1
  int bits = 0;                // 12, 16 or 32
  std::uint32_t root_cluster = 0, info_sector = 0, backup_boot = 0;  // FAT32; 0 = none
  bool mirrored = true;
  std::uint32_t active_fat = 0;
  std::size_t label_offset = 0;  // in the boot sector; 0 = no label there

  std::uint64_t fat_bytes() const { return std::uint64_t{fat_sectors} * sector; }
  std::uint64_t fat_offset(std::uint32_t k) const {
    return base + (std::uint64_t{reserved} + std::uint64_t{k} * fat_sectors) * sector;
  }
  std::uint64_t root_offset() const { return fat_offset(fat_count); }
  std::uint64_t root_bytes() const { return std::uint64_t{root_entries} * f::kEntrySize; }
  std::uint64_t data_offset() const {
    return root_offset() + (root_bytes() + sector - 1) / sector * sector;
  }
  bool valid_cluster(std::uint32_t c) const { return c >= f::kFirstCluster && c - 2 < clusters; }
  std::uint64_t cluster_offset(std::uint32_t c) const {
    return data_offset() + std::uint64_t{c - 2} * cluster;
  }
  std::uint64_t sector_offset(std::uint32_t s) const { return base + std::uint64_t{s} * sector; }
};

bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The volume whose boot sector is `b` (512 bytes at least), at `base` in an
// image of which `available` bytes belong to it; nullopt when `b` is not the
// boot sector of a whole FAT volume.
std::optional<Geometry> parse_boot(const std::uint8_t* b, std::uint64_t base,
                                   std::uint64_t available) {
  if (b[f::kJump] != f::kJumpShort && b[f::kJump] != f::kJumpNear) return std::nullopt;
  Geometry g;
  g.base = base;
  g.sector = f::get16(b + f::kBytesPerSector);
  const std::uint32_t per_cluster = b[f::kSectorsPerCluster];
  if (!power_of_two(g.sector) || g.sector < f::kMinSectorSize || g.sector > f::kMaxSectorSize)
    return std::nullopt;
  if (!power_of_two(per_cluster)) return std::nullopt;
  g.cluster = g.sector * per_cluster;
  if (g.cluster > f::kMaxClusterBytes) return std::nullopt;
  g.reserved = f::get16(b + f::kReservedSectors);
  g.fat_count = b[f::kFatCount];
  g.root_entries = f::get16(b + f::kRootEntries);
  const std::uint16_t total16 = f::get16(b + f::kTotalSectors16);
  g.total_sectors = total16 != 0 ? total16 : f::get32(b + f::kTotalSectors32);
  const std::uint8_t media = b[f::kMedia];
  if (g.reserved == 0 || g.fat_count == 0 || g.total_sectors == 0) return std::nullopt;
  if (media != f::kMediaOldest && media < f::kMediaLowest) return std::nullopt;

  const std::uint16_t fat16 = f::get16(b + f::kFatSectors16);
  const bool fat32_layout = fat16 == 0;
  g.fat_sectors = fat32_layout ? f::get32(b + f::kFatSectors32) : fat16;
  if (g.fat_sectors == 0) return std::nullopt;
  if (fat32_layout != (g.root_entries == 0)) return std::nullopt;

  const std::uint64_t meta = g.reserved + std::uint64_t{g.fat_count} * g.fat_sectors +
                             (g.root_bytes() + g.sector - 1) / g.sector;
  if (meta >= g.total_sectors) return std::nullopt;
  const std::uint64_t clusters = (g.total_sectors - meta) / per_cluster;
  if (clusters == 0) return std::nullopt;
  if (fat32_layout) {
    if (clusters > f::kMaxClusters32) return std::nullopt;
    g.bits = 32;
  } else if (clusters <= f::kMaxClusters12) {
    g.bits = 12;
  } else if (clusters <= f::kMaxClusters16) {
    g.bits = 16;
  } else {
    return std::nullopt;
  }
  g.clusters = static_cast<std::uint32_t>(clusters);
  // The FAT must have an entry for every cluster.
  if ((std::uint64_t{g.clusters} + 2) * static_cast<std::uint64_t>(g.bits) > g.fat_bytes() * 8)
    return std::nullopt;

  if (g.bits == 32) {
    g.root_cluster = f::get32(b + f::kRootCluster32) & f::kFat32Mask;
    if (!g.valid_cluster(g.root_cluster)) return std::nullopt;
    auto sector_field = [&](std::size_t at) -> std::optional<std::uint32_t> {
      const std::uint16_t s = f::get16(b + at);
      if (s == 0 || s == f::kNoSector) return 0;
      if (s >= g.reserved) return std::nullopt;
      return s;
    };
    const auto info = sector_field(f::kInfoSector32), backup = sector_field(f::kBackupBoot32);
    if (!info || !backup) return std::nullopt;
    g.info_sector = *info;
    g.backup_boot = *backup;
    const std::uint16_t flags = f::get16(b + f::kExtFlags32);
    g.mirrored = (flags & f::kNoMirroring) == 0;
    g.active_fat = g.mirrored ? 0 : flags & f::kActiveFatMask;
    if (g.active_fat >= g.fat_count) return std::nullopt;
    if (b[f::kExtSignature32] == f::kExtSignatureWithLabel) g.label_offset = f::kLabel32;
  } else if (b[f::kExtSignature16] == f::kExtSignatureWithLabel) {
    g.label_offset = f::kLabel16;
  }
  // A truncated image is not a whole diskette.
  if (g.total_sectors * g.sector > available) return std::nullopt;
  return g;
}

// ---- The host's view of the medium -------------------------------------------------

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() >= limit) break;
  }
  ::close(fd);
  return out;
}

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_octal(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    out.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  }
  return out;
}

bool same_inode(const std::string& path, const struct stat& st) {
  struct stat other {};
  return ::stat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

bool same_device(const std::string& path, const struct stat& st) {
  struct stat other {};
  return ::stat(path.c_str(), &other) == 0 && S_ISBLK(other.st_mode) && other.st_rdev == st.st_rdev;
}

std::string device_number(dev_t d) {
  return std::to_string(::major(d)) + ":" + std::to_string(::minor(d));
}

// True when the host has the medium in use: mounted (the device, one of its
// partitions, or the image through some source), claimed by another driver,
// or attached to a loop device. Writing it then would go behind the host's
// back: its caches would not see our changes, nor we its.
bool host_holds(const std::string& path, const struct stat& st, const HostMounts& host) {
  const bool device = S_ISBLK(st.st_mode);
  std::string our_node;  // the device's directory in sysfs
  if (device) {
    // The kernel's own answer: an exclusive open fails while the device is
    // mounted or held by another driver.
    const int fd = ::open(path.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) return true;
    if (fd >= 0) ::close(fd);
    our_node = real_path(host.sys_dev_block + "/" + device_number(st.st_rdev)).value_or("");
    if (!our_node.empty()) {
      if (DIR* d = ::opendir((our_node + "/holders").c_str())) {
        bool held = false;
        while (const dirent* e = ::readdir(d))
          if (e->d_name[0] != '.') held = true;
        ::closedir(d);
        if (held) return true;
      }
    }
  }

  if (auto text = read_small_file(host.mountinfo, 16u << 20)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      // id parent MAJOR:MINOR root mountpoint options [optional...] - type source options
      const auto fields = split_blanks(line);
      if (fields.size() < 3) continue;
      std::size_t dash = 6;
      while (dash < fields.size() && fields[dash] != "-") ++dash;
      const std::string source = dash + 2 < fields.size() ? unescape_octal(fields[dash + 2]) : "";
      if (device) {
        if (fields[2] == device_number(st.st_rdev)) return true;
        if (!source.empty() && source.front() == '/' && same_device(source, st)) return true;
        if (!our_node.empty()) {
          const auto theirs = real_path(host.sys_dev_block + "/" + std::string(fields[2]));
          // One of our partitions, or the whole disk ours is a partition of.
          if (theirs && (inside(our_node, *theirs) || inside(*theirs, our_node))) return true;
        }
      } else if (!source.empty() && source.front() == '/' && same_inode(source, st)) {
        return true;
      }
    }
  }

  if (DIR* d = ::opendir(host.sys_block.c_str())) {
    bool attached = false;
    while (const dirent* e = ::readdir(d)) {
      if (std::strncmp(e->d_name, "loop", 4) != 0) continue;
      auto backing = read_small_file(host.sys_block + "/" + e->d_name + "/loop/backing_file", 8192);
      if (!backing) continue;
      while (!backing->empty() && backing->back() == '\n') backing->pop_back();
      constexpr std::string_view kDeleted = " (deleted)";
      if (backing->ends_with(kDeleted)) backing->resize(backing->size() - kDeleted.size());
      if (backing->empty()) continue;
      if (device ? same_device(*backing, st) : same_inode(*backing, st)) {
        attached = true;
        break;
      }
    }
    ::closedir(d);
    if (attached) return true;
  }
  return false;
}

// ---- The medium during one call ------------------------------------------------------

class Medium;

class FatTable {
 public:
  FatTable(const Geometry& g, std::vector<std::uint8_t> bytes)
      : g_(&g), bytes_(std::move(bytes)), lo_(bytes_.size()), hi_(0) {}

  std::uint32_t get(std::uint32_t n) const {
    if (!g_->valid_cluster(n)) return end_mark();
    switch (g_->bits) {
      case 12: {
        const std::uint16_t w = f::get16(&bytes_[n + n / 2]);
        return n & 1 ? w >> 4 : w & 0x0FFFu;
      }
      case 16: return f::get16(&bytes_[std::size_t{n} * 2]);
      default: return f::get32(&bytes_[std::size_t{n} * 4]) & f::kFat32Mask;
    }
  }

  void set(std::uint32_t n, std::uint32_t v) {
    if (!g_->valid_cluster(n)) return;
    std::size_t at = 0, width = 0;
    switch (g_->bits) {
      case 12: {
        at = n + n / 2;
        width = 2;
        std::uint16_t w = f::get16(&bytes_[at]);
        w = n & 1 ? static_cast<std::uint16_t>((w & 0x000F) | ((v & 0x0FFF) << 4))
                  : static_cast<std::uint16_t>((w & 0xF000) | (v & 0x0FFF));
        f::put16(&bytes_[at], w);
        break;
      }
      case 16:
        at = std::size_t{n} * 2;
        width = 2;
        f::put16(&bytes_[at], static_cast<std::uint16_t>(v));
        break;
      default: {
        at = std::size_t{n} * 4;
        width = 4;
        const std::uint32_t kept = f::get32(&bytes_[at]) & ~f::kFat32Mask;
        f::put32(&bytes_[at], kept | (v & f::kFat32Mask));
      }
    }
    lo_ = std::min(lo_, at);
    hi_ = std::max(hi_, at + width);
  }

  std::uint32_t end_mark() const {
    return g_->bits == 12 ? 0x0FFF : g_->bits == 16 ? 0xFFFF : f::kFat32Mask;
  }
  bool is_end(std::uint32_t v) const {
    return v >= (g_->bits == 12 ? 0x0FF8u : g_->bits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
  }

  // The clusters of the chain from `first`. A chain that leaves the data
  // area, meets a free, reserved or bad entry, or is longer than the volume
  // (a loop) is damage.
  std::vector<std::uint32_t> chain(std::uint32_t first) const {
    std::vector<std::uint32_t> out;
    std::uint32_t c = first;
    for (;;) {
      if (!g_->valid_cluster(c) || out.size() >= g_->clusters) throw Damaged{};
      out.push_back(c);
      const std::uint32_t next = get(c);
      if (is_end(next)) return out;
      c = next;
    }
  }

  std::uint32_t count_free() const {
    std::uint32_t n = 0;
    for (std::uint32_t c = 2; c - 2 < g_->clusters; ++c)
      if (get(c) == f::kFree) ++n;
    return n;
  }

  std::optional<std::uint32_t> find_free(std::uint32_t from) const {
    if (!g_->valid_cluster(from)) from = f::kFirstCluster;
    for (std::uint32_t c = from; c - 2 < g_->clusters; ++c)
      if (get(c) == f::kFree) return c;
    for (std::uint32_t c = f::kFirstCluster; c < from; ++c)
      if (get(c) == f::kFree) return c;
    return std::nullopt;
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool dirty() const { return lo_ < hi_; }
  // Writes what changed into every FAT copy that is kept up to date.
  void flush(Medium& m);

 private:
  const Geometry* g_;
  std::vector<std::uint8_t> bytes_;
  std::size_t lo_, hi_;  // the changed bytes
};

struct Directory {
  std::uint32_t first = 0;           // 0: the root
  std::vector<std::uint32_t> chain;  // empty for the fixed root of FAT12/16
  std::vector<std::uint8_t> bytes;   // its entries, 32 bytes each
  const Geometry* g = nullptr;

  std::size_t count() const { return bytes.size() / f::kEntrySize; }
  std::uint8_t* at(std::size_t i) { return bytes.data() + i * f::kEntrySize; }
  const std::uint8_t* at(std::size_t i) const { return bytes.data() + i * f::kEntrySize; }
  std::uint64_t offset(std::size_t i) const {
    const std::uint64_t pos = std::uint64_t{i} * f::kEntrySize;
    if (chain.empty()) return g->root_offset() + pos;
    return g->cluster_offset(chain[pos / g->cluster]) + pos % g->cluster;
  }
};

class Medium {
 public:
  Medium(std::string path, bool read_only, FileSystem& fs, HostMounts host)
      : path_(std::move(path)), read_only_(read_only), fs_(fs), host_(std::move(host)) {}
  ~Medium() {
    if (fd_ >= 0) ::close(fd_);
  }
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  MediumState open(Purpose purpose) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0)
      return gone(errno) ? MediumState::NotReady : MediumState::Failed;
    device_ = S_ISBLK(st.st_mode);
    if (!device_ && !S_ISREG(st.st_mode)) return MediumState::Failed;
    // A diskette drive checks for a diskette only when opened without O_NONBLOCK.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (device_ ? 0 : O_NONBLOCK));
    if (fd_ < 0) return gone(errno) ? MediumState::NotReady : MediumState::Failed;
    if (::fstat(fd_, &st_) != 0 || S_ISBLK(st_.st_mode) != device_ ||
        (!device_ && !S_ISREG(st_.st_mode)))
      return MediumState::Failed;
    if (device_) {
      std::uint64_t bytes = 0;
      if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0)
        return gone(errno) ? MediumState::NotReady : MediumState::Failed;
      size_ = bytes;
      // A drive without a medium may still open, and then holds nothing.
      if (size_ == 0) return MediumState::NotReady;
    } else {
      size_ = static_cast<std::uint64_t>(st_.st_size);
    }

    std::array<std::uint8_t, f::kMinSectorSize> head{};
    if (MediumState s = read_head(0, head); s != MediumState::Ready) return s;
    std::optional<Geometry> g = parse_boot(head.data(), 0, size_);
    if (!g) {
      MediumState s = MediumState::Ready;
      g = from_partition_table(head, s);
      if (s != MediumState::Ready) return s;
    }
    if (!g) return MediumState::NotDos;
    if (g->fat_bytes() > kMaxFatBytes) return MediumState::Failed;
    g_ = *g;
    boot_.resize(g_.sector);
    const ssize_t n = read_some(g_.base, boot_);
    if (n < 0) return gone(static_cast<int>(-n)) ? MediumState::NotReady : MediumState::Failed;
    if (static_cast<std::size_t>(n) < boot_.size()) return MediumState::NotDos;
    if (purpose == Purpose::Read) return MediumState::Ready;

    if (read_only_) return MediumState::WriteProtected;
    // No write permission at all is the write-protect tab of an image file
    // (root, who may write anyway, is held to it too).
    if (!device_ && (st_.st_mode & 0222) == 0) return MediumState::WriteProtected;
    if (host_holds(path_, st_, host_)) return MediumState::WriteProtected;
    try {
      writer_ = fs_.open(path_, OpenMode::ReadWrite);
    } catch (const FileError& e) {
      return gone(e.errno_value) ? MediumState::NotReady : MediumState::WriteProtected;
    }
    // What was opened for writing must be what was read.
    if (!same_inode(path_, st_)) return MediumState::NotReady;
    if (device_) {
      int ro = 0;
      if (::ioctl(fd_, BLKROGET, &ro) == 0 && ro != 0) return MediumState::WriteProtected;
    }
    if (purpose == Purpose::Probe) {
      // A drive may take the diskette's write-protect notch into account only
      // when it writes: the first sector goes back as it was read.
      if (device_) {
        try {
          writer_->write_at(0, head);
          writer_->sync();
        } catch (const FileError& e) {
          return gone(e.errno_value) ? MediumState::NotReady : MediumState::WriteProtected;
        }
      }
      writer_.reset();
    }
    return MediumState::Ready;
  }

  const Geometry& geometry() const { return g_; }
  const std::vector<std::uint8_t>& boot() const { return boot_; }
  bool device() const { return device_; }

  // Exactly `data.size()` bytes at `offset`, or the call fails as "not ready".
  void read(std::uint64_t offset, std::span<std::uint8_t> data) const {
    const ssize_t n = read_some(offset, data);
    if (n < 0 || static_cast<std::size_t>(n) != data.size()) throw CallFailure{21};
  }

  void write(std::uint64_t offset, std::span<const std::uint8_t> data) {
    writer_->write_at(offset, data);
  }
  void sync() { writer_->sync(); }

  FatTable& fat() {
    if (!fat_) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(g_.fat_bytes()));
      read(g_.fat_offset(g_.active_fat), bytes);
      fat_.emplace(g_, std::move(bytes));
    }
    return *fat_;
  }

  Directory load_dir(std::uint32_t first) {
    Directory d;
    d.first = first;
    d.g = &g_;
    if (first == 0 && g_.bits != 32) {
      d.bytes.resize(static_cast<std::size_t>(g_.root_bytes()));
      read(g_.root_offset(), d.bytes);
      return d;
    }
    d.chain = fat().chain(first == 0 ? g_.root_cluster : first);
    if (d.chain.size() * g_.cluster / f::kEntrySize > f::kMaxDirectoryEntries) throw Damaged{};
    d.bytes.resize(d.chain.size() * g_.cluster);
    read_clusters(d.chain, d.bytes);
    return d;
  }

  // Reads whole clusters, one read for each run of neighbours.
  void read_clusters(const std::vector<std::uint32_t>& chain, std::span<std::uint8_t> out) {
    std::size_t i = 0;
    while (i < chain.size()) {
      std::size_t j = i + 1;
      while (j < chain.size() && chain[j] == chain[j - 1] + 1) ++j;
      read(g_.cluster_offset(chain[i]), out.subspan(i * g_.cluster, (j - i) * g_.cluster));
      i = j;
    }
  }

  // The information sector of FAT32, when it is one.
  std::optional<std::uint64_t> info_offset() const {
    if (g_.bits != 32 || g_.info_sector == 0) return std::nullopt;
    std::array<std::uint8_t, f::kMinSectorSize> s{};
    const std::uint64_t at = g_.sector_offset(g_.info_sector);
    if (read_some(at, s) != static_cast<ssize_t>(s.size())) return std::nullopt;
    if (f::get32(&s[f::kInfoLead]) != f::kInfoLeadMagic ||
        f::get32(&s[f::kInfoStruct]) != f::kInfoStructMagic ||
        f::get32(&s[f::kInfoTrail]) != f::kInfoTrailMagic)
      return std::nullopt;
    return at;
  }

  // Still the same medium as when it was opened (same file, same boot
  // sector)? The FAT is read again at next use.
  bool reload() {
    if (!same_inode(path_, st_)) return false;
    if (!same_boot()) return false;
    fat_.reset();
    return true;
  }

  bool same_boot() const {
    std::vector<std::uint8_t> now(boot_.size());
    return read_some(g_.base, now) == static_cast<ssize_t>(now.size()) && now == boot_;
  }

  // The modification time of the image file as the kernel has it.
  std::int64_t file_mtime() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  std::uint64_t file_size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  int release_fd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  ssize_t read_some(std::uint64_t offset, std::span<std::uint8_t> data) const {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n =
          ::pread(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

  MediumState read_head(std::uint64_t offset, std::span<std::uint8_t> out) const {
    const ssize_t n = read_some(offset, out);
    if (n < 0) return gone(static_cast<int>(-n)) ? MediumState::NotReady : MediumState::Failed;
    return static_cast<std::size_t>(n) < out.size() ? MediumState::NotDos : MediumState::Ready;
  }

  // A hard-disk image: the first FAT partition of its partition table.
  std::optional<Geometry> from_partition_table(const std::array<std::uint8_t, 512>& mbr,
                                               MediumState& state) const {
    if (mbr[f::kBootSignature] != f::kSignature0 || mbr[f::kBootSignature + 1] != f::kSignature1)
      return std::nullopt;
    for (std::size_t i = 0; i < f::kPartitionCount; ++i) {
      const std::uint8_t* p = &mbr[f::kPartitionTable + i * f::kPartitionEntrySize];
      if (p[f::kPartitionStatus] != 0 && p[f::kPartitionStatus] != f::kPartitionActive)
        return std::nullopt;  // not a partition table
    }
    for (std::size_t i = 0; i < f::kPartitionCount; ++i) {
      const std::uint8_t* p = &mbr[f::kPartitionTable + i * f::kPartitionEntrySize];
      const std::uint8_t type = p[f::kPartitionType];
      if (std::find(std::begin(f::kFatPartitionTypes), std::end(f::kFatPartitionTypes), type) ==
          std::end(f::kFatPartitionTypes))
        continue;
      const std::uint64_t start = std::uint64_t{f::get32(p + f::kPartitionStart)} * 512;
      const std::uint64_t length = std::uint64_t{f::get32(p + f::kPartitionSectors)} * 512;
      if (start == 0 || start >= size_) continue;
      std::array<std::uint8_t, f::kMinSectorSize> boot{};
      state = read_head(start, boot);
      if (state == MediumState::NotDos) state = MediumState::Ready;
      if (state != MediumState::Ready) return std::nullopt;
      if (auto g = parse_boot(boot.data(), start, std::min(size_ - start, length))) return g;
    }
    return std::nullopt;
  }

  std::string path_;
  bool read_only_;
  FileSystem& fs_;
  HostMounts host_;
  int fd_ = -1;
  bool device_ = false;
  struct stat st_ {};
  std::uint64_t size_ = 0;
  Geometry g_;
  std::vector<std::uint8_t> boot_;
  std::unique_ptr<File> writer_;
  std::optional<FatTable> fat_;
};

void FatTable::flush(Medium& m) {
  if (!dirty()) return;
  const auto part = std::span<const std::uint8_t>(bytes_).subspan(lo_, hi_ - lo_);
  for (std::uint32_t k = 0; k < g_->fat_count; ++k)
    if (g_->mirrored || k == g_->active_fat) m.write(g_->fat_offset(k) + lo_, part);
  lo_ = bytes_.size();
  hi_ = 0;
}

std::uint32_t first_cluster(const Geometry& g, const std::uint8_t* e) {
  std::uint32_t c = f::get16(e + f::kClusterLow);
  if (g.bits == 32) c |= std::uint32_t{f::get16(e + f::kClusterHigh)} << 16;
  return c;
}

void set_first_cluster(const Geometry& g, std::uint8_t* e, std::uint32_t c) {
  f::put16(e + f::kClusterLow, static_cast<std::uint16_t>(c));
  f::put16(e + f::kClusterHigh, g.bits == 32 ? static_cast<std::uint16_t>(c >> 16) : 0);
}

VolumeEntry entry_info(const std::uint8_t* e) {
  VolumeEntry v;
  v.name = name_of(key_of(e));
  v.directory = kind_of(e) == Kind::Directory;
  v.size = v.directory ? 0 : f::get32(e + f::kFileSize);
  v.modified = from_dos_time(f::get16(e + f::kWriteDate), f::get16(e + f::kWriteTime));
  v.read_only = (e[f::kAttributes] & f::kReadOnly) != 0;
  return v;
}

std::optional<std::size_t> find_visible(const Directory& d, const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t i = 0; i < d.count(); ++i) {
    const std::uint8_t* e = d.at(i);
    if (kind_of(e) == Kind::End) break;
    if (visible(e) && name_of(key_of(e)) == name) return i;
  }
  return std::nullopt;
}

// Any live entry of that name, seen or not: a new name must not repeat one.
std::optional<std::size_t> find_taken(const Directory& d, const Key& key) {
  for (std::size_t i = 0; i < d.count(); ++i) {
    const std::uint8_t* e = d.at(i);
    const Kind k = kind_of(e);
    if (k == Kind::End) break;
    if (k == Kind::Deleted || k == Kind::LongName) continue;
    if (key_of(e) == key) return i;
  }
  return std::nullopt;
}

// The first cluster of the directory `path[0..count)` names (0: the root).
// `trail` collects the directories on the way.
std::uint32_t walk(Medium& m, const DosPath& path, std::size_t count,
                   std::vector<std::uint32_t>* trail = nullptr) {
  std::uint32_t dir = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Directory d = m.load_dir(dir);
    const auto at = find_visible(d, path[i]);
    if (!at || kind_of(d.at(*at)) != Kind::Directory) throw CallFailure{3};
    dir = first_cluster(m.geometry(), d.at(*at));
    if (!m.geometry().valid_cluster(dir)) throw Damaged{};
    if (trail) trail->push_back(dir);
  }
  return dir;
}

// The whole tree is sound enough to be written: every chain stays in the
// data area and ends, no cluster belongs to two chains, every file has the
// clusters its size needs, and the FAT copies agree.
void verify(Medium& m) {
  const Geometry& g = m.geometry();
  FatTable& fat = m.fat();
  if (g.mirrored) {
    std::vector<std::uint8_t> copy(fat.bytes().size());
    for (std::uint32_t k = 0; k < g.fat_count; ++k) {
      if (k == g.active_fat) continue;
      m.read(g.fat_offset(k), copy);
      if (copy != fat.bytes()) throw Damaged{};
    }
  }
  std::vector<bool> used(g.clusters, false);
  auto claim = [&](const std::vector<std::uint32_t>& chain) {
    for (std::uint32_t c : chain) {
      if (used[c - 2]) throw Damaged{};
      used[c - 2] = true;
    }
  };
  std::vector<std::uint32_t> pending{0};
  if (g.bits == 32) claim(fat.chain(g.root_cluster));
  while (!pending.empty()) {
    const std::uint32_t dir = pending.back();
    pending.pop_back();
    const Directory d = m.load_dir(dir);
    for (std::size_t i = 0; i < d.count(); ++i) {
      const std::uint8_t* e = d.at(i);
      const Kind k = kind_of(e);
      if (k == Kind::End) break;
      if (k != Kind::File && k != Kind::Directory) continue;
      const std::uint32_t first = first_cluster(g, e);
      if (k == Kind::Directory) {
        if (first == 0) throw Damaged{};
        const auto chain = fat.chain(first);
        claim(chain);  // a directory met twice would be claimed twice: no cycles
        pending.push_back(first);
        continue;
      }
      const std::uint64_t size = f::get32(e + f::kFileSize);
      if (first == 0) {
        if (size != 0) throw Damaged{};
        continue;
      }
      const auto chain = fat.chain(first);
      if (std::uint64_t{chain.size()} * g.cluster < size) throw Damaged{};
      claim(chain);
    }
  }
}

// The long-name parts that belong to the short entry `i`: right before it,
// ordinals 1, 2, ... up to the part marked last, each with its checksum.
// Returns the index of the first of them (`i` when there are none).
std::size_t long_name_start(const Directory& d, std::size_t i) {
  const std::uint8_t sum = long_name_checksum(d.at(i));
  std::size_t j = i;
  for (std::uint8_t ordinal = 1; ordinal <= f::kMaxLongParts && j > 0; ++ordinal) {
    const std::uint8_t* e = d.at(j - 1);
    if (kind_of(e) != Kind::LongName || (e[f::kLongSequence] & f::kLongOrdinalMask) != ordinal ||
        e[f::kLongChecksum] != sum)
      return i;
    --j;
    if (e[f::kLongSequence] & f::kLongLastPart) return j;
  }
  return i;
}

// Writes entries lo..hi as they are in `d`, neighbours on the medium in one
// write, in directory order (so the short entry, last, goes last).
void write_entries(Medium& m, const Directory& d, std::size_t lo, std::size_t hi) {
  std::size_t i = lo;
  while (i <= hi) {
    std::size_t j = i + 1;
    while (j <= hi && d.offset(j) == d.offset(j - 1) + f::kEntrySize) ++j;
    m.write(d.offset(i), std::span<const std::uint8_t>(d.at(i), (j - i) * f::kEntrySize));
    i = j;
  }
}

struct Slot {
  std::size_t index = 0;
  bool at_end = false;  // the end-of-directory mark was there
};

// A place for a new entry: a deleted one (not right after long-name parts
// it could be taken for), else the end of the directory, else any deleted one.
std::optional<Slot> free_slot(const Directory& d) {
  std::optional<std::size_t> fallback;
  for (std::size_t i = 0; i < d.count(); ++i) {
    const Kind k = kind_of(d.at(i));
    if (k == Kind::End) return Slot{i, true};
    if (k != Kind::Deleted) continue;
    if (i == 0 || kind_of(d.at(i - 1)) != Kind::LongName) return Slot{i, false};
    if (!fallback) fallback = i;
  }
  if (fallback) return Slot{*fallback, false};
  return std::nullopt;
}

// A slot, growing a directory that lives in clusters by one zeroed cluster
// when it is full (the FAT then has changes to flush before the entry is
// written). Nullopt when the fixed root or a directory at its limit is full.
std::optional<Slot> prepare_slot(Medium& m, Directory& d) {
  if (auto s = free_slot(d)) return s;
  const Geometry& g = m.geometry();
  if (d.chain.empty() || d.count() + g.cluster / f::kEntrySize > f::kMaxDirectoryEntries)
    return std::nullopt;
  FatTable& fat = m.fat();
  const auto x = fat.find_free(f::kFirstCluster);
  if (!x) throw CallFailure{39};
  const std::vector<std::uint8_t> zeros(g.cluster, 0);
  m.write(g.cluster_offset(*x), zeros);
  m.sync();
  fat.set(d.chain.back(), *x);
  fat.set(*x, fat.end_mark());
  const std::size_t index = d.count();
  d.chain.push_back(*x);
  d.bytes.resize(d.bytes.size() + g.cluster, 0);
  return Slot{index, true};
}

// Whether a new entry fits, without taking anything yet.
bool has_room(const Directory& d, const Geometry& g) {
  return free_slot(d).has_value() ||
         (!d.chain.empty() && d.count() + g.cluster / f::kEntrySize <= f::kMaxDirectoryEntries);
}

// Puts `entry` into the slot. Taking the end mark's place: whatever follows
// must still read as the end.
void write_slot(Medium& m, Directory& d, const Slot& s, const std::uint8_t* entry) {
  if (s.at_end && s.index + 1 < d.count() && d.at(s.index + 1)[0] != f::kEndOfDirectory) {
    d.at(s.index + 1)[0] = f::kEndOfDirectory;
    m.write(d.offset(s.index + 1), std::span<const std::uint8_t>(d.at(s.index + 1), 1));
  }
  std::copy(entry, entry + f::kEntrySize, d.at(s.index));
  write_entries(m, d, s.index, s.index);
}

void stamp_written(std::uint8_t* e, std::int64_t when) {
  std::uint16_t date = 0, time = 0;
  to_dos_time(when, date, time);
  f::put16(e + f::kWriteDate, date);
  f::put16(e + f::kWriteTime, time);
  f::put16(e + f::kAccessDate, date);
}

std::array<std::uint8_t, f::kEntrySize> new_entry(const Key& key, std::uint8_t attributes,
                                                  std::int64_t now) {
  std::array<std::uint8_t, f::kEntrySize> e{};
  const Key disk = stored(key);
  std::copy(disk.begin(), disk.end(), e.begin());
  e[f::kAttributes] = attributes;
  std::uint16_t date = 0, time = 0;
  to_dos_time(now, date, time);
  f::put16(&e[f::kCreateDate], date);
  f::put16(&e[f::kCreateTime], time);
  stamp_written(e.data(), now);
  return e;
}

// FAT32 keeps a free count beside the FAT; while the FAT changes it says
// "unknown", and the true count once the change is complete.
void info_unknown(Medium& m) {
  if (auto at = m.info_offset()) {
    std::array<std::uint8_t, 4> v{};
    f::put32(v.data(), f::kInfoUnknown);
    m.write(*at + f::kInfoFree, v);
  }
}

void info_update(Medium& m) {
  if (auto at = m.info_offset()) {
    std::array<std::uint8_t, 4> v{};
    f::put32(v.data(), m.fat().count_free());
    m.write(*at + f::kInfoFree, v);
    m.sync();
  }
}

// Makes the FAT's changes durable: the free count first says "unknown".
void commit_fat(Medium& m) {
  FatTable& fat = m.fat();
  if (!fat.dirty()) return;
  info_unknown(m);
  fat.flush(m);
  m.sync();
}

int state_code(MediumState s, Purpose p) {
  switch (s) {
    case MediumState::Ready: return 0;
    case MediumState::WriteProtected: return p == Purpose::Read ? 0 : 5;
    case MediumState::NotReady:
    case MediumState::NotDos: return 21;
    case MediumState::Failed: break;
  }
  return 5;
}

// ---- A file for reading --------------------------------------------------------------

class FatFile final : public File {
 public:
  FatFile(int fd, const Geometry& g, std::vector<std::uint32_t> clusters, std::uint64_t size)
      : fd_(fd), g_(g), clusters_(std::move(clusters)), size_(size) {}
  ~FatFile() override { ::close(fd_); }
  FatFile(const FatFile&) = delete;
  FatFile& operator=(const FatFile&) = delete;

  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
    if (offset >= size_) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size_ - offset));
    std::size_t done = 0;
    while (done < n) {
      const std::uint64_t pos = offset + done;
      std::size_t k = static_cast<std::size_t>(pos / g_.cluster);
      const std::uint64_t disk = g_.cluster_offset(clusters_[k]) + pos % g_.cluster;
      std::uint64_t run = g_.cluster - pos % g_.cluster;
      while (run < n - done && k + 1 < clusters_.size() && clusters_[k + 1] == clusters_[k] + 1) {
        ++k;
        run += g_.cluster;
      }
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(run, n - done));
      std::size_t got = 0;
      while (got < len) {
        const ssize_t r =
            ::pread(fd_, data.data() + done + got, len - got, static_cast<off_t>(disk + got));
        if (r < 0 && errno == EINTR) continue;
        // The image shrank under us (another one copied over it): a read error.
        if (r <= 0) throw FileError("read from the disk image failed", "", r < 0 ? errno : EIO);
        got += static_cast<std::size_t>(r);
      }
      done += len;
    }
    return n;
  }
  void write_at(std::uint64_t, std::span<const std::uint8_t>) override {
    throw FileError("the file is open for reading only", "", EBADF);
  }
  std::uint64_t size() override { return size_; }
  void truncate(std::uint64_t) override {
    throw FileError("the file is open for reading only", "", EBADF);
  }
  void sync() override {}

 private:
  int fd_;
  Geometry g_;
  std::vector<std::uint32_t> clusters_;
  std::uint64_t size_;
};

// ---- A file being written ----------------------------------------------------------------
//
// Its data goes straight into clusters the FAT on the medium still calls
// free; the chain is known only here until commit. So nothing on the medium
// refers to it before commit, and dropping it needs no clean-up. Before each
// write the medium is checked to be the same one (boot sector, and for an
// image file that nobody else has written it since our last write).

class FatPendingWrite final : public PendingWrite {
 public:
  FatPendingWrite(std::unique_ptr<Medium> m, DosPath target)
      : m_(std::move(m)), target_(std::move(target)), data_(*this) {
    last_mtime_ = m_->file_mtime();
    last_size_ = m_->file_size();
  }

  File& file() override { return data_; }

  int commit(std::int64_t modified) override {
    if (done_) return 5;
    done_ = true;
    if (failed_) return 5;  // some data never reached the medium
    try {
      return put_in_place(modified);
    } catch (const Damaged&) {
      return 5;
    } catch (const CallFailure& e) {
      return e.code;
    } catch (const FileError& e) {
      return host_error_code(e.errno_value);
    }
  }

 private:
  class Data final : public File {
   public:
    explicit Data(FatPendingWrite& owner) : w_(owner) {}
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
      return w_.read_data(offset, data);
    }
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
      w_.guard([&] { w_.write_data(offset, data); });
    }
    std::uint64_t size() override { return w_.size_; }
    void truncate(std::uint64_t size) override {
      w_.guard([&] { w_.truncate_data(size); });
    }
    void sync() override {
      w_.guard([&] { w_.m_->sync(); });
    }

   private:
    FatPendingWrite& w_;
  };

  const Geometry& g() const { return m_->geometry(); }

  // A write that failed part-way leaves the file incomplete: it can no
  // longer be committed.
  template <class F>
  void guard(F&& body) {
    try {
      body();
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  void check_unchanged() {
    if (done_) throw FileError("the file was committed", "", EBADF);
    if (!m_->same_boot()) medium_changed();
    if (!m_->device() && (m_->file_mtime() != last_mtime_ || m_->file_size() != last_size_))
      medium_changed();
  }

  void written() {
    last_mtime_ = m_->file_mtime();
    last_size_ = m_->file_size();
  }

  std::size_t read_data(std::uint64_t offset, std::span<std::uint8_t> data) {
    if (offset >= size_) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size_ - offset));
    std::size_t done = 0;
    while (done < n) {
      const std::uint64_t pos = offset + done;
      const std::uint32_t c = clusters_[static_cast<std::size_t>(pos / g().cluster)];
      const std::size_t len = static_cast<std::size_t>(
          std::min<std::uint64_t>(g().cluster - pos % g().cluster, n - done));
      try {
        m_->read(g().cluster_offset(c) + pos % g().cluster, data.subspan(done, len));
      } catch (const CallFailure&) {
        throw FileError("read from the disk image failed", "", EIO);
      }
      done += len;
    }
    return n;
  }

  void write_data(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    if (offset > kMaxFileSize || data.size() > kMaxFileSize - offset)
      throw FileError("a FAT file holds at most 4 GB", "", EFBIG);
    check_unchanged();
    if (offset > size_) fill_zeros(size_, offset);
    const std::uint64_t end = offset + data.size();
    reserve((end + g().cluster - 1) / g().cluster);
    // The bytes of a cluster outside the written range are either data of
    // this file (left as they are) or beyond its end (never read).
    std::uint64_t pos = offset;
    std::size_t from = 0;
    while (pos < end) {
      std::size_t k = static_cast<std::size_t>(pos / g().cluster);
      const std::uint64_t disk = g().cluster_offset(clusters_[k]) + pos % g().cluster;
      std::uint64_t run = g().cluster - pos % g().cluster;
      while (run < end - pos && k + 1 < clusters_.size() && clusters_[k + 1] == clusters_[k] + 1) {
        ++k;
        run += g().cluster;
      }
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(run, end - pos));
      m_->write(disk, data.subspan(from, len));
      written();
      pos += len;
      from += len;
    }
    size_ = std::max(size_, end);
  }

  void fill_zeros(std::uint64_t from, std::uint64_t to) {
    const std::vector<std::uint8_t> zeros(64 * 1024, 0);
    while (from < to) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - from));
      write_data(from, std::span<const std::uint8_t>(zeros.data(), n));
      from += n;
    }
  }

  void truncate_data(std::uint64_t size) {
    if (size > size_) {
      fill_zeros(size_, size);
      return;
    }
    size_ = size;
    const std::size_t keep = static_cast<std::size_t>((size + g().cluster - 1) / g().cluster);
    while (clusters_.size() > keep) {
      m_->fat().set(clusters_.back(), f::kFree);
      clusters_.pop_back();
    }
  }

  // Takes free clusters for the file in the FAT held here (never written:
  // the FAT on the medium learns of them at commit).
  void reserve(std::uint64_t count) {
    FatTable& fat = m_->fat();
    while (clusters_.size() < count) {
      const auto c = fat.find_free(next_);
      if (!c) throw FileError("the diskette is full", "", ENOSPC);
      fat.set(*c, fat.end_mark());
      clusters_.push_back(*c);
      next_ = *c + 1;
    }
  }

  int put_in_place(std::int64_t modified) {
    Medium& m = *m_;
    m.sync();  // the data first
    if (!m.reload()) return 21;
    verify(m);
    FatTable& fat = m.fat();
    for (std::uint32_t c : clusters_)
      if (fat.get(c) != f::kFree) return 21;  // someone else wrote the medium meanwhile

    Directory d = m.load_dir(walk(m, target_, target_.size() - 1));
    const auto key = key_for(target_.back());
    if (!key) return 5;
    std::vector<std::uint32_t> old_chain;
    std::array<std::uint8_t, f::kEntrySize> entry{};
    const auto existing = find_taken(d, *key);
    if (existing) {
      const std::uint8_t* e = d.at(*existing);
      if (!visible(e) || kind_of(e) != Kind::File || (e[f::kAttributes] & f::kReadOnly)) return 5;
      std::copy(e, e + f::kEntrySize, entry.begin());
      if (const std::uint32_t first = first_cluster(g(), e); first != 0)
        old_chain = fat.chain(first);
    } else {
      if (!creatable_name(target_.back())) return 5;
      entry = new_entry(*key, f::kArchive, std::time(nullptr));
    }
    // The chain is set before a directory that must grow takes a cluster,
    // so that it cannot take one of ours.
    for (std::size_t i = 0; i < clusters_.size(); ++i)
      fat.set(clusters_[i], i + 1 < clusters_.size() ? clusters_[i + 1] : fat.end_mark());
    Slot slot{existing.value_or(0), false};
    if (!existing) {
      const auto s = prepare_slot(m, d);
      if (!s) return 5;  // the directory is full
      slot = *s;
    }
    commit_fat(m);

    set_first_cluster(g(), entry.data(), clusters_.empty() ? 0 : clusters_.front());
    f::put32(&entry[f::kFileSize], static_cast<std::uint32_t>(size_));
    entry[f::kAttributes] |= f::kArchive;
    stamp_written(entry.data(), modified > 0 ? modified : std::time(nullptr));
    write_slot(m, d, slot, entry.data());
    m.sync();
    // The file is in place. Freeing what it replaced can only fail by
    // leaving those clusters allocated to nothing, which is no reason to
    // call the copy failed.
    try {
      for (std::uint32_t c : old_chain) fat.set(c, f::kFree);
      commit_fat(m);
      info_update(m);
    } catch (...) {
    }
    return 0;
  }

  std::unique_ptr<Medium> m_;
  DosPath target_;
  Data data_;
  std::vector<std::uint32_t> clusters_;
  std::uint64_t size_ = 0;
  std::uint32_t next_ = f::kFirstCluster;
  std::int64_t last_mtime_ = 0;
  std::uint64_t last_size_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// ---- The volume ----------------------------------------------------------------------------

class FatVolume final : public Volume {
 public:
  FatVolume(std::string path, bool read_only, FileSystem& fs, HostMounts host)
      : path_(std::move(path)), read_only_(read_only), fs_(fs), host_(std::move(host)) {}

  MediumState state() override {
    Medium m(path_, read_only_, fs_, host_);
    return m.open(Purpose::Probe);
  }

  bool space(std::uint64_t& total, std::uint64_t& free) override {
    std::uint64_t t = 0, fr = 0;
    const int code = run(Purpose::Read, [&](Medium& m) {
      const Geometry& g = m.geometry();
      t = std::uint64_t{g.clusters} * g.cluster;
      fr = std::uint64_t{m.fat().count_free()} * g.cluster;
      return 0;
    });
    if (code != 0) return false;
    total = t;
    free = fr;
    return true;
  }

  std::optional<std::string> label() override {
    std::optional<std::string> out;
    run(Purpose::Read, [&](Medium& m) {
      const Directory root = m.load_dir(0);
      for (std::size_t i = 0; i < root.count(); ++i) {
        const std::uint8_t* e = root.at(i);
        const Kind k = kind_of(e);
        if (k == Kind::End) break;
        if (k != Kind::Label) continue;
        std::string text(reinterpret_cast<const char*>(e), f::kNameSize);
        if (text[0] == static_cast<char>(f::kLeadingE5)) text[0] = static_cast<char>(f::kDeleted);
        text = text.substr(0, text.find('\0'));
        for (char& c : text)
          if (static_cast<unsigned char>(c) < 0x20) c = '_';
        if (!text.empty() && text.front() != ' ') out = text;
        break;
      }
      return 0;
    });
    return out;
  }

  bool set_label(const std::optional<std::string>& text) override {
    Key key;
    key.fill(' ');
    if (text) {
      // What a label may hold and every checker accepts: ASCII name bytes
      // and inner blanks, in upper case.
      if (text->empty() || text->size() > f::kLabelSize || text->front() == ' ') return false;
      for (std::size_t i = 0; i < text->size(); ++i) {
        const std::uint8_t b = dos_upper(static_cast<std::uint8_t>((*text)[i]));
        if (b != ' ' && (b >= 0x80 || !dos_name_byte(b))) return false;
        key[i] = b;
      }
    }
    const Key* replacement = text ? &key : nullptr;
    return run(Purpose::Write, [&](Medium& m) { return write_label(m, replacement); }) == 0;
  }

  int list(const DosPath& dir, std::vector<VolumeEntry>& out) override {
    std::vector<VolumeEntry> entries;
    const int code = run(Purpose::Read, [&](Medium& m) {
      const Directory d = m.load_dir(walk(m, dir, dir.size()));
      for (std::size_t i = 0; i < d.count(); ++i) {
        const std::uint8_t* e = d.at(i);
        if (kind_of(e) == Kind::End) break;
        if (visible(e)) entries.push_back(entry_info(e));
      }
      return 0;
    });
    if (code == 0) out = std::move(entries);
    return code;
  }

  int find(const DosPath& path, VolumeEntry& out) override {
    VolumeEntry found;
    const int code = run(Purpose::Read, [&](Medium& m) {
      if (path.empty()) {
        found = VolumeEntry{"", true, 0, 0, false};
        return 0;
      }
      const Directory d = m.load_dir(walk(m, path, path.size() - 1));
      const auto at = find_visible(d, path.back());
      if (!at) return 2;
      found = entry_info(d.at(*at));
      return 0;
    });
    if (code == 0) out = std::move(found);
    return code;
  }

  std::unique_ptr<File> open_read(const DosPath& path) override {
    if (path.empty()) return nullptr;
    std::unique_ptr<File> out;
    run(Purpose::Read, [&](Medium& m) {
      const Directory d = m.load_dir(walk(m, path, path.size() - 1));
      const auto at = find_visible(d, path.back());
      if (!at || kind_of(d.at(*at)) != Kind::File) return 2;
      const std::uint8_t* e = d.at(*at);
      const Geometry& g = m.geometry();
      const std::uint64_t size = f::get32(e + f::kFileSize);
      std::vector<std::uint32_t> clusters;
      if (size > 0) {
        clusters = m.fat().chain(first_cluster(g, e));
        const std::uint64_t needed = (size + g.cluster - 1) / g.cluster;
        if (clusters.size() < needed) throw Damaged{};
        clusters.resize(static_cast<std::size_t>(needed));
      }
      out = std::make_unique<FatFile>(m.release_fd(), g, std::move(clusters), size);
      return 0;
    });
    return out;
  }

  int remove_file(const DosPath& path) override {
    return run(Purpose::Write, [&](Medium& m) {
      if (path.empty()) return 5;
      Directory d = m.load_dir(walk(m, path, path.size() - 1));
      const auto at = find_visible(d, path.back());
      if (!at) return 2;
      std::uint8_t* e = d.at(*at);
      if (kind_of(e) != Kind::File || (e[f::kAttributes] & f::kReadOnly)) return 5;
      const std::uint32_t first = first_cluster(m.geometry(), e);
      const auto chain = first == 0 ? std::vector<std::uint32_t>{} : m.fat().chain(first);
      // The entry (with its long name) goes first, then its clusters.
      const std::size_t lo = long_name_start(d, *at);
      for (std::size_t i = lo; i <= *at; ++i) d.at(i)[0] = f::kDeleted;
      write_entries(m, d, lo, *at);
      m.sync();
      // Deleted; a failure from here on leaves its clusters lost, no more.
      try {
        for (std::uint32_t c : chain) m.fat().set(c, f::kFree);
        commit_fat(m);
        info_update(m);
      } catch (...) {
      }
      return 0;
    });
  }

  int rename(const DosPath& from, const DosPath& to) override {
    return run(Purpose::Write, [&](Medium& m) {
      if (from.empty()) return 5;
      const Geometry& g = m.geometry();
      Directory a = m.load_dir(walk(m, from, from.size() - 1));
      const auto at = find_visible(a, from.back());
      if (!at) return 2;
      if (to.empty() || !creatable_name(to.back())) return 5;
      std::vector<std::uint32_t> trail;
      const std::uint32_t b_first = walk(m, to, to.size() - 1, &trail);
      const auto key = key_for(to.back());
      if (!key) return 5;
      const bool directory = kind_of(a.at(*at)) == Kind::Directory;
      const std::uint32_t moved = first_cluster(g, a.at(*at));
      if (directory && std::find(trail.begin(), trail.end(), moved) != trail.end())
        return 5;  // into itself
      const std::size_t lo = long_name_start(a, *at);

      if (b_first == a.first) {
        if (find_taken(a, *key)) return 5;
        // One write: the long name goes with the old name.
        for (std::size_t i = lo; i < *at; ++i) a.at(i)[0] = f::kDeleted;
        const Key disk = stored(*key);
        std::copy(disk.begin(), disk.end(), a.at(*at));
        write_entries(m, a, lo, *at);
        m.sync();
        return 0;
      }

      Directory b = m.load_dir(b_first);
      if (find_taken(b, *key)) return 5;
      const auto slot = prepare_slot(m, b);
      if (!slot) return 5;
      commit_fat(m);
      std::array<std::uint8_t, f::kEntrySize> entry{};
      std::copy(a.at(*at), a.at(*at) + f::kEntrySize, entry.begin());
      const Key disk = stored(*key);
      std::copy(disk.begin(), disk.end(), entry.begin());
      // The old entry goes before the new one appears: if this stops in
      // between, the clusters are lost, never shared by two entries.
      const std::vector<std::uint8_t> before(a.at(lo), a.at(*at) + f::kEntrySize);
      for (std::size_t i = lo; i <= *at; ++i) a.at(i)[0] = f::kDeleted;
      write_entries(m, a, lo, *at);
      m.sync();
      try {
        write_slot(m, b, *slot, entry.data());
        m.sync();
      } catch (...) {
        try {
          std::copy(before.begin(), before.end(), a.at(lo));
          write_entries(m, a, lo, *at);
          m.sync();
        } catch (...) {
        }
        throw;
      }
      // Moved. The rest keeps the file system tidy but decides nothing.
      try {
        if (directory) {
          // Its ".." names the new parent (0 for the root, on FAT32 too).
          Directory moved_dir = m.load_dir(moved);
          if (moved_dir.count() > 1 && kind_of(moved_dir.at(1)) == Kind::Dot) {
            set_first_cluster(g, moved_dir.at(1), b_first);
            write_entries(m, moved_dir, 1, 1);
            m.sync();
          }
        }
        info_update(m);
      } catch (...) {
      }
      return 0;
    });
  }

  int begin_write(const DosPath& target, std::unique_ptr<PendingWrite>& out) override {
    if (target.empty()) return 5;
    auto m = std::make_unique<Medium>(path_, read_only_, fs_, host_);
    const int code = run_on(*m, Purpose::Write, [&](Medium& medium) {
      const Directory d = medium.load_dir(walk(medium, target, target.size() - 1));
      const auto key = key_for(target.back());
      if (!key) return 5;
      if (const auto at = find_taken(d, *key)) {
        const std::uint8_t* e = d.at(*at);
        if (!visible(e) || kind_of(e) != Kind::File || (e[f::kAttributes] & f::kReadOnly)) return 5;
      } else if (!creatable_name(target.back()) || !has_room(d, medium.geometry())) {
        return 5;  // no data is written for a file that could not be entered
      }
      return 0;
    });
    if (code != 0) return code;
    out = std::make_unique<FatPendingWrite>(std::move(m), target);
    return 0;
  }

 private:
  // Replaces the label with `key`, or removes it (nullptr).
  static int write_label(Medium& m, const Key* key) {
    const Geometry& g = m.geometry();
    Directory root = m.load_dir(0);
    std::vector<std::size_t> labels;
    for (std::size_t i = 0; i < root.count(); ++i) {
      const Kind k = kind_of(root.at(i));
      if (k == Kind::End) break;
      if (k == Kind::Label) labels.push_back(i);
    }
    const std::int64_t now = std::time(nullptr);
    if (key && !labels.empty()) {
      std::uint8_t* e = root.at(labels.front());
      std::copy(key->begin(), key->end(), e);
      stamp_written(e, now);
      write_entries(m, root, labels.front(), labels.front());
    } else if (key) {
      const auto slot = prepare_slot(m, root);
      if (!slot) return 5;  // the root directory is full
      commit_fat(m);
      const auto e = new_entry(*key, f::kVolumeLabel, now);
      write_slot(m, root, *slot, e.data());
    } else {
      for (std::size_t i : labels) {
        root.at(i)[0] = f::kDeleted;
        write_entries(m, root, i, i);
      }
    }
    m.sync();
    // The label is the directory's. The boot sector's copy (and the
    // backup of a FAT32 boot sector, when it is a true copy) follows
    // it; should that fail, the copy lags and a checker puts it right.
    try {
      if (g.label_offset != 0) {
        const std::string_view boot_text =
            key ? std::string_view(reinterpret_cast<const char*>(key->data()), key->size())
                : std::string_view(f::kNoLabel, f::kLabelSize);
        const auto& boot = m.boot();
        if (std::memcmp(&boot[g.label_offset], boot_text.data(), f::kLabelSize) != 0) {
          bool backup = false;
          if (g.bits == 32 && g.backup_boot != 0) {
            std::vector<std::uint8_t> copy(boot.size());
            m.read(g.sector_offset(g.backup_boot), copy);
            backup = copy == boot;
          }
          const auto bytes =
              std::span(reinterpret_cast<const std::uint8_t*>(boot_text.data()), f::kLabelSize);
          m.write(g.base + g.label_offset, bytes);
          if (backup) m.write(g.sector_offset(g.backup_boot) + g.label_offset, bytes);
          m.sync();
        }
      }
      info_update(m);
    } catch (...) {
    }
    return 0;
  }

  template <class F>
  int run(Purpose p, F&& body) {
    Medium m(path_, read_only_, fs_, host_);
    return run_on(m, p, std::forward<F>(body));
  }

  template <class F>
  int run_on(Medium& m, Purpose p, F&& body) {
    if (const int code = state_code(m.open(p), p)) return code;
    try {
      if (p == Purpose::Write) verify(m);
      return body(m);
    } catch (const Damaged&) {
      return p == Purpose::Read ? 21 : 5;
    } catch (const CallFailure& e) {
      return e.code;
    } catch (const FileError& e) {
      return host_error_code(e.errno_value);
    }
  }

  std::string path_;
  bool read_only_;
  FileSystem& fs_;
  HostMounts host_;
};

}  // namespace

std::unique_ptr<Volume> make_fat_volume(std::string path, bool read_only, FileSystem& fs,
                                        HostMounts host) {
  return std::make_unique<FatVolume>(std::move(path), read_only, fs, std::move(host));
}

}  // namespace tbx::dos
