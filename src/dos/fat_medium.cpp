// The medium of a FAT volume during one call, and the writes that keep its
// tree whole.
#include "dos/fat_medium.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "dos/host_paths.h"
#include "dos/wrapped_image.h"

namespace tbx::dos::fat {
namespace {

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
      constexpr std::string_view kDeletedSuffix = " (deleted)";
      if (backing->ends_with(kDeletedSuffix))
        backing->resize(backing->size() - kDeletedSuffix.size());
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

// FAT32 keeps a free count beside the FAT; while the FAT changes it says
// "unknown", and the true count once the change is complete.
void info_unknown(Medium& m) {
  if (auto at = m.info_offset()) {
    std::array<std::uint8_t, 4> v{};
    put_le32(v.data(), kInfoUnknown);
    m.write(*at + kInfoFree, v);
  }
}

}  // namespace

bool gone(int e) {
  return e == ENOENT || e == ENOTDIR || e == ENOMEDIUM || e == ENXIO || e == ENODEV;
}

[[noreturn]] void medium_changed() { throw FileError("the medium in the drive changed", "", EIO); }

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

// ---- The medium during one call ------------------------------------------------------

Medium::~Medium() {
  if (fd_ >= 0) ::close(fd_);
}

MediumState Medium::open(Purpose purpose) {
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
  const int own = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return MediumState::Failed;
  bytes_ = std::make_shared<const ImageBytes>(own, size_);
  std::array<std::uint8_t, kMinSectorSize> head{};
  bool head_read = false;  // `head` holds the medium's first sector
  if (!device_) {
    // A wrapped or recorded image: the diskette it holds, unpacked. Its
    // first bytes tell; for a plain image they are the first sector's.
    const ssize_t got = read_some(0, head);
    constexpr std::size_t kMagic = 4;
    const ImageKind kind =
        got >= static_cast<ssize_t>(kMagic)
            ? image_kind(std::span<const std::uint8_t>(head.data(), kMagic))
            : ImageKind::Plain;
    if (kind != ImageKind::Plain) {
      OpenedImage image = open_wrapped(fd_, st_, kind);
      if (!image.bytes) return refuse(MediumState::NotDos, std::move(image.problem));
      bytes_ = std::move(image.bytes);
      size_ = bytes_->size();
      wrapped_ = true;
    } else {
      head_read = got == static_cast<ssize_t>(head.size());
    }
  }

  if (MediumState s = head_read ? MediumState::Ready : read_head(0, head);
      s != MediumState::Ready) {
    if (!bytes_->damage().empty()) return refuse(MediumState::NotDos, bytes_->damage());
    return refuse(s, s == MediumState::NotDos ? "it is shorter than a boot sector"
                                              : "its first sector (the boot sector) cannot be read");
  }
  std::optional<Geometry> g = parse_boot(head.data(), 0, size_);
  if (!g) {
    MediumState s = MediumState::Ready;
    const ReadHead read_at = [this](std::uint64_t at, std::span<std::uint8_t> out) {
      return read_head(at, out);
    };
    g = from_partition_table(head, size_, read_at, s);
    if (s != MediumState::Ready)
      return refuse(s, "the boot sector of its partition cannot be read");
  }
  if (!g) return refuse(MediumState::NotDos, "its first sector is no FAT boot sector");
  if (g->fat_bytes() > kMaxFatBytes)
    return refuse(MediumState::Failed, "its allocation table is larger than 64 MB");
  g_ = *g;
  cut_short_ = g_.base + g_.total_sectors * g_.sector > size_;
  // A gzip image tells its size for sure only once unpacked to its end.
  if (cut_short_ && !bytes_->size_known()) {
    bytes_->unpack_all();
    size_ = bytes_->size();
    cut_short_ = g_.base + g_.total_sectors * g_.sector > size_;
  }
  if (!bytes_->damage().empty()) return refuse(MediumState::NotDos, bytes_->damage());
  boot_.resize(g_.sector);
  // A boot sector of the smallest size at the front is the sector just read.
  ssize_t n = 0;
  if (g_.base == 0 && g_.sector == head.size()) {
    std::copy(head.begin(), head.end(), boot_.begin());
    n = static_cast<ssize_t>(head.size());
  } else {
    n = read_some(g_.base, boot_);
  }
  if (n < 0)
    return gone(static_cast<int>(-n))
               ? MediumState::NotReady
               : refuse(MediumState::Failed, "its boot sector cannot be read");
  if (static_cast<std::size_t>(n) < boot_.size())
    return refuse(MediumState::NotDos, "it is shorter than its boot sector");
  if (purpose == Purpose::Read) return MediumState::Ready;

  // A medium that has lost part of itself is never written, nor is an image
  // that was unpacked.
  if (read_only_ || cut_short_ || wrapped_) return MediumState::WriteProtected;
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
    // A file system that contradicts itself (a circular or crossed chain,
    // FAT copies that differ, a lost sector) cannot be written safely: the
    // medium is write-protected for every write, and says so before one.
    try {
      verify(*this);
    } catch (const Damaged&) {
      return MediumState::WriteProtected;
    } catch (const CallFailure&) {
      return MediumState::WriteProtected;
    }
  }
  return MediumState::Ready;
}

