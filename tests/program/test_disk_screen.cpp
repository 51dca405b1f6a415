// The disk screen: layout and figures, the grid's paging, refusals, and
// what the commands leave on it.
#include <gtest/gtest.h>

#include "program/drive_fixture.h"

namespace tbx::test {
namespace {

// "F001.ZIP" ...: names that sort as they are numbered.
std::string entry_name(int n) {
  std::string digits = std::to_string(n);
  return "F" + std::string(3 - digits.size(), '0') + digits + ".ZIP";
}

struct DiskScreen : DriveHarness {
  void add_entries(int count) {
    for (int n = 1; n <= count; ++n) make_file(a / entry_name(n), static_cast<std::size_t>(n));
  }
  bool show() {
    return run([&] { QVDFI(app); });
  }

  static constexpr int kCols[] = {3, 17, 31, 45};
  // The name in the cell, "" for a blank cell.
  static std::string cell(const Screen& s, int row, int col) {
    const std::string text = s.text(row, col, 13);
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
  }
  // The entry number shown in the cell (from its name), 0 when blank.
  static int entry_at(const Screen& s, int row, int col) {
    const std::string name = cell(s, row, col);
    return name.size() == 8 && name[0] == 'F' ? std::stoi(name.substr(1, 3)) : 0;
  }
  // Where the bar is: {row, col}, {0, 0} when no cell has it.
  std::pair<int, int> bar(const Screen& s) const {
    std::pair<int, int> found{0, 0};
    for (int col : kCols)
      for (int row = 2; row <= 14; ++row)
        if (s.at(row, col).attr == colour(app.MBCOL)) found = {row, col};
    return found;
  }
  // The entries of the page in grid order (column by column).
  static std::vector<int> page(const Screen& s) {
    std::vector<int> out;
    for (int col : kCols)
      for (int row = 2; row <= 14; ++row) out.push_back(entry_at(s, row, col));
    return out;
  }
  static std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int n = first; n <= last; ++n) out.push_back(n);
    while (out.size() < 52) out.push_back(0);
    return out;
  }
  void push(int code, int times = 1) {
    for (int i = 0; i < times; ++i) keys().push(code);
  }
};

