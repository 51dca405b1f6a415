// Folders of the scratch directory mapped as drives A: (removable), B:
// (removable) and C: (fixed), the messages shown while a procedure runs, and
// the screens it showed while it waited for keys.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "core/core.h"
#include "diskette/diskette.h"
#include "support/harness.h"

namespace tbx::test {

namespace fs = std::filesystem;

struct DriveHarness : Harness {
  fs::path a, b, c;  // the host folders of A:, B: and C:
  std::vector<std::string> messages;  // letters of the ERRMSG texts shown, in order
  std::vector<Screen> shots;          // the screen at every wait for a key

  DriveHarness() {
    start_catalogue();
    a = dir / "drive-a";
    b = dir / "drive-b";
    c = dir / "drive-c";
    for (const fs::path& p : {a, b, c}) fs::create_directory(p);
    remap();
    h.display.on_present = [this](const Screen& s) {
      shots.push_back(s);
      if (s.text(22, 1, 6) != "ERROR:") return;
      const std::string shown = s.text(22, 8, 40);
      for (char letter : std::string("ABCDEFGHIJKLMNOPRS")) {
        const std::string_view text = message_text(std::string(1, letter));
        if (shown.compare(0, text.size(), text) == 0 &&
            shown.find_first_not_of(' ', text.size()) == std::string::npos)
          messages.push_back(std::string(1, letter));
      }
    };
  }

  static dos::DriveMapping folder(const fs::path& p, bool fixed = false, bool read_only = false) {
    return {dos::DriveMapping::Kind::Folder, fs::weakly_canonical(p).string(), fixed, read_only};
  }

  // A:, B: and C: as the test wants them (the defaults above unless
  // changed), current drive C:, with writes through `files`.
  void remap(std::function<void(dos::DriveTable&)> change = {},
             FileSystem& files = host_file_system()) {
    dos::DriveTable table{};
    table[0] = folder(a);
    table[1] = folder(b);
    table[2] = folder(c, true);
    if (change) change(table);
    map_drives(table, 2, files);
    app.DN0D = NUM_DRV(app);
  }

  // Logs drive `drive` (1 = A:) at `path` as the log dialog does on success.
  void log(int drive, const std::string& path = "\\") {
    app.DSEL = drive;
    app.DDRV = std::string(1, static_cast<char>('A' + drive - 1)) + ":";
    app.DPTH = path;
    DSK_DAT(app);
  }

  static void make_file(const fs::path& p, std::size_t size, char fill = 'z') {
    fs::create_directories(p.parent_path());
    write_file(p, std::string(size, fill));
  }

  // Runs `body` until it returns (true) or the scripted keys run out (false).
  template <class Body>
  bool run(Body body) {
    try {
      body();
      return true;
    } catch (const KeysExhausted&) {
      return false;
    }
  }

  // The key after a message: late enough that the message's wait ends first.
  void push_after_message(int code) { keys().push(code, 5); }

  int error_tones() const {
    int n = 0;
    for (const auto& [hertz, ticks] : h.speaker.tones())
      if (hertz == 220) ++n;
    return n;
  }

  bool same_cells(const SavedScreen& before) const {
    const SavedScreen now = h.console.screen().save();
    for (int r = 0; r < kRows; ++r)
      for (int col = 0; col < kCols; ++col)
        if (!(now.cells[r][col] == before.cells[r][col])) return false;
    return true;
  }
};

}  // namespace tbx::test