void Medium::read(std::uint64_t offset, std::span<std::uint8_t> data) const {
  const ssize_t n = read_some(offset, data);
  if (n < 0 || static_cast<std::size_t>(n) != data.size()) throw CallFailure{21};
}

std::vector<std::size_t> Medium::read_where_sound(std::uint64_t offset,
                                                  std::span<std::uint8_t> data) {
  std::vector<std::size_t> lost;
  const int e = bytes_->read_exact(offset, data);
  if (e == 0) return lost;
  if (gone(e)) throw CallFailure{21};
  for (std::size_t at = 0; at < data.size(); at += g_.sector) {
    const auto part = data.subspan(at, std::min<std::size_t>(g_.sector, data.size() - at));
    const int e1 = bytes_->read_exact(offset + at, part);
    if (e1 == 0) continue;
    if (gone(e1)) throw CallFailure{21};
    std::fill(part.begin(), part.end(), std::uint8_t{0});
    lost.push_back(at);
  }
  return lost;
}

std::vector<std::uint64_t> Medium::lost_sectors(std::uint64_t offset, std::uint64_t length) {
  // Read in pieces of a bounded size: a file may be large.
  constexpr std::uint64_t kPiece = 256 * 1024;
  std::vector<std::uint64_t> lost;
  std::vector<std::uint8_t> buffer;
  for (std::uint64_t at = 0; at < length; at += kPiece) {
    buffer.resize(static_cast<std::size_t>(std::min(kPiece, length - at)));
    for (const std::size_t p : read_where_sound(offset + at, buffer))
      lost.push_back((offset + at + p) / g_.sector);
  }
  return lost;
}

FatTable& Medium::fat() {
  if (!fat_) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(g_.fat_bytes()));
    const std::uint64_t at = g_.fat_offset(g_.active_fat);
    std::vector<std::uint32_t> lost;
    for (const std::size_t p : read_where_sound(at, bytes)) {
      const auto index = static_cast<std::uint32_t>(p / g_.sector);
      // A sector that fails in the copy that counts is taken from another
      // copy, where every copy is kept up to date.
      bool found = false;
      for (std::uint32_t k = 0; g_.mirrored && k < g_.fat_count && !found; ++k) {
        if (k == g_.active_fat) continue;
        const auto part = std::span(bytes).subspan(std::size_t{index} * g_.sector, g_.sector);
        found = bytes_->read_exact(g_.fat_offset(k) + std::uint64_t{index} * g_.sector, part) == 0;
        if (!found) std::fill(part.begin(), part.end(), std::uint8_t{0});
      }
      if (!found) lost.push_back(index);
    }
    fat_.emplace(g_, std::move(bytes), std::move(lost));
  }
  return *fat_;
}

namespace {

// The entries of the sector at `from` in the directory's bytes read as
// deleted ones, so that a scan passes over them to the entries after.
void hide_lost(Directory& d, std::size_t from, std::uint32_t sector) {
  for (std::size_t at = from; at < from + sector && at < d.bytes.size(); at += kEntrySize)
    d.bytes[at] = kDeleted;
  d.lost = true;
}

}  // namespace

Directory Medium::load_dir(std::uint32_t first) {
  Directory d;
  d.first = first;
  d.g = &g_;
  if (first == 0 && g_.bits != 32) {
    d.bytes.resize(static_cast<std::size_t>(g_.root_bytes()));
    const std::uint64_t at = g_.root_offset();
    for (const std::size_t p : read_where_sound(at, d.bytes)) hide_lost(d, p, g_.sector);
    return d;
  }
  Followed f = fat().follow(first == 0 ? g_.root_cluster : first);
  d.chain = std::move(f.clusters);
  d.lost = f.lost_fat_sector.has_value();
  if (d.chain.size() * g_.cluster / kEntrySize > kMaxDirectoryEntries) throw Damaged{};
  d.bytes.resize(d.chain.size() * g_.cluster);
  // One read for each run of neighbouring clusters.
  std::size_t i = 0;
  while (i < d.chain.size()) {
    std::size_t j = i + 1;
    while (j < d.chain.size() && d.chain[j] == d.chain[j - 1] + 1) ++j;
    const auto part = std::span(d.bytes).subspan(i * g_.cluster, (j - i) * g_.cluster);
    for (const std::size_t p : read_where_sound(g_.cluster_offset(d.chain[i]), part))
      hide_lost(d, i * g_.cluster + p, g_.sector);
    i = j;
  }
  return d;
}

