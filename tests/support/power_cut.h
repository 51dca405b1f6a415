// A file layer that can lose power: it forwards to the host, and keeps for
// each file what its last flush made durable. After a given number of
// writes it stops (every later write fails with EIO, nothing more reaches
// the disk); restore() then puts every file back as the system would find
// it after the power came back: the content of its last flush (an inode
// never flushed comes back empty), its time of then, and the names as the
// last durable rename or the state before left them. Writes after a flush,
// renames that were not made durable, new names and removals are dropped.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/file_io.h"

namespace tbx::test {

class PowerCutFiles final : public FileSystem {
 public:
  PowerCutFiles() = default;
  // The directory whose files restore() puts back.
  void watch(std::filesystem::path dir) { dir_ = std::move(dir); }

  // The power goes before the write after `writes` more (-1: never).
  void cut_after(long writes) { left_ = writes; }
  bool cut() const { return cut_; }
  long writes() const { return writes_; }

  // Every file of the directory as the system finds it after the cut.
  void restore() {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && known_.count(name) && !names_.count(name)) fs::remove(entry.path());
    }
    for (const auto& [name, inode] : names_) {
      const fs::path path = dir_ / name;
      const Durable& d = content_[inode];
      struct stat st {};
      const bool same = ::stat(path.c_str(), &st) == 0 && st.st_ino == inode;
      if (!same) fs::remove(path);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      if (!d.bytes.empty()) [[maybe_unused]] auto n = ::write(fd, d.bytes.data(), d.bytes.size());
      const struct timespec times[2] = {d.mtime, d.mtime};
      ::futimens(fd, times);
      ::close(fd);
    }
  }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
    if (mode != OpenMode::Read) {
      note(path);
      if (mode == OpenMode::Create) count();
    }
    auto inner = host_file_system().open(path, mode);
    struct stat st {};
    ::stat(path.c_str(), &st);
    return std::make_unique<Watched>(std::move(inner), *this, static_cast<std::uint64_t>(st.st_ino));
  }
  bool exists(const std::string& path) override { return host_file_system().exists(path); }
  bool remove(const std::string& path) override {
    note(path);
    count();
    return host_file_system().remove(path);
  }
  void replace(const std::string& from, const std::string& to) override {
    note(from);
    note(to);
    count();
    host_file_system().rename(from, to);
    // Made durable: the name is now the file's.
    names_[name_of(to)] = inode_of(to);
    names_.erase(name_of(from));
  }
  void rename(const std::string& from, const std::string& to) override {
    note(from);
    note(to);
    count();
    host_file_system().rename(from, to);
  }
  std::optional<FileStamp> stamp(const std::string& path) override {
    return host_file_system().stamp(path);
  }
  std::unique_ptr<File> temporary(const std::string& near) override {
    return host_file_system().temporary(near);  // gone at a crash anyway
  }

 private:
  struct Durable {
    std::string bytes;
    struct timespec mtime {};
  };

  struct Watched final : File {
    Watched(std::unique_ptr<File> f, PowerCutFiles& p, std::uint64_t i)
        : inner(std::move(f)), power(p), inode(i) {}
    std::size_t read_at(std::uint64_t at, std::span<std::uint8_t> data) override {
      return inner->read_at(at, data);
    }
    void write_at(std::uint64_t at, std::span<const std::uint8_t> data) override {
      power.count();
      inner->write_at(at, data);
    }
    std::uint64_t size() override { return inner->size(); }
    void truncate(std::uint64_t n) override {
      power.count();
      inner->truncate(n);
    }
    void sync() override {
      power.count();
      inner->sync();
      Durable& d = power.content_[inode];
      d.bytes.assign(static_cast<std::size_t>(inner->size()), '\0');
      inner->read_at(0, {reinterpret_cast<std::uint8_t*>(d.bytes.data()), d.bytes.size()});
      struct stat st {};
      for (const auto& [name, i] : power.names_) {
        if (i == inode && ::stat((power.dir_ / name).c_str(), &st) == 0) d.mtime = st.st_mtim;
      }
      if (d.mtime.tv_sec == 0) ::clock_gettime(CLOCK_REALTIME, &d.mtime);
    }
    std::unique_ptr<File> inner;
    PowerCutFiles& power;
    std::uint64_t inode;
  };

  static std::string name_of(const std::string& path) {
    return std::filesystem::path(path).filename().string();
  }
  static std::uint64_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
  }

  // The first change of a name: the file as it is now is what the disk has.
  void note(const std::string& path) {
    const std::string name = name_of(path);
    if (!known_.insert(name).second) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    names_[name] = inode;
    if (content_.count(inode)) return;
    Durable& d = content_[inode];
    const auto bytes = read_whole_file(host_file_system(), path);
    d.bytes = bytes.value_or("");
    d.mtime = st.st_mtim;
  }

  void count() {
    if (cut_) throw FileError("the power is off", "", EIO);
    if (left_ == 0) {
      cut_ = true;
      throw FileError("the power is off", "", EIO);
    }
    if (left_ > 0) --left_;
    ++writes_;
  }

  std::filesystem::path dir_;
  long left_ = -1;
  long writes_ = 0;
  bool cut_ = false;
  std::set<std::string> known_;                     // names changed since the start
  std::map<std::string, std::uint64_t> names_;      // durable: name -> inode
  std::map<std::uint64_t, Durable> content_;        // durable: inode -> its last flush
};

}  // namespace tbx::test
