// A small file system of its own for a test: a tmpfs of a few hundred
// kilobytes mounted at a fresh directory while the object lives, so that
// writes really fill it and fail as a full disk fails (ENOSPC, short
// writes). Mounting needs root; without it the test is skipped.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tbx::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tambrix-disk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tambrix-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

  // Takes every byte still free, in a file of its own.
  void fill() {
    std::ofstream out(path_ / "FILLER", std::ios::binary | std::ios::app);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    out.clear();
    // What is left is less than a block: take it byte by byte.
    while (out.put('f')) out.flush();
  }
  // Gives back what fill() took.
  void free_space() { std::filesystem::remove(path_ / "FILLER"); }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

// Skips the test when the system does not let it mount a file system.
#define REQUIRE_SMALL_DISK(disk)                                                  \
  if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (not root?)"

}  // namespace tbx::test