TEST(DiskScreen, LayoutFiguresAndCommandBar) {
  DiskScreen t;
  DriveSpaceOverride fake([](int drive) -> std::optional<DriveSpace> {
    if (drive == 1) return DriveSpace{1457664, 1000000};
    return std::nullopt;
  });
  t.make_file(t.a / "FIRST.ZIP", 1536);
  t.make_file(t.a / "SECOND.ZIP", 700);
  t.log(1);
  t.push(key::Down);
  EXPECT_FALSE(t.show());
  ASSERT_EQ(t.shots.size(), 2u);
  const Screen& s = t.shots[0];
  EXPECT_EQ(s.text(0, 0, 32), " Path: A:\\*.zip" + std::string(17, ' '));
  EXPECT_EQ(s.at(0, 1).attr, Harness::colour(t.app.TSCOL));
  EXPECT_EQ(s.at(0, 7).attr, Harness::colour(t.app.ERCOL));
  // The frames and lines.
  EXPECT_EQ(s.text(1, 0, 1), "\xDA");
  EXPECT_EQ(s.text(1, 58, 1), "\xC2");
  EXPECT_EQ(s.text(1, 79, 1), "\xBF");
  EXPECT_EQ(s.text(21, 0, 1), "\xC0");
  EXPECT_EQ(s.text(21, 58, 1), "\xC1");
  EXPECT_EQ(s.text(21, 79, 1), "\xD9");
  EXPECT_EQ(s.text(5, 58, 1), "\xB3");
  for (int row : {3, 9, 11})
    EXPECT_EQ(s.text(row, 58, 22), "\xC3" + std::string(20, '\xC4') + "\xB4") << row;
  EXPECT_EQ(s.text(15, 0, 1), "\xC3");
  EXPECT_EQ(s.text(15, 1, 57), std::string(57, '\xC4'));
  EXPECT_EQ(s.text(15, 58, 1), "\xC5");
  EXPECT_EQ(s.text(15, 79, 1), "\xB4");
  EXPECT_EQ(s.at(15, 30).attr, Harness::colour(t.app.BDCOL));
  // The labels and the figures.
  EXPECT_EQ(s.text(2, 59, 16), "Disk Information");
  EXPECT_EQ(s.text(4, 60, 14), "Disk #     XXX");
  EXPECT_EQ(s.text(5, 60, 14), "Size     1.44M");
  EXPECT_EQ(s.text(6, 60, 14), "Used      447k");
  EXPECT_EQ(s.text(7, 60, 14), "Remain    977k");
  EXPECT_EQ(s.text(8, 60, 14), "No.Files     2");
  EXPECT_EQ(s.text(10, 59, 20), ".Zipfile Information");
  EXPECT_EQ(s.text(12, 60, 14), "Zip Size    2k");
  EXPECT_EQ(s.text(13, 60, 14), "Reg Size      ");
  EXPECT_EQ(s.text(14, 60, 14), "No.Files      ");
  EXPECT_EQ(s.text(16, 59, 16), "File Information");
  EXPECT_EQ(s.text(17, 60, 8), "Zip Size");
  EXPECT_EQ(s.text(20, 60, 8), "Mod Time");
  EXPECT_EQ(s.at(4, 60).attr, Harness::colour(t.app.TSCOL));
  EXPECT_EQ(s.at(4, 71).attr, Harness::colour(t.app.ERCOL));
  // The grid: the highlighted first file, the second below it.
  EXPECT_EQ(s.text(2, 3, 13), "FIRST.ZIP    ");
  EXPECT_EQ(s.text(3, 3, 13), "SECOND.ZIP   ");
  EXPECT_EQ(s.text(4, 3, 13), std::string(13, ' '));
  EXPECT_EQ(s.at(2, 3).attr, Harness::colour(t.app.MBCOL));
  EXPECT_EQ(s.at(3, 3).attr, Harness::colour(t.app.NTCOL));
  // The command bar.
  EXPECT_EQ(s.text(22, 1, 72),
            "DISK       Update   Verify   Rename   Copy   Delete   Space   Log   Quit");
  for (int col : {12, 21, 30, 39, 46, 55, 63, 69})
    EXPECT_EQ(s.at(22, col).attr, Harness::colour(t.app.ERCOL)) << col;
  EXPECT_EQ(s.at(22, 13).attr, Harness::colour(t.app.NTCOL));
  EXPECT_EQ(s.text(23, 1, 8), "COMMANDS");
  EXPECT_EQ(s.text(24, 1, 8), "<\xC4\xD9 read");
  // The size follows the bar.
  EXPECT_EQ(t.shots[1].text(12, 69, 5), " 700b");
  EXPECT_EQ(t.shots[1].at(3, 3).attr, Harness::colour(t.app.MBCOL));
  EXPECT_EQ(t.app.DSRC, "A:\\SECOND.ZIP");
  EXPECT_EQ(t.app.DNDX, 2);
}

TEST(DiskScreen, VolumeRowWhenLabelsAreOn) {
  DiskScreen t;
  t.app.XVOL = true;
  ASSERT_TRUE(dos::PUTVOL(t.dos, 1, "ZIP-042"));
  t.add_entries(1);
  t.log(1);
  t.show();
  const Screen& s = t.shots[0];
  EXPECT_EQ(s.text(3, 58, 21), "\xB3 Volume ZIP-042     ");
  EXPECT_EQ(s.text(4, 71, 3), " 42");
}

TEST(DiskScreen, EmptyDirectoryShowsBlankCells) {
  DiskScreen t;
  t.log(2);
  t.show();
  const Screen& s = t.shots[0];
  EXPECT_EQ(DiskScreen::page(s), DiskScreen::range(1, 0));
  EXPECT_EQ(s.at(2, 3).attr, Harness::colour(t.app.MBCOL));
  EXPECT_EQ(s.text(8, 71, 3), "  0");
  EXPECT_EQ(s.text(12, 69, 5), "     ");
  EXPECT_EQ(t.app.DSRC, "B:\\");
}