std::optional<std::uint64_t> Medium::info_offset() const {
  if (g_.bits != 32 || g_.info_sector == 0) return std::nullopt;
  std::array<std::uint8_t, kMinSectorSize> s{};
  const std::uint64_t at = g_.sector_offset(g_.info_sector);
  if (read_some(at, s) != static_cast<ssize_t>(s.size())) return std::nullopt;
  if (le32(&s[kInfoLead]) != kInfoLeadMagic || le32(&s[kInfoStruct]) != kInfoStructMagic ||
      le32(&s[kInfoTrail]) != kInfoTrailMagic)
    return std::nullopt;
  return at;
}

bool Medium::reload() {
  if (!same_inode(path_, st_)) return false;
  if (!same_boot()) return false;
  fat_.reset();
  return true;
}

bool Medium::same_boot() const {
  std::vector<std::uint8_t> now(boot_.size());
  return read_some(g_.base, now) == static_cast<ssize_t>(now.size()) && now == boot_;
}

std::int64_t Medium::file_mtime() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::uint64_t Medium::file_size() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

ssize_t Medium::read_some(std::uint64_t offset, std::span<std::uint8_t> data) const {
  return bytes_->read_some(offset, data);
}

MediumState Medium::read_head(std::uint64_t offset, std::span<std::uint8_t> out) const {
  const ssize_t n = read_some(offset, out);
  if (n < 0) return gone(static_cast<int>(-n)) ? MediumState::NotReady : MediumState::Failed;
  return static_cast<std::size_t>(n) < out.size() ? MediumState::NotDos : MediumState::Ready;
}

// ---- The tree on the medium ------------------------------------------------------

std::uint32_t walk(Medium& m, const DosPath& path, std::size_t count,
                   std::vector<std::uint32_t>* trail) {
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

void verify(Medium& m) {
  const Geometry& g = m.geometry();
  FatTable& fat = m.fat();
  if (m.cut_short() || !fat.whole()) throw Damaged{};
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
    if (d.lost) throw Damaged{};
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
      const std::uint64_t size = le32(e + kFileSize);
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

void write_entries(Medium& m, const Directory& d, std::size_t lo, std::size_t hi) {
  std::size_t i = lo;
  while (i <= hi) {
    std::size_t j = i + 1;
    while (j <= hi && d.offset(j) == d.offset(j - 1) + kEntrySize) ++j;
    m.write(d.offset(i), std::span<const std::uint8_t>(d.at(i), (j - i) * kEntrySize));
    i = j;
  }
}

std::optional<Slot> prepare_slot(Medium& m, Directory& d) {
  if (auto s = free_slot(d)) return s;
  const Geometry& g = m.geometry();
  if (d.chain.empty() || d.count() + g.cluster / kEntrySize > kMaxDirectoryEntries)
    return std::nullopt;
  FatTable& fat = m.fat();
  const auto x = fat.find_free(kFirstCluster);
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

void write_slot(Medium& m, Directory& d, const Slot& s, const std::uint8_t* entry) {
  if (s.at_end && s.index + 1 < d.count() && d.at(s.index + 1)[0] != kEndOfDirectory) {
    d.at(s.index + 1)[0] = kEndOfDirectory;
    m.write(d.offset(s.index + 1), std::span<const std::uint8_t>(d.at(s.index + 1), 1));
  }
  std::copy(entry, entry + kEntrySize, d.at(s.index));
  write_entries(m, d, s.index, s.index);
}

void info_update(Medium& m) {
  if (auto at = m.info_offset()) {
    std::array<std::uint8_t, 4> v{};
    put_le32(v.data(), m.fat().count_free());
    m.write(*at + kInfoFree, v);
    m.sync();
  }
}

void commit_fat(Medium& m) {
  FatTable& fat = m.fat();
  if (!fat.dirty()) return;
  info_unknown(m);
  const Geometry& g = m.geometry();
  std::size_t at = 0;
  const auto part = fat.changes(at);
  for (std::uint32_t k = 0; k < g.fat_count; ++k)
    if (g.mirrored || k == g.active_fat) m.write(g.fat_offset(k) + at, part);
  fat.mark_written();
  m.sync();
}

}  // namespace tbx::dos::fat
