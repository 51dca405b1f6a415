// A host folder as the medium of a drive.
//
// Nothing is cached: a removable drive's folder may vanish and come back
// between two calls, so every call finds the folder again (realpath) and
// reads each directory on its way. Every directory the walk enters is a
// canonical path inside the folder; a symbolic link counts only when its
// target is inside too, otherwise it is not there at all. Hidden host names
// (a leading ".") are not there either, which keeps the label file and the
// temporary files of unfinished copies out of the program's reach.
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
#include <random>

#include "dos/dos_names.h"
#include "dos/host_paths.h"
#include "dos/volume.h"
#include "platform/errors.h"

namespace tbx::dos {
namespace {

constexpr const char* kLabelFile = ".tambrix-volume";
constexpr const char* kTempPrefix = ".tambrix-tmp-";
constexpr std::size_t kLabelLength = 11;

struct HostEntry {
  std::string host;  // the name in its folder ("" for the root)
  std::string real;  // canonical path of what it names (a link's target)
  VolumeEntry info;
};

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
                     std::unique_ptr<File> file)
      : fs_(fs),
        root_(std::move(root)),
        temp_(std::move(temp)),
        target_(std::move(target)),
        file_(std::move(file)) {}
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
    if (!usable(probe(root))) return false;
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) != 0) return false;
    total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
  }

  std::optional<std::string> label() override {
    std::string root;
    if (!usable(probe(root))) return std::nullopt;
    const std::string path = join(root, kLabelFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    char buffer[64];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    // Anyone may have written the file: one line, control bytes made harmless.
    std::string text(buffer, static_cast<std::size_t>(n));
    text = text.substr(0, std::min(text.find_first_of("\r\n"), kLabelLength));
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20) c = '_';
    if (text.empty() || text.front() == ' ') return std::nullopt;
    return text;
  }

  bool set_label(const std::optional<std::string>& text) override {
    std::string root;
    if (probe(root) != MediumState::Ready) return false;
    const std::string path = join(root, kLabelFile);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return false;
    if (!text) {
      try {
        fs_.remove(path);
        return true;
      } catch (const FileError&) {
        return false;
      }
    }
    std::string bytes = text->substr(0, kLabelLength);
    bytes.resize(kLabelLength, ' ');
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

  int list(const DosPath& dir, std::vector<VolumeEntry>& out) override {
    std::string root, host_dir;
    if (int code = open_root(root)) return code;
    if (int code = walk(root, dir, dir.size(), host_dir)) return code;
    std::vector<HostEntry> entries;
    if (int code = read_dir(root, host_dir, entries)) return code;
    out.clear();
    for (auto& e : entries) out.push_back(std::move(e.info));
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
    if (locate(path, root, at) != 0 || !at.entry || at.entry->info.directory) return nullptr;
    if (!still_inside(root, parent_of(at.entry->real))) return nullptr;
    try {
      return fs_.open(at.entry->real, OpenMode::Read);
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
    if (!usable(probe(root))) return std::nullopt;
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
      std::vector<HostEntry> entries;
      if (read_dir(root, dir, entries) != 0) break;
      const std::string next = join(dir, component);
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

 private:
  struct Located {
    std::string dir;                 // canonical folder the last component is in
    std::optional<HostEntry> entry;  // what it names, when it exists
  };

  static bool usable(MediumState s) {
    return s == MediumState::Ready || s == MediumState::WriteProtected;
  }

  MediumState probe(std::string& root) const {
    errno = 0;
    auto real = real_path(folder_);
    if (!real)
      return errno == ENOENT || errno == ENOTDIR ? MediumState::NotReady : MediumState::Failed;
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) return MediumState::NotReady;
    if (!S_ISDIR(st.st_mode)) return MediumState::Failed;
    if (::access(real->c_str(), R_OK | X_OK) != 0) return MediumState::Failed;
    root = std::move(*real);
    if (read_only_ || ::access(root.c_str(), W_OK) != 0) return MediumState::WriteProtected;
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0)
      return MediumState::WriteProtected;
    return MediumState::Ready;
  }

  int open_root(std::string& root) const {
    switch (probe(root)) {
      case MediumState::Ready:
      case MediumState::WriteProtected: return 0;
      case MediumState::NotReady: return 21;
      case MediumState::NotDos:
      case MediumState::Failed: break;
    }
    return 5;
  }

  // The visible entries of the canonical directory `dir`, sorted by host name
  // bytes (the directory order of this layer), with their DOS names.
  static int read_dir(const std::string& root, const std::string& dir,
                      std::vector<HostEntry>& out) {
    out.clear();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 3 : host_error_code(errno);
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return 5;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name.front() == '.') continue;
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string real = join(dir, name);
      if (S_ISLNK(st.st_mode)) {
        auto target = real_path(real);
        if (!target || !inside(root, *target) || ::stat(target->c_str(), &st) != 0) continue;
        real = std::move(*target);
      }
      // Devices, pipes and sockets are not files to DOS (and a pipe would block).
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      HostEntry entry;
      entry.host = name;
      entry.info.directory = S_ISDIR(st.st_mode);
      if (!entry.info.directory) {
        entry.info.size = static_cast<std::uint64_t>(st.st_size);
        // The read-only attribute: no write permission bit (which root would
        // otherwise ignore), or the user may not write it.
        entry.info.read_only =
            (st.st_mode & 0222) == 0 || (::access(real.c_str(), W_OK) != 0 && errno != EROFS);
      }
      entry.info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
      entry.real = std::move(real);
      out.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.host < b.host; });
    std::vector<std::string> hosts;
    hosts.reserve(out.size());
    for (const auto& e : out) hosts.push_back(e.host);
    std::vector<std::string> names = dos_names_for(hosts);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].info.name = std::move(names[i]);
    return 0;
  }

  // Walks the first `count` components of `path` as directories.
  static int walk(const std::string& root, const DosPath& path, std::size_t count,
                  std::string& dir) {
    dir = root;
    std::vector<HostEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      if (int code = read_dir(root, dir, entries)) return code;
      const HostEntry* next = lookup(entries, path[i]);
      if (next == nullptr || !next->info.directory) return 3;
      dir = next->real;
    }
    return 0;
  }

  static const HostEntry* lookup(const std::vector<HostEntry>& entries, const std::string& name) {
    if (name.empty()) return nullptr;
    for (const auto& e : entries)
      if (e.info.name == name) return &e;
    return nullptr;
  }

  int locate(const DosPath& path, std::string& root, Located& out) const {
    if (int code = open_root(root)) return code;
    if (path.empty()) {
      out.dir = root;
      out.entry = HostEntry{"", root, VolumeEntry{"", true, 0, 0, false}};
      return 0;
    }
    if (int code = walk(root, path, path.size() - 1, out.dir)) return code;
    std::vector<HostEntry> entries;
    if (int code = read_dir(root, out.dir, entries)) return code;
    if (const HostEntry* e = lookup(entries, path.back())) out.entry = *e;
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
    out = std::make_unique<FolderPendingWrite>(fs_, root, temp, target, std::move(file));
    return 0;
  }

  std::string folder_;
  bool read_only_;
  FileSystem& fs_;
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