TEST(DiskScreen, SixtyFilesEndAndHome) {
  DiskScreen t;
  t.add_entries(60);
  t.log(1);
  t.push(key::End);
  t.push(key::Home);
  t.show();
  ASSERT_EQ(t.shots.size(), 3u);
  EXPECT_EQ(DiskScreen::page(t.shots[0]), DiskScreen::range(1, 52));
  EXPECT_EQ(DiskScreen::page(t.shots[1]), DiskScreen::range(9, 60));
  EXPECT_EQ(t.bar(t.shots[1]), std::pair(14, 45));
  EXPECT_EQ(DiskScreen::page(t.shots[2]), DiskScreen::range(1, 52));
  EXPECT_EQ(t.bar(t.shots[2]), std::pair(2, 3));
}

TEST(DiskScreen, SixtyFilesDownFromTheThirdColumn) {
  DiskScreen t;
  t.add_entries(60);
  t.log(1);
  t.push(key::Down, 38);  // entry 39, bottom of the third column
  t.push(key::Down);
  t.push(key::End);
  t.push(key::Up, 13);  // entry 47, bottom of the third column of page 9..60
  t.push(key::Down);
  t.show();
  ASSERT_EQ(t.shots.size(), 55u);
  EXPECT_EQ(t.bar(t.shots[38]), std::pair(14, 31));
  EXPECT_EQ(t.app.DNDX, 48);
  // Down laid the same page out again with entry 40 at the top of the last column.
  EXPECT_EQ(DiskScreen::page(t.shots[39]), DiskScreen::range(1, 52));
  EXPECT_EQ(t.bar(t.shots[39]), std::pair(2, 45));
  EXPECT_EQ(DiskScreen::page(t.shots[53]), DiskScreen::range(9, 60));
  EXPECT_EQ(t.bar(t.shots[53]), std::pair(14, 31));
  EXPECT_EQ(DiskScreen::entry_at(t.shots[53], 14, 31), 47);
  EXPECT_EQ(DiskScreen::page(t.shots[54]), DiskScreen::range(1, 52));
  EXPECT_EQ(t.bar(t.shots[54]), std::pair(10, 45));
  EXPECT_EQ(DiskScreen::entry_at(t.shots[54], 10, 45), 48);
}

TEST(DiskScreen, HundredFilesRightAndLeftPastThePage) {
  DiskScreen t;
  t.add_entries(100);
  t.log(1);
  t.push(key::Right, 3);  // 14, 27, 40
  t.push(key::Right);     // 53: the page ends with it
  t.push(key::Right);     // 66
  t.push(key::Down, 4);   // 70: the page is 19..70
  t.push(key::Left, 3);   // 31, at the bottom of the first column
  t.push(key::Up, 12);    // 19, at the top of the first column
  t.push(key::Up);        // 18: the page starts with it
  t.push(key::Left);      // 5: the page ends with it
  t.show();
  ASSERT_EQ(t.shots.size(), 27u);
  EXPECT_EQ(t.bar(t.shots[3]), std::pair(2, 45));
  EXPECT_EQ(DiskScreen::page(t.shots[4]), DiskScreen::range(2, 53));
  EXPECT_EQ(t.bar(t.shots[4]), std::pair(14, 45));
  EXPECT_EQ(DiskScreen::page(t.shots[5]), DiskScreen::range(15, 66));
  EXPECT_EQ(DiskScreen::page(t.shots[9]), DiskScreen::range(19, 70));
  EXPECT_EQ(t.bar(t.shots[9]), std::pair(14, 45));
  EXPECT_EQ(t.bar(t.shots[12]), std::pair(14, 3));
  EXPECT_EQ(DiskScreen::page(t.shots[24]), DiskScreen::range(19, 70));
  EXPECT_EQ(t.bar(t.shots[24]), std::pair(2, 3));
  EXPECT_EQ(DiskScreen::page(t.shots[25]), DiskScreen::range(18, 69));
  EXPECT_EQ(t.bar(t.shots[25]), std::pair(2, 3));
  EXPECT_EQ(DiskScreen::page(t.shots[26]), DiskScreen::range(1, 52));
  EXPECT_EQ(t.bar(t.shots[26]), std::pair(6, 3));
  EXPECT_EQ(t.app.DNDX, 5);
}

