// A host folder as the medium of a drive.
//
// A removable drive's folder may vanish and come back between two calls, so
// every call finds the folder again and walks each directory on its way.
// Finding it looks its path up afresh; the canonical path is worked out again
// (realpath) unless the folder's path still names the directory it named at
// the last call and the canonical path found then names it too (a folder
// moved, with a link left at its old path, is found where it went; one whose
// path reaches it through a link that changed keeps the path found before,
// which still names it, and a link inside it then counts as inside only by
// that path). Every directory the walk enters is a canonical path inside the
// folder; a symbolic link counts only when its target is inside too,
// otherwise it is not there at all. Hidden host names (a leading ".") are not
// there either, which keeps the label file and the temporary files of
// unfinished copies out of the program's reach.
//
// A directory's names and their DOS names (the aliases depend on the names
// alone) are kept from one listing to the next lookup, so finding one name
// does not read the directory again: they are read again when the
// directory's times show a change, after an operation of ours on it, or when
// the last listing came too soon after a change to be sure of it. The entry
// found is always looked at afresh (its size, time, attributes).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <unordered_map>

#include "dos/dos_names.h"
#include "dos/host_paths.h"
#include "dos/read_ahead.h"
#include "dos/volume.h"
#include "dos/volume_serial.h"
#include "platform/errors.h"

namespace tbx::dos {
namespace {

constexpr const char* kLabelFile = ".tambrix-volume";
constexpr const char* kTempPrefix = ".tambrix-tmp-";
// More than a volume file of ours holds, so a label line and a serial line
// are always read whole.
constexpr std::size_t kVolumeFileRead = 256;

// A listing read within this time after the directory's last change may
// have missed a change made in the same tick of the file system's clock:
// coarse clocks tick every few milliseconds, and a file system that keeps
// whole seconds (FAT: two) shows it in times without nanoseconds.
constexpr std::int64_t kSettleNs = 20'000'000;
constexpr std::int64_t kSettleCoarseNs = 2'500'000'000;

struct HostEntry {
  std::string host;  // the name in its folder ("" for the root)
  std::string real;  // canonical path of what it names (a link's target)
  VolumeEntry info;
};

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

// What a directory's own inode says of its entries: any entry added, removed
// or renamed changes its change time.
struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
  bool operator==(const DirStamp&) const = default;
};

// 0, or the code of a directory that is not there (3) or cannot be read.
int dir_stamp(const std::string& dir, DirStamp& out) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 3 : host_error_code(errno);
  if (!S_ISDIR(st.st_mode)) return 3;
  out = {st.st_dev, st.st_ino, ns_of(st.st_mtim), ns_of(st.st_ctim)};
  return 0;
}

