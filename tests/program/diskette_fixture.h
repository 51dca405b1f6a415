// A diskette in drive A: for the cataloguing commands: a folder of real zip
// archives (written by the system Python's zipfile module), logged as the
// disk screen leaves it, and the catalogue open in the scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "core/catalogue.h"
#include "diskette/diskette.h"
#include "support/harness.h"

namespace tbx::test {

// The host's files, telling a test whenever one is opened for reading: the
// moment a command starts on the next archive, when the screen shows what it
// did with the ones before.
class WatchedFiles final : public HostFiles {
 public:
  std::function<void(const std::string& path)> on_read;

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
    if (mode == OpenMode::Read && on_read) on_read(path);
    return host_file_system().open(path, mode);
  }
};

// One archive: its file name (upper case, as DOS shows it) and its entries,
// each "NAME" or "NAME:SIZE" (stored, SIZE bytes, 10 without; all dated
// 06-15-93 14:30:22).
struct ZipSpec {
  std::string file;
  std::vector<std::string> entries;
};

// Writes the archives into `folder` (made when missing) with the system
// Python's zipfile module.
inline void write_zips(const std::filesystem::path& folder, const std::vector<ZipSpec>& zips) {
  std::filesystem::create_directories(folder);
  std::string command =
      "/usr/bin/python3 -c '\n"
      "import sys, zipfile\n"
      "for arg in sys.argv[1:]:\n"
      "    path, *entries = arg.split(\"|\")\n"
      "    with zipfile.ZipFile(path, \"w\") as z:\n"
      "        for e in entries:\n"
      "            name, _, size = e.partition(\":\")\n"
      "            info = zipfile.ZipInfo(name, (1993, 6, 15, 14, 30, 22))\n"
      "            z.writestr(info, b\"x\" * int(size or 10))\n"
      "'";
  for (const ZipSpec& zip : zips) {
    command += " '" + (folder / zip.file).string();
    for (const std::string& e : zip.entries) command += "|" + e;
    command += "'";
  }
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
}

inline std::string text_of(const SavedScreen& s, int row, int col, int length) {
  std::string out;
  for (int c = col; c < col + length && c < kCols; ++c)
    out.push_back(
        static_cast<char>(s.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(c)].ch));
  return out;
}
inline Attr attr_of(const SavedScreen& s, int row, int col) {
  return s.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)].attr;
}

struct Diskette : Harness {
  WatchedFiles files;
  std::filesystem::path floppy;
  DiskScreenLoop loop;
  std::vector<SavedScreen> presents;  // the screen at every wait, when recording

  Diskette() {
    start_catalogue();
    floppy = dir / "floppy";
    std::filesystem::create_directory(floppy);
    dos::DriveTable table = dos::default_drives();
    table[0] = {dos::DriveMapping::Kind::Folder, floppy.string(), false, false};
    dos = dos::Dos(table, 2, files);
  }
  ~Diskette() { dos = dos::Dos(dos::default_drives(), 2); }

  void make_zips(const std::vector<ZipSpec>& zips) { write_zips(floppy, zips); }
  void write_bytes(const std::string& file, std::string_view bytes) {
    write_file(floppy / file, bytes);
  }
  void remove_zip(const std::string& file) { std::filesystem::remove(floppy / file); }

  // A:\ logged as the log drive dialog leaves it: DDIR, DDSZ, DNZF and the
  // figures read, DNDX 1.
  void log_drive() {
    app.DSEL = 1;
    app.DDRV = "A:";
    app.DPTH = "\\";
    DSK_DAT(app);
  }
  // The disk screen's layout on screen: the screen runs until it waits for
  // the key after `keys_first`.
  void show_disk_screen(const std::vector<int>& keys_first = {}) {
    for (int k : keys_first) keys().push(k);
    try {
      QVDFI(app);
    } catch (const KeysExhausted&) {
      app.failed_proc.reset();
    }
  }
  void record_presents() {
    h.display.on_present = [this](const Screen& s) { presents.push_back(s.save()); };
  }
  // The messages shown at the waits recorded, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const SavedScreen& s : presents)
      if (text_of(s, 22, 1, 6) == "ERROR:") out.push_back(trimmed(text_of(s, 22, 8, 72)));
    return out;
  }
  // The number typed at "Enter Disk #:".
  void type_number(int number) {
    keys().type(std::to_string(number));
    keys().push(key::Enter);
  }
  // Runs a command until it returns (true) or the keys run out (false).
  bool run(void (*command)(App&, DiskScreenLoop&)) {
    try {
      command(app, loop);
      return true;
    } catch (const KeysExhausted&) {
      app.failed_proc.reset();
      return false;
    }
  }
  // Catalogues the diskette as it is now under `number`.
  void update(int number) {
    log_drive();
    type_number(number);
    ASSERT_TRUE(run(QVDUP));
  }

  // Every record of a table in record order, its fields without trailing
  // blanks joined by "|", a field of 0x04 bytes shown as "^" ("ZTAG" left out).
  // With `stable`, the disk records leave out the used and free figures: a
  // folder diskette's are the host disk's, which another process may fill
  // between two updates.
  std::vector<std::string> records(const char* alias, bool stable = false) {
    WorkArea& area = db.area(alias);
    const std::uint32_t was = area.recno();
    std::vector<std::string> out;
    for (std::uint32_t r = 1; r <= area.reccount(); ++r) {
      area.go_to(r);
      std::string line;
      for (const FieldDef& f : area.fields()) {
        if (f.name == "ZTAG" || (stable && (f.name == "DUSE" || f.name == "DRMN"))) continue;
        std::string value = trimmed(area.field(f.name));
        if (value == free_fill(static_cast<std::size_t>(f.length))) value = "^";
        line += (line.empty() ? "" : "|") + value;
      }
      out.push_back(line);
    }
    area.go_to(was);
    return out;
  }
  static std::string trimmed(std::string v) {
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }
};

// A record of a table filled entirely with 0x04, as records() shows it.
inline std::string free_record(int fields) {
  std::string out = "^";
  for (int i = 1; i < fields; ++i) out += "|^";
  return out;
}

}  // namespace tbx::test
