// The configuration dialog: its layout, keys, the file it writes, and a write
// that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "core/config.h"
#include "storage/memvar.h"
#include "program/config_file.h"
#include "settings/settings.h"
#include "support/harness.h"

namespace tbx::test {
namespace {

constexpr int kValueRows[] = {7, 9, 11, 13};

// The program as start-up leaves it, over a file system that can fail, with
// a screen of dark shade cells under the dialog so the shadow shows.
struct ConfigDialog : Harness {
  ConfigDialog() : Harness(true, true) {
    set_default_config(app, true);
    build_colour_strings(app);
    app.DBOX = "\xDB\xDF\xDB\xDB\xDB\xDC\xDB\xDB ";
    save_config(app);
    screen().set_colour("W/N");
    for (int r = 0; r < kRows; ++r) screen().say(r, 0, std::string(kCols, '\xB2'));
    before = screen().save();
    file_before = read_file(dir / "TAMBRIX.CFG");
  }

  // Runs the dialog; false when the keys ran out with the dialog still open.
  bool open() {
    try {
      QVCFG(app);
      return true;
    } catch (const KeysExhausted&) {
      app.procs.clear();
      app.failed_proc.reset();
      return false;
    }
  }
  // The item whose value cell is highlighted, 0 when none is.
  int selected() const {
    int found = 0;
    for (int i = 0; i < 4; ++i)
      if (attr(kValueRows[i], 27) == colour(app.MBCOL)) found = found ? -1 : i + 1;
    return found;
  }
  std::vector<MemVar> saved() const { return decode_memvars(read_file(dir / "TAMBRIX.CFG")); }