TEST(DiskScreen, MovesThatCannotBeMadeChangeNothing) {
  DiskScreen t;
  t.add_entries(20);
  t.log(1);
  t.push(key::Up);
  t.push(key::Left);
  t.push(key::Esc);
  t.push('x');
  t.push(key::End);
  t.push(key::Down);
  t.push(key::Right);
  t.show();
  ASSERT_EQ(t.shots.size(), 8u);
  for (int i : {1, 2, 3, 4}) {
    EXPECT_EQ(t.bar(t.shots[i]), std::pair(2, 3)) << i;
    EXPECT_EQ(DiskScreen::page(t.shots[i]), DiskScreen::range(1, 20)) << i;
  }
  for (int i : {5, 6, 7}) EXPECT_EQ(t.bar(t.shots[i]), std::pair(8, 17)) << i;
  EXPECT_EQ(t.app.DNDX, 20);
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(t.error_tones(), 0);
}

TEST(DiskScreen, CommandsOnAnEmptyDirectoryAreRefused) {
  DiskScreen t;
  t.log(2);
  for (int code : {'U', 'v', 'R', 'c', 'D'}) t.push_after_message(code);
  t.push_after_message(key::Enter);
  EXPECT_FALSE(t.show());
  EXPECT_EQ(t.messages, (std::vector<std::string>{"B", "B", "B", "B", "B"}));
  // Enter only beeps: one error tone more than the five messages.
  EXPECT_EQ(t.error_tones(), 6);
  // Every refusal left the screen as it was.
  EXPECT_TRUE(t.same_cells(t.shots[0].save()));
}

TEST(DiskScreen, UpdateAndVerifyAreRefusedOnAFixedDisk) {
  DiskScreen t;
  t.make_file(t.c / "ZIPS" / "ONE.ZIP", 10);
  t.log(3, "\\ZIPS\\");
  t.push_after_message('u');
  t.push_after_message('V');
  t.show();
  EXPECT_EQ(t.messages, (std::vector<std::string>{"C", "C"}));
  EXPECT_EQ(t.error_tones(), 2);
  EXPECT_EQ(t.shots.back().text(0, 7, 24), "C:\\ZIPS\\*.zip" + std::string(11, ' '));
}

TEST(DiskScreen, UpdateOnADisketteIsNotRefused) {
  DiskScreen t;
  t.add_entries(3);
  t.log(1);
  t.push('U');
  t.push('V');
  t.show();
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(t.shots.size(), 3u);
}

TEST(DiskScreen, QuitReturnsToTheZipList) {
  DiskScreen t;
  t.add_entries(3);
  t.log(1);
  t.app.MODE = 2;
  t.push(key::Down);
  t.push('q');
  EXPECT_TRUE(t.show());
  EXPECT_EQ(t.app.MODE, 1);
  // The highlighted entry outlives the screen.
  EXPECT_EQ(t.app.DNDX, 2);
}

TEST(DiskScreen, NextDiskNumberComesFromTheHighestCatalogued) {
  struct Case {
    std::vector<std::string> disks;  // "free" for a free record
    int expected;
  };
  const Case cases[] = {{{}, 1}, {{"  3", " 41", "  7"}, 42}, {{"free"}, 1}, {{"free", "999"}, 1000}};
  for (const Case& c : cases) {
    DiskScreen t;
    for (const std::string& d : c.disks) d == "free" ? t.add_free_disk() : t.add_disk(d);
    EXPECT_EQ(next_disk_number(t.app), c.expected) << c.expected;
  }
}