// Whether the link `name` in `dir` is shown, and what it names then.
bool shown_link(const std::string& root, const std::string& dir, const std::string& name,
                std::string& real, struct stat& st) {
  auto target = real_path(join(dir, name));
  if (!target || !inside(root, *target) || ::stat(target->c_str(), &st) != 0) return false;
  real = std::move(*target);
  return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

// Fills the entry's facts from its status; false for what DOS does not show.
// Without `attributes` the read-only attribute is not worked out (it takes a
// call of its own), for a caller that only opens the file.
bool describe(HostEntry& entry, const struct stat& st, bool attributes = true) {
  // Devices, pipes and sockets are not files to DOS (and a pipe would block).
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  entry.info.directory = S_ISDIR(st.st_mode);
  entry.info.size = 0;
  entry.info.read_only = false;
  if (!entry.info.directory) {
    entry.info.size = static_cast<std::uint64_t>(st.st_size);
    // The read-only attribute: no write permission bit (which root would
    // otherwise ignore), or the user may not write it.
    entry.info.read_only =
        (st.st_mode & 0222) == 0 ||
        (attributes && ::access(entry.real.c_str(), W_OK) != 0 && errno != EROFS);
  }
  entry.info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return true;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// `dir` (canonical when it was found) is still that directory and inside the
// folder: checked again right before a host call, after the walk.
bool still_inside(const std::string& root, const std::string& dir) {
  auto real = real_path(dir);
  return real && *real == dir && inside(root, dir);
}

// `path` names the directory (device, inode) now, and is no link itself.
bool names_directory(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev &&
         st.st_ino == ino;
}

std::uint64_t random_seed() {
  try {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

std::string temp_name() {
  static const std::uint64_t seed = random_seed();
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1) + 1;
  const std::uint64_t value =
      seed ^ (static_cast<std::uint64_t>(::getpid()) << 24) ^ (n * 0x9E3779B97F4A7C15ull);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return std::string(kTempPrefix) + text;
}

class FolderPendingWrite final : public PendingWrite {
 public:
  FolderPendingWrite(FileSystem& fs, std::string root, std::string temp, std::string target,
                     std::unique_ptr<File> file, std::function<void()> on_commit)
      : fs_(fs),
        root_(std::move(root)),
        temp_(std::move(temp)),
        target_(std::move(target)),
        file_(std::move(file)),
        on_commit_(std::move(on_commit)) {}
  ~FolderPendingWrite() override { discard(); }
  FolderPendingWrite(const FolderPendingWrite&) = delete;
  FolderPendingWrite& operator=(const FolderPendingWrite&) = delete;

  File& file() override { return *file_; }

  int commit(std::int64_t modified) override {
    if (done_) return 5;
    try {
      file_->sync();
      file_.reset();
      if (modified > 0) {
        struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(modified), 0}};
        ::utimensat(AT_FDCWD, temp_.c_str(), times, 0);  // the date is a courtesy
      }
      if (!still_inside(root_, parent_of(target_))) {
        discard();
        return 3;
      }
      fs_.replace(temp_, target_);
      done_ = true;
      if (on_commit_) on_commit_();
      return 0;
    } catch (const FileError& e) {
      discard();
      return host_error_code(e.errno_value);
    } catch (...) {
      discard();
      return 31;
    }
  }

 private:
  void discard() noexcept {
    if (done_) return;
    done_ = true;
    try {
      file_.reset();
    } catch (...) {
    }
    // The file system under test may refuse this too; the temporary file
    // must go whatever it says.
    try {
      fs_.remove(temp_);
    } catch (...) {
    }
    ::unlink(temp_.c_str());
  }

  FileSystem& fs_;
  std::string root_, temp_, target_;
  std::unique_ptr<File> file_;
  std::function<void()> on_commit_;  // the target's directory has changed
  bool done_ = false;
};

class FolderVolume final : public Volume {
 public:
  FolderVolume(std::string folder, bool read_only, FileSystem& fs)
      : folder_(std::move(folder)), read_only_(read_only), fs_(fs) {}

  MediumState state() override {
    std::string root;
    return probe(root);
  }

  bool space(std::uint64_t& total, std::uint64_t& free) override {
    std::string root;
    if (!usable(probe(root, Ask::Usable))) return false;
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) != 0) return false;
    total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
  }

  std::optional<std::string> label() override {
    std::string root;
    if (!usable(probe(root, Ask::Usable))) return std::nullopt;
    return read_volume_file(root).label;
  }

  bool set_label(const std::optional<std::string>& text) override {
    std::string root;
    if (probe(root) != MediumState::Ready) return false;
    VolumeFile file = read_volume_file(root);
    file.label = text;
    // The first label the program writes gives the folder its serial too.
    if (text && !file.serial) file.serial = new_serial();
    return write_volume_file(root, file);
  }

  std::optional<std::uint32_t> serial() override {
    std::string root;
    if (!usable(probe(root, Ask::Usable))) return std::nullopt;
    return read_volume_file(root).serial;
  }

  std::optional<std::uint32_t> give_serial() override {
    std::string root;
    const MediumState state = probe(root);
    if (!usable(state)) return std::nullopt;
    VolumeFile file = read_volume_file(root);
    if (file.serial || state != MediumState::Ready) return file.serial;
    file.serial = new_serial();
    if (!write_volume_file(root, file)) return std::nullopt;
    return file.serial;
  }

  int list(const DosPath& dir, std::vector<VolumeEntry>& out) override {
    std::string root, host_dir;
    if (int code = open_root(root)) return code;
    if (int code = walk(root, dir, dir.size(), host_dir)) return code;
    // A listing shows every entry as it is now: the directory is read again.
    changed(host_dir);
    int code = 0;
    const Listing* listing = listing_of(root, host_dir, code);
    if (listing == nullptr) return code;
    out.clear();
    for (const auto& e : listing->entries) out.push_back(e.info);
    return 0;
  }

  int find(const DosPath& path, VolumeEntry& out) override {
    std::string root;
    Located at;
    if (int code = locate(path, root, at)) return code;
    if (!at.entry) return 2;
    out = at.entry->info;
    return 0;
  }

  std::unique_ptr<File> open_read(const DosPath& path) override {
    std::string root;
    Located at;
    if (locate(path, root, at, false) != 0 || !at.entry || at.entry->info.directory) return nullptr;
    // A file of the root itself (what a diskette mostly holds): the root is
    // still the directory this call found. Elsewhere, and through a link,
    // the whole path is checked again.
    const std::string parent = parent_of(at.entry->real);
    const bool checked = parent == root && found_ && found_->path == root
                             ? names_directory(root, found_->dev, found_->ino)
                             : still_inside(root, parent);
    if (!checked) return nullptr;
    try {
      return read_ahead(fs_.open(at.entry->real, OpenMode::Read));
    } catch (const FileError&) {
      return nullptr;
    }
  }

  int remove_file(const DosPath& path) override {
    std::string root;
    Located at;
    if (int code = locate(path, root, at)) return code;
    if (!at.entry) return 2;
    if (at.entry->info.directory || at.entry->info.read_only) return 5;
    if (probe(root) != MediumState::Ready) return 5;
    if (!still_inside(root, at.dir)) return 3;
    changed(at.dir);
    try {
      // A link goes, not its target.
      return fs_.remove(join(at.dir, at.entry->host)) ? 0 : 2;
    } catch (const FileError& e) {
      return e.errno_value == ENOENT ? 2 : 5;
    }
  }

  int rename(const DosPath& from, const DosPath& to) override {
    std::string root;
    Located a, b;
    if (int code = locate(from, root, a)) return code;
    if (!a.entry) return 2;
    if (a.entry->host.empty() || to.empty() || !creatable_name(to.back())) return 5;
    if (int code = locate(to, root, b)) return code == 2 ? 3 : code;
    if (b.entry) return 5;
    if (probe(root) != MediumState::Ready) return 5;
    if (!still_inside(root, a.dir) || !still_inside(root, b.dir)) return 3;
    const std::string old_path = join(a.dir, a.entry->host);
    const std::string new_path = join(b.dir, host_name_for(to.back()));
    changed(a.dir);
    changed(b.dir);
    if (a.entry->info.directory) changed_below(a.entry->real);
    // RENAME_NOREPLACE: a name that appears meanwhile is never replaced.
    if (::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0)
      return 0;
    int e = errno;
    if ((e == EINVAL || e == ENOSYS || e == ENOTSUP) && !a.entry->info.directory) {
      // A file system without the flag: a new link fails when the name exists.
      if (::link(old_path.c_str(), new_path.c_str()) == 0) {
        if (::unlink(old_path.c_str()) == 0) return 0;
        e = errno;
        ::unlink(new_path.c_str());
        return host_error_code(e);
      }
      e = errno;
    }
    switch (e) {
      case EEXIST:
      case ENOTEMPTY:
      case EINVAL: return 5;  // EINVAL: into itself
      case ENOENT: return 2;
      case EXDEV: return 17;
      default: return host_error_code(e);
    }
  }

  int begin_write(const DosPath& target, std::unique_ptr<PendingWrite>& out) override {
    std::string root;
    Located at;
    if (int code = locate(target, root, at)) return code;
    if (target.empty()) return 5;
    if (probe(root) != MediumState::Ready) return 5;
    std::string final_path;
    if (at.entry) {
      if (at.entry->info.directory || at.entry->info.read_only) return 5;
      final_path = at.entry->real;  // through a link: the file it names
    } else {
      if (!creatable_name(target.back())) return 5;
      final_path = join(at.dir, host_name_for(target.back()));
    }
    return start_temp(root, parent_of(final_path), final_path, out);
  }

  std::optional<DosPath> locate_host(const std::string& host_dir) override {
    std::string root;
    if (!usable(probe(root, Ask::Usable))) return std::nullopt;
    const auto here = real_path(host_dir);
    if (!here || !inside(root, *here)) return std::nullopt;
    DosPath out;
    std::string dir = root;
    std::string rest = here->substr(root == "/" ? 0 : root.size());
    while (!rest.empty()) {
      rest.erase(0, rest.find_first_not_of('/'));
      const std::string component = rest.substr(0, rest.find('/'));
      rest.erase(0, component.size());
      if (component.empty()) break;
      int code = 0;
      const Listing* listing = listing_of(root, dir, code);
      if (listing == nullptr) break;
      const std::string next = join(dir, component);
      const auto& entries = listing->entries;
      auto it = std::find_if(entries.begin(), entries.end(), [&](const HostEntry& e) {
        return e.host == component && e.info.directory && e.real == next;
      });
      if (it == entries.end()) break;  // hidden, or not nameable
      out.push_back(it->info.name);
      dir = next;
    }
    return out;
  }

  std::optional<std::string> host_path(const DosPath& path) override {
    std::string root;
    Located at;
    if (locate(path, root, at) != 0 || !at.entry) return std::nullopt;
    return at.entry->host.empty() ? root : join(at.dir, at.entry->host);
  }

  std::uint64_t directory_reads() const override { return reads_; }

 private:
  struct Located {
    std::string dir;                 // canonical folder the last component is in
    std::optional<HostEntry> entry;  // what it names, when it exists
  };

  static bool usable(MediumState s) {
    return s == MediumState::Ready || s == MediumState::WriteProtected;
  }

  // What a probe is asked: the whole state, or only whether the folder can
  // be read (Ready then stands for Ready or WriteProtected).
  enum class Ask { State, Usable };

  // The canonical path of the directory the folder's path names now.
  MediumState find_root(std::string& root) const {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) {
      found_.reset();
      return errno == ENOENT || errno == ENOTDIR ? MediumState::NotReady : MediumState::Failed;
    }
    if (!S_ISDIR(st.st_mode)) return MediumState::Failed;
    // The same directory as at the last call, still at the path found then.
    if (found_ && found_->dev == st.st_dev && found_->ino == st.st_ino &&
        names_directory(found_->path, st.st_dev, st.st_ino)) {
      root = found_->path;
      return MediumState::Ready;
    }
    found_.reset();
    errno = 0;
    auto real = real_path(folder_);
    if (!real)
      return errno == ENOENT || errno == ENOTDIR ? MediumState::NotReady : MediumState::Failed;
    if (::stat(real->c_str(), &st) != 0) return MediumState::NotReady;
    if (!S_ISDIR(st.st_mode)) return MediumState::Failed;
    found_ = FoundRoot{*real, st.st_dev, st.st_ino};
    root = std::move(*real);
    return MediumState::Ready;
  }

  MediumState probe(std::string& root, Ask ask = Ask::State) const {
    std::string real;
    if (const MediumState found = find_root(real); found != MediumState::Ready) return found;
    if (::access(real.c_str(), R_OK | X_OK) != 0) return MediumState::Failed;
    root = std::move(real);
    if (ask == Ask::Usable) return MediumState::Ready;
    if (read_only_ || ::access(root.c_str(), W_OK) != 0) return MediumState::WriteProtected;
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0)
      return MediumState::WriteProtected;
    return MediumState::Ready;
  }

  int open_root(std::string& root) const {
    switch (probe(root, Ask::Usable)) {
      case MediumState::Ready:
      case MediumState::WriteProtected: return 0;
      case MediumState::NotReady: return 21;
      case MediumState::NotDos:
      case MediumState::Failed: break;
    }
    return 5;
  }

  // The names of a directory as a listing gave them.
  struct Listing {
    DirStamp stamp;        // the directory's, when it was read
    bool settled = false;  // read long enough after the directory's last change
    std::vector<HostEntry> entries;  // the visible ones, in directory order
    std::unordered_map<std::string, std::size_t> by_name;  // DOS name -> entry
    std::vector<std::pair<std::string, bool>> links;  // every link: host name, shown
  };

  // Directories whose listings are kept, at most; more start the count again.
  static constexpr std::size_t kMaxListings = 64;

  // The visible entries of the canonical directory `dir`, sorted by host name
  // bytes (the directory order of this layer), with their DOS names.
  int read_listing(const std::string& root, const std::string& dir, Listing& out) const {
    ++reads_;
    out = Listing{};
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 3 : host_error_code(errno);
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return 5;
    }
    std::vector<HostEntry>& entries = out.entries;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name.front() == '.') continue;
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      HostEntry entry;
      entry.host = name;
      entry.real = join(dir, name);
      if (S_ISLNK(st.st_mode)) {
        const bool shown = shown_link(root, dir, name, entry.real, st);
        out.links.emplace_back(name, shown);
        if (!shown) continue;
      }
      if (!describe(entry, st)) continue;
      entries.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.host < b.host; });
    std::vector<std::string> hosts;
    hosts.reserve(entries.size());
    for (const auto& e : entries) hosts.push_back(e.host);
    std::vector<std::string> names = dos_names_for(hosts);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i].info.name = std::move(names[i]);
      out.by_name.emplace(entries[i].info.name, i);
    }
    return 0;
  }

  // The listing of `dir`: the one kept when the directory has not changed
  // since, else read now. Null with `code` set when it cannot be read.
  const Listing* listing_of(const std::string& root, const std::string& dir, int& code) const {
    DirStamp stamp;
    if ((code = dir_stamp(dir, stamp)) != 0) {
      listings_.erase(dir);
      return nullptr;
    }
    const auto kept = listings_.find(dir);
    if (kept != listings_.end() && kept->second.settled && kept->second.stamp == stamp &&
        links_as_they_were(root, dir, kept->second))
      return &kept->second;
    const std::int64_t started = now_ns();
    Listing fresh;
    if ((code = read_listing(root, dir, fresh)) != 0) {
      listings_.erase(dir);
      return nullptr;
    }
    DirStamp after;
    const bool coarse = stamp.mtime % 1'000'000'000 == 0 && stamp.ctime % 1'000'000'000 == 0;
    fresh.stamp = stamp;
    fresh.settled = dir_stamp(dir, after) == 0 && after == stamp &&
                    started - std::max(stamp.mtime, stamp.ctime) >=
                        (coarse ? kSettleCoarseNs : kSettleNs);
    if (listings_.size() >= kMaxListings && kept == listings_.end()) listings_.clear();
    Listing& stored = listings_[dir];
    stored = std::move(fresh);
    return &stored;
  }

  // A link's target may come or go without its directory changing.
  static bool links_as_they_were(const std::string& root, const std::string& dir,
                                 const Listing& listing) {
    for (const auto& [name, shown] : listing.links) {
      std::string real;
      struct stat st {};
      if (shown_link(root, dir, name, real, st) != shown) return false;
    }
    return true;
  }

  // The entry of `dir` whose DOS name is `name`, looked at afresh; `found`
  // false when there is none.
  int find_in(const std::string& root, const std::string& dir, const std::string& name,
              HostEntry& out, bool& found, bool attributes = true) const {
    found = false;
    if (name.empty()) return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      int code = 0;
      const Listing* listing = listing_of(root, dir, code);
      if (listing == nullptr) return code;
      const auto it = listing->by_name.find(name);
      if (it == listing->by_name.end()) return 0;
      HostEntry entry = listing->entries[it->second];
      if (look_again(root, dir, entry, attributes)) {
        out = std::move(entry);
        found = true;
        return 0;
      }
      changed(dir);  // gone or turned into something else meanwhile: read again
    }
    return 0;
  }

  // The entry's facts as they are now; false when it is gone or not shown.
  static bool look_again(const std::string& root, const std::string& dir, HostEntry& entry,
                         bool attributes) {
    struct stat st {};
    if (::lstat(join(dir, entry.host).c_str(), &st) != 0) return false;
    entry.real = join(dir, entry.host);
    if (S_ISLNK(st.st_mode) && !shown_link(root, dir, entry.host, entry.real, st)) return false;
    return describe(entry, st, attributes);
  }

  // An operation of ours changed the directory: its names are read again.
  void changed(const std::string& dir) const { listings_.erase(dir); }
  // A directory renamed: what was kept of it and below it names nothing now.
  void changed_below(const std::string& dir) const {
    for (auto it = listings_.begin(); it != listings_.end();) {
      if (inside(dir, it->first)) it = listings_.erase(it);
      else ++it;
    }
  }

  // Walks the first `count` components of `path` as directories.
  int walk(const std::string& root, const DosPath& path, std::size_t count,
           std::string& dir) const {
    dir = root;
    for (std::size_t i = 0; i < count; ++i) {
      HostEntry next;
      bool found = false;
      if (int code = find_in(root, dir, path[i], next, found)) return code;
      if (!found || !next.info.directory) return 3;
      dir = next.real;
    }
    return 0;
  }

  // Without `attributes` the entry's read-only attribute is left unknown
  // (false), for a caller that only opens it.
  int locate(const DosPath& path, std::string& root, Located& out, bool attributes = true) const {
    if (int code = open_root(root)) return code;
    if (path.empty()) {
      out.dir = root;
      out.entry = HostEntry{"", root, VolumeEntry{"", true, 0, 0, false}};
      return 0;
    }
    if (int code = walk(root, path, path.size() - 1, out.dir)) return code;
    HostEntry entry;
    bool found = false;
    if (int code = find_in(root, out.dir, path.back(), entry, found, attributes)) return code;
    if (found) out.entry = std::move(entry);
    return 0;
  }

  // A temporary hidden file in `dir` that replaces `target` at commit.
  int start_temp(const std::string& root, const std::string& dir, const std::string& target,
                 std::unique_ptr<PendingWrite>& out) {
    if (!still_inside(root, dir)) return 3;
    const std::string temp = join(dir, temp_name());
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0) return 5;  // never write through a planted name
    std::unique_ptr<File> file;
    try {
      file = fs_.open(temp, OpenMode::Create);
    } catch (const FileError& e) {
      ::unlink(temp.c_str());
      return host_error_code(e.errno_value);
    }
    const std::string target_dir = parent_of(target);
    out = std::make_unique<FolderPendingWrite>(fs_, root, temp, target, std::move(file),
                                               [this, target_dir] { changed(target_dir); });
    return 0;
  }

  // The label and serial of the folder's volume file (volume_serial.h);
  // nothing when it is missing, not a plain file, or cannot be read.
  static VolumeFile read_volume_file(const std::string& root) {
    const std::string path = join(root, kLabelFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    char buffer[kVolumeFileRead];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return {};
    return parse_volume_file(std::string_view(buffer, static_cast<std::size_t>(n)));
  }

  // Replaces the volume file whole (removes it when it would be empty).
  bool write_volume_file(const std::string& root, const VolumeFile& file) {
    const std::string path = join(root, kLabelFile);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return false;
    const std::string bytes = volume_file_bytes(file);
    if (bytes.empty()) {
      try {
        fs_.remove(path);
        return true;
      } catch (const FileError&) {
        return false;
      }
    }
    std::unique_ptr<PendingWrite> pending;
    if (start_temp(root, root, path, pending) != 0) return false;
    try {
      pending->file().write_at(
          0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    } catch (const FileError&) {
      return false;  // the pending write removes its file
    }
    return pending->commit(0) == 0;
  }

  // The folder as the last call found it: its canonical path and the
  // directory it names.
  struct FoundRoot {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  std::string folder_;
  bool read_only_;
  FileSystem& fs_;
  mutable std::optional<FoundRoot> found_;
  mutable std::map<std::string, Listing> listings_;  // by canonical directory
  mutable std::uint64_t reads_ = 0;                  // directories read from the host
};

}  // namespace

int host_error_code(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 39;
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case ESTALE:
    case ENOTCONN: return 21;
    case EROFS: return 5;
    default: return dos_error_from_errno(e);
  }
}

std::unique_ptr<Volume> make_folder_volume(std::string folder, bool read_only, FileSystem& fs) {
  return std::make_unique<FolderVolume>(std::move(folder), read_only, fs);
}

}  // namespace tbx::dos