  SavedScreen before;
  std::string file_before;
};

TEST(ConfigDialog, LayoutTextsAndColours) {
  ConfigDialog t;
  t.app.XVOL = false;
  t.app.XFIL = true;
  EXPECT_FALSE(t.open());
  const Attr bd = Harness::colour(t.app.BDCOL), nt = Harness::colour(t.app.NTCOL),
             er = Harness::colour(t.app.ERCOL), ts = Harness::colour(t.app.TSCOL);

  EXPECT_EQ(t.text(3, 23, 33), "\xDB" + std::string(31, '\xDF') + "\xDB");
  EXPECT_EQ(t.text(18, 23, 33), "\xDB" + std::string(31, '\xDC') + "\xDB");
  EXPECT_EQ(t.text(5, 23, 33), "\xDB" + std::string(31, '\xC4') + "\xDB");
  EXPECT_EQ(t.text(15, 23, 33), "\xDB" + std::string(31, '\xCD') + "\xDB");
  EXPECT_EQ(t.attr(3, 23), bd);
  EXPECT_EQ(t.attr(15, 40), bd);
  EXPECT_EQ(t.text(4, 24, 31), "       \xF0 CONFIGURATION \xF0       ");
  EXPECT_EQ(t.attr(4, 31), nt);

  // The column of value cells, with the values of the variables.
  const char* const cells[] = {"\xDA\xC4\xBF", "\xB3 \xB3",    "\xC3\xC4\xB4", "\xB3\x04\xB3",
                               "\xC3\xC4\xB4", "\xB3\x04\xB3", "\xC3\xC4\xB4", "\xB3" "6\xB3",
                               "\xC0\xC4\xD9"};
  for (int r = 6; r <= 14; ++r) EXPECT_EQ(t.text(r, 26, 3), cells[r - 6]) << r;
  EXPECT_EQ(t.attr(8, 26), bd);
  EXPECT_EQ(t.attr(7, 27), Harness::colour(t.app.MBCOL));
  for (int r : {9, 11, 13}) EXPECT_EQ(t.attr(r, 27), er) << r;

  EXPECT_EQ(t.text(7, 30, 25), "Auto Disk ID (volume)    ");
  EXPECT_EQ(t.text(9, 30, 25), "Display Files (speed)    ");
  EXPECT_EQ(t.text(11, 30, 25), "Attention Tones (beeps)  ");
  EXPECT_EQ(t.text(13, 30, 25), "Left Margin (printer)    ");
  for (int r : kValueRows) EXPECT_EQ(t.attr(r, 30), ts) << r;

  EXPECT_EQ(t.text(16, 24, 31), "   \x18\x19 Select    SPACE Change   ");
  EXPECT_EQ(t.text(17, 24, 31), "          ESC  cancel          ");
  for (int c : {27, 28, 40, 44}) EXPECT_EQ(t.attr(16, c), er) << c;
  for (int c : {30, 46}) EXPECT_EQ(t.attr(16, c), nt) << c;
  EXPECT_EQ(t.attr(17, 34), er);
  EXPECT_EQ(t.attr(17, 39), nt);

  // The shadow: row 19 from column 25 to 57, columns 56 and 57 from row 4.
  const Cell shade{0xB0, Attr{0x07}};
  for (int c = 25; c <= 57; ++c) EXPECT_EQ(t.screen().at(19, c), shade) << c;
  for (int r = 4; r <= 19; ++r) {
    EXPECT_EQ(t.screen().at(r, 56), shade) << r;
    EXPECT_EQ(t.screen().at(r, 57), shade) << r;
  }
  for (const auto& [r, c] : {std::pair{19, 24}, {3, 56}, {20, 57}, {10, 58}})
    EXPECT_EQ(t.screen().at(r, c), t.before.cells[r][c]) << r << "," << c;
}

TEST(ConfigDialog, UpAndDownMoveTheBarAndWrapAround) {
  struct Case {
    std::vector<int> keys;
    int selected;
  };
  const Case cases[] = {
      {{}, 1},
      {{key::Up}, 4},
      {{key::Up, key::Down}, 1},
      {{key::Down, key::Down, key::Down}, 4},
      {{key::Down, key::Down, key::Down, key::Down}, 1},
      {{key::Down, key::Up, key::Up, key::Up}, 3},
  };
  for (const Case& c : cases) {
    ConfigDialog t;
    for (int k : c.keys) t.keys().push(k);
    EXPECT_FALSE(t.open());
    EXPECT_EQ(t.selected(), c.selected) << c.keys.size() << " keys";
  }
}

TEST(ConfigDialog, SpaceSwitchesTheOptionsAndStepsTheMarginRound) {
  ConfigDialog t;
  std::vector<std::string> margins;
  t.h.display.on_present = [&](const Screen& s) { margins.push_back(s.text(13, 27, 1)); };
  t.keys().push(key::Space);  // XVOL on
  t.keys().push(key::Down);
  t.keys().push(key::Space);  // XFIL off
  t.keys().push(key::Down);
  t.keys().push(key::Space);  // XTON off, then on again
  t.keys().push(key::Space);
  t.keys().push(key::Space);  // and off
  t.keys().push(key::Down);
  for (int i = 0; i < 4; ++i) t.keys().push(key::Space);
  EXPECT_FALSE(t.open());

  EXPECT_TRUE(t.app.XVOL);
  EXPECT_FALSE(t.app.XFIL);
  EXPECT_FALSE(t.app.XTON);
  EXPECT_EQ(t.app.XMRG, 0);
  EXPECT_EQ(t.text(7, 27, 1), "\x04");
  EXPECT_EQ(t.text(9, 27, 1), " ");
  EXPECT_EQ(t.text(11, 27, 1), " ");
  // The margin as shown before each key: 6 until the margin item is reached,
  // then 7, 8, 9 and back to 0.
  ASSERT_GE(margins.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(margins.end() - 5, margins.end()),
            (std::vector<std::string>{"6", "7", "8", "9", "0"}));
  // Nothing is written before the dialog closes.
  EXPECT_EQ(read_file(t.dir / "TAMBRIX.CFG"), t.file_before);
}

TEST(ConfigDialog, EscWritesTheChangedValuesAndRestoresTheScreen) {
  ConfigDialog t;
  for (int k : {key::Space, key::Down, key::Down, key::Space, key::Down, key::Space, key::Esc})
    t.keys().push(k);
  ASSERT_TRUE(t.open());

  const auto vars = t.saved();
  ASSERT_EQ(vars.size(), 11u);
  auto value = [&](const std::string& name) {
    for (const MemVar& v : vars)
      if (v.name == name) return v.value;
    ADD_FAILURE() << name << " missing";
    return decltype(MemVar::value){};
  };
  EXPECT_EQ(std::get<bool>(value("XVOL")), true);
  EXPECT_EQ(std::get<bool>(value("XFIL")), true);
  EXPECT_EQ(std::get<bool>(value("XTON")), false);
  EXPECT_EQ(std::get<double>(value("XMRG")), 7.0);
  EXPECT_EQ(std::get<std::string>(value("XBCK")), "B  ");
  EXPECT_EQ(std::get<std::string>(value("XERR")), "GR+");
  EXPECT_EQ(read_file(t.dir / "TAMBRIX.CFG"),
            (ConfigFile{.ton = false, .vol = true, .margin = kDouble7}.bytes()));
  EXPECT_EQ(t.screen().save().cells, t.before.cells);
}

TEST(ConfigDialog, EscAtOnceRewritesTheFileWithTheSameBytes) {
  ConfigDialog t;
  const long writes = t.faulty.writes_done();
  t.keys().push(key::Esc);
  ASSERT_TRUE(t.open());
  EXPECT_GT(t.faulty.writes_done(), writes);
  EXPECT_EQ(read_file(t.dir / "TAMBRIX.CFG"), t.file_before);
}

TEST(ConfigDialog, EnterAndLettersDoNothing) {
  ConfigDialog t;
  std::vector<SavedScreen> shown;
  t.h.display.on_present = [&](const Screen& s) { shown.push_back(s.save()); };
  for (int k : {int{key::Enter}, int{'x'}, int{'Q'}, int{key::Left}, int{key::PgDn}})
    t.keys().push(k);
  EXPECT_FALSE(t.open());
  ASSERT_EQ(shown.size(), 6u);
  for (const SavedScreen& s : shown) EXPECT_EQ(s.cells, shown.front().cells);
  EXPECT_FALSE(t.app.XVOL);
  EXPECT_TRUE(t.app.XFIL);
  EXPECT_TRUE(t.app.XTON);
  EXPECT_EQ(t.app.XMRG, 6);
}

// However the write breaks off, TAMBRIX.CFG stays as it was, and the failure
// ends the program with a line that names the file and the DOS error: the
// open error when the file cannot be made or take its name, the write error
// (29, a write fault) when writing it or making it durable fails.
TEST(ConfigDialog, AFailedWriteKeepsTheOldFileAndNamesItInTheMessage) {
  struct Case {
    long writes_left;  // creating the temporary file, writing it, syncing it, replacing
    int errno_value;
    const char* tail;
    ErrorKind kind;
  };
  // A write refused for want of permission is access denied (5); another
  // fault of the write is 29.
  for (const Case& c : {Case{0, EACCES, "open error TAMBRIX.CFG (5)", ErrorKind::Open},
                        Case{1, EIO, "write error TAMBRIX.CFG (29)", ErrorKind::Db},
                        Case{1, EACCES, "write error TAMBRIX.CFG (5)", ErrorKind::Db},
                        Case{2, EIO, "write error TAMBRIX.CFG (29)", ErrorKind::Db},
                        Case{3, EACCES, "open error TAMBRIX.CFG (5)", ErrorKind::Open}}) {
    SCOPED_TRACE(c.writes_left);
    ConfigDialog t;
    t.keys().push(key::Space);  // a change that must not reach the file
    t.keys().push(key::Esc);
    t.keys().push('x');         // for the handler's wait
    t.faulty.fail_after(c.writes_left, c.errno_value);
    try {
      QVCFG(t.app);
      ADD_FAILURE() << "the dialog closed without the failure";
      continue;
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind, c.kind);
      t.faulty.reset();
      EXPECT_EQ(read_file(t.dir / "TAMBRIX.CFG"), t.file_before);
      t.screen().show_cursor(false);
      const std::string line = handle_failure(t.app, e);
      const std::string row0 = t.row(0);
      // The line is counted within the procedure, not in the source file.
      const int n = message_line_number(row0, "QVCFG", c.tail);
      EXPECT_GT(n, 1) << row0;
      EXPECT_LT(n, 60) << row0;
      EXPECT_EQ(line, "Proc QVCFG line " + std::to_string(n) + ", " + c.tail);
      EXPECT_EQ(t.keys().pending(), 0u);
      EXPECT_TRUE(t.screen().cursor_visible());
    }
  }
}

}  // namespace
}  // namespace tbx::test