TEST(DiskScreen, DeletionRedrawsTheListAndTheFigures) {
  DiskScreen t;
  t.add_entries(3);
  t.log(1);
  t.push(key::Down);
  t.push('d');
  t.push('y');
  t.show();
  EXPECT_FALSE(fs::exists(t.a / entry_name(2)));
  const Screen& s = t.shots.back();
  EXPECT_EQ(DiskScreen::cell(s, 2, 3), entry_name(1));
  EXPECT_EQ(DiskScreen::cell(s, 3, 3), entry_name(3));
  EXPECT_EQ(DiskScreen::cell(s, 4, 3), "");
  EXPECT_EQ(s.text(8, 71, 3), "  2");
  EXPECT_EQ(t.bar(s), std::pair(2, 3));
}

TEST(DiskScreen, RenameRereadsTheListWithoutARedraw) {
  DiskScreen t;
  t.add_entries(3);
  t.log(1);
  t.push('r');
  t.keys().type("ZZZ");
  t.push(key::Enter);
  t.show();
  EXPECT_TRUE(fs::exists(t.a / "ZZZ.ZIP"));
  EXPECT_EQ(t.app.DDIR, (std::vector<std::string>{entry_name(2), entry_name(3), "ZZZ.ZIP"}));
  // The bar shows the entry now first; the other cells are as they were.
  const Screen& s = t.shots.back();
  EXPECT_EQ(DiskScreen::cell(s, 2, 3), entry_name(2));
  EXPECT_EQ(DiskScreen::cell(s, 3, 3), entry_name(2));
  EXPECT_EQ(DiskScreen::cell(s, 4, 3), entry_name(3));
  EXPECT_EQ(t.app.DSRC, "A:\\" + entry_name(2));
}

TEST(DiskScreen, LogAnotherDriveRedrawsUnlessRefused) {
  DiskScreen t;
  t.add_entries(3);
  t.make_file(t.b / "OTHER.ZIP", 5000);
  t.log(1);
  t.push('L');
  t.push(key::Esc);  // refused: nothing redrawn
  t.push('l');
  t.keys().type("B");
  t.show();
  EXPECT_EQ(t.app.DSEL, 2);
  const Screen& s = t.shots.back();
  EXPECT_EQ(s.text(0, 7, 24), "B:\\*.zip" + std::string(16, ' '));
  EXPECT_EQ(DiskScreen::cell(s, 2, 3), "OTHER.ZIP");
  EXPECT_EQ(DiskScreen::cell(s, 3, 3), "");
  EXPECT_EQ(s.text(8, 71, 3), "  1");
  EXPECT_EQ(s.text(12, 69, 5), "   5k");
}

TEST(DiskScreen, HostileNamesNeverReachTheScreenRaw) {
  DiskScreen t;
  // A name that would clear a terminal, one with a bell and one that is
  // not UTF-8; and a link that leads out of the drive.
  t.make_file(t.a / "\x1b[2J\x1b[H.zip", 10);
  t.make_file(t.a / "bell\x07.zip", 10);
  t.make_file(t.a / "\xff\xfe.zip", 10);
  t.make_file(t.dir / "outside" / "SECRET.ZIP", 10);
  fs::create_symlink(t.dir / "outside" / "SECRET.ZIP", t.a / "LINK.ZIP");
  t.log(1);
  t.show();
  ASSERT_EQ(t.app.DNZF, 3);
  const Screen& s = t.shots[0];
  for (int n = 0; n < 3; ++n) {
    const std::string& name = t.app.DDIR[static_cast<std::size_t>(n)];
    EXPECT_EQ(DiskScreen::cell(s, 2 + n, 3), name);
    for (char ch : name) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << name;
    EXPECT_NE(name, "LINK.ZIP");
  }
}

}  // namespace
}  // namespace tbx::test
