// FAT disk images for the drive tests, made and checked with the host's own
// tools: mkfs.fat and fsck.fat (dosfstools) and mtools. Tests that need them
// skip when they are not installed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos_fixture.h"
#include "support/shell.h"

namespace tbx::dos::test {

struct Ran {
  int status = -1;
  std::string out;  // stdout and stderr together
};

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline Ran run(const std::string& command) {
  const tbx::test::ShellRun r = tbx::test::run_shell(command);
  return {r.status, r.output};
}

inline bool have_fat_tools() {
  static const bool have =
      run("command -v mkfs.fat && command -v fsck.fat && command -v mcopy && command -v mdir "
          "&& command -v mtype && command -v mlabel && command -v mattrib && command -v mmd")
          .status == 0;
  return have;
}

#define TBX_NEED_FAT_TOOLS() \
  if (!::tbx::dos::test::have_fat_tools()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing"

inline std::string read_bytes(const fs::path& p) { return slurp(p); }

inline void write_bytes(const fs::path& p, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string le16(unsigned v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Deterministic bytes that differ from file to file.
inline std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// One image file, and the mtools commands on it. `offset` is where the FAT
// volume starts (a partitioned hard-disk image).
class FatImage {
 public:
  FatImage(fs::path path, std::uint64_t offset = 0) : path_(std::move(path)), offset_(offset) {}

  const fs::path& path() const { return path_; }
  std::string target() const {
    return quoted(path_.string() + (offset_ ? "@@" + std::to_string(offset_) : ""));
  }

  // mkfs.fat -C with `options` and the size in KB; false (with the output
  // added to the test's failure) when it refuses.
  bool format(const std::string& options, unsigned kb) const {
    std::error_code ec;
    fs::remove(path_, ec);
    const Ran r =
        run("mkfs.fat -C " + options + " " + quoted(path_.string()) + " " + std::to_string(kb));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0;
  }

  // Puts a file of that content at `dos_path` ("ZIPS/OLD.ZIP"; a name that is
  // not 8.3 gets a long name and a short alias, as mtools makes them).
  void put(const std::string& dos_path, const std::string& content) const {
    const fs::path scratch = path_.parent_path() / "put.tmp";
    std::ofstream(scratch, std::ios::binary) << content;
    const Ran r = run("mcopy -o -i " + target() + " " + quoted(scratch.string()) + " " +
                      quoted("::" + dos_path));
    EXPECT_EQ(r.status, 0) << r.out;
    fs::remove(scratch);
  }
  void mkdir(const std::string& dos_path) const { mtool("mmd", quoted("::" + dos_path)); }
  void attrib(const std::string& flags, const std::string& dos_path) const {
    mtool("mattrib " + flags, quoted("::" + dos_path));
  }
  void set_label(const std::string& label) const { mtool("mlabel", quoted("::" + label)); }

  // mlabel -s: "Volume label is X" or "has no label".
  std::string label() const { return run("mlabel -s -i " + target() + " ::").out; }
  std::string dir(const std::string& dos_dir = "") const {
    return run("mdir -a -i " + target() + " " + quoted("::" + dos_dir)).out;
  }
  // The content of a file as mtools reads it; nullopt when it cannot.
  std::optional<std::string> type(const std::string& dos_path) const {
    const fs::path out = path_.parent_path() / "mtype.out";
    const Ran r =
        run("mtype -i " + target() + " " + quoted("::" + dos_path) + " > " + quoted(out.string()));
    if (r.status != 0) return std::nullopt;
    std::string text = slurp(out);
    fs::remove(out);
    return text;
  }
  // The free bytes mdir reports.
  std::uint64_t free_bytes() const {
    const std::string text = run("mdir -i " + target() + " ::").out;
    const auto at = text.rfind(" bytes free");
    if (at == std::string::npos) return 0;
    std::string digits;
    for (std::size_t i = text.rfind('\n', at) + 1; i < at; ++i)
      if (text[i] >= '0' && text[i] <= '9') digits += text[i];
    return digits.empty() ? 0 : std::stoull(digits);
  }

  // fsck.fat -n: status 0 when the file system has no fault at all.
  Ran fsck() const {
    if (offset_ == 0) return run("fsck.fat -n " + quoted(path_.string()));
    const fs::path part = path_.parent_path() / "partition.img";
    run("dd if=" + quoted(path_.string()) + " of=" + quoted(part.string()) +
        " bs=512 skip=" + std::to_string(offset_ / 512) + " status=none");
    Ran r = run("fsck.fat -n " + quoted(part.string()));
    fs::remove(part);
    return r;
  }

  // ---- The layout, read back for tests that poke at it ---------------------
  struct Layout {
    std::uint32_t sector, cluster, reserved, fats, fat_sectors, root_entries;
    std::uint64_t fat, root, data;  // byte offsets in the image
    int bits;
  };
  Layout layout() const {
    const std::string b = slurp(path_).substr(offset_, 512);
    auto u8 = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
    auto u16 = [&](std::size_t i) { return static_cast<std::uint32_t>(u8(i) | (u8(i + 1) << 8)); };
    Layout l{};
    l.sector = u16(11);
    l.cluster = l.sector * u8(13);
    l.reserved = u16(14);
    l.fats = u8(16);
    l.root_entries = u16(17);
    l.fat_sectors = u16(22) ? u16(22) : (u16(36) | (u16(38) << 16));
    l.fat = offset_ + std::uint64_t{l.reserved} * l.sector;
    l.root = l.fat + std::uint64_t{l.fats} * l.fat_sectors * l.sector;
    l.data = l.root + (std::uint64_t{l.root_entries} * 32 + l.sector - 1) / l.sector * l.sector;
    const std::uint32_t total = u16(19) ? u16(19) : (u16(32) | (u16(34) << 16));
    const std::uint64_t clusters = (offset_ + std::uint64_t{total} * l.sector - l.data) / l.cluster;
    l.bits = u16(22) == 0 ? 32 : clusters <= 4084 ? 12 : 16;
    return l;
  }

  // The byte offset of the first live directory entry with this 11-byte name
  // ("ONE     ZIP"), searching the fixed root and the data area.
  std::uint64_t entry_offset(const std::string& name11) const {
    const std::string bytes = slurp(path_);
    const Layout l = layout();
    for (std::uint64_t at = l.root; at + 32 <= bytes.size(); at += 32)
      if (bytes.compare(static_cast<std::size_t>(at), 11, name11) == 0) return at;
    ADD_FAILURE() << "no entry " << name11;
    return 0;
  }

 private:
  void mtool(const std::string& command, const std::string& args) const {
    const Ran r = run(command + " -i " + target() + " " + args);
    EXPECT_EQ(r.status, 0) << command << ": " << r.out;
  }

  fs::path path_;
  std::uint64_t offset_;
};

}  // namespace tbx::dos::test
