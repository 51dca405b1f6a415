// A changer drive in the program: the box's list when the drive is logged,
// I and N on the disk screen, and the diskette's name on row 0.
#include <gtest/gtest.h>

#include "program/drive_fixture.h"

namespace tbx::test {
namespace {

constexpr int kLineCol = 19;

struct Changer : DriveHarness {
  fs::path box;
  std::string ACTION = "L";

  // A: a changer over `box`; its diskettes are folders unless a test adds images.
  Changer() {
    box = dir / "box";
    fs::create_directory(box);
    remap([&](dos::DriveTable& d) {
      d[0] = {dos::DriveMapping::Kind::Changer, box.string(), false, false};
    });
    // A screen of the program's colours under the dialogs, so that a shadow shows.
    app.screen.set_colour(app.NTCOL);
    app.screen.clear(0, 0, 24, 79);
  }

  void diskette(const std::string& name, const std::vector<std::string>& zips,
                const std::string& label = "") {
    fs::create_directories(box / name);
    for (const std::string& zip : zips) make_file(box / name / zip, 100);
    if (!label.empty()) write_file(box / name / ".tambrix-volume", label);
  }

  bool insert(const std::string& key) {
    for (const dos::Diskette& d : dos::changer_box(dos, 0))
      if (d.key == key) return dos::insert_diskette(dos, 0, d);
    return false;
  }
  std::string in_drive() const {
    const auto d = dos::inserted_diskette(dos, 0);
    return d ? d->key : "";
  }

  bool log_drive() {
    return run([&] { QVLOG(app, ACTION); });
  }
  bool disk_screen() {
    return run([&] { QVDFI(app); });
  }

  // The list's line at `row` (8 to 17) of a screen.
  static std::string line(const Screen& s, int row) { return s.text(row, kLineCol, 43); }
  // The first screen that shows the list, and how many did.
  const Screen* list_shot(int* count = nullptr) const {
    const Screen* first = nullptr;
    int n = 0;
    for (const Screen& s : shots)
      if (s.text(4, 27, 25) == "\xF0 INSERT DISKETTE IN A: \xF0") {
        if (!first) first = &s;
        ++n;
      }
    if (count) *count = n;
    return first;
  }
};

std::string entry(const std::string& disk, const std::string& name, bool in_drive = false) {
  return std::string(1, in_drive ? '\x10' : ' ') + disk + "  " + name +
         std::string(36 - name.size(), ' ') + " ";
}

TEST(ChangerList, LoggingShowsTheBoxThenLogsTheChosenDiskette) {
  Changer t;
  t.diskette("disk1", {"ONE.ZIP"});
  t.diskette("disk2", {"TWO.ZIP", "MORE.ZIP"}, "ZIP-002");
  t.diskette("disk10", {"TEN.ZIP"}, "ZIP-005");  // labelled, but disk 5 is not catalogued
  t.diskette("Disk3", {}, "ZIP-003");
  t.add_disk("  2");
  t.add_disk("  3");
  t.keys().push(key::Enter);  // A: in the drive menu
  t.keys().push(key::Down);
  t.keys().push(key::Enter);
  ASSERT_TRUE(t.log_drive());

  int shown = 0;
  const Screen* list = t.list_shot(&shown);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(shown, 2);
  const Screen& s = *list;
  // The dialog: frame, lines, shadow, texts in their colours.
  EXPECT_EQ(s.text(3, 16, 1), t.app.DBOX.substr(0, 1));
  EXPECT_EQ(s.text(21, 63, 1), t.app.DBOX.substr(4, 1));
  EXPECT_EQ(s.at(3, 16).attr, Harness::colour(t.app.BDCOL));
  EXPECT_EQ(s.text(5, 17, 46), std::string(46, '\xC4'));
  EXPECT_EQ(s.text(18, 17, 46), std::string(46, '\xCD'));
  EXPECT_EQ(s.at(22, 18).attr, Attr{0x07});
  EXPECT_EQ(s.at(10, 64).attr, Attr{0x07});
  EXPECT_EQ(s.text(6, 19, 14), "Disk  Diskette");
  EXPECT_EQ(s.at(6, 19).attr, Harness::colour(t.app.TSCOL));
  EXPECT_EQ(s.text(19, 24, 31), "<\xC4\xD9 insert           ESC cancel");
  EXPECT_EQ(s.at(19, 45).attr, Harness::colour(t.app.ERCOL));
  EXPECT_EQ(s.at(19, 49).attr, Harness::colour(t.app.NTCOL));
  EXPECT_EQ(s.text(20, 26, 28), "Hme  PgUp  \x18    \x19  PgDn  End");
  // Name order; the numbers of catalogued disks only.
  EXPECT_EQ(Changer::line(s, 8), entry("   ", "disk1"));
  EXPECT_EQ(Changer::line(s, 9), entry("  2", "disk2"));
  EXPECT_EQ(Changer::line(s, 10), entry("  3", "Disk3"));
  EXPECT_EQ(Changer::line(s, 11), entry("   ", "disk10"));
  EXPECT_EQ(Changer::line(s, 12), std::string(43, ' '));
  EXPECT_EQ(s.at(8, kLineCol).attr, Harness::colour(t.app.MBCOL));
  EXPECT_EQ(s.at(9, kLineCol).attr, Harness::colour(t.app.NTCOL));

  // Enter inserted disk2 and the log went on as for any diskette.
  EXPECT_EQ(t.in_drive(), "disk2");
  EXPECT_EQ(t.ACTION, "L");
  EXPECT_EQ(t.app.DSEL, 1);
  EXPECT_EQ(t.app.DDRV, "A:");
  EXPECT_EQ(t.app.DDIR, (std::vector<std::string>{"MORE.ZIP", "TWO.ZIP"}));
  EXPECT_TRUE(t.messages.empty());
}

TEST(ChangerList, EscLeavesTheDriveAsItWasAndNothingLogged) {
  Changer t;
  t.diskette("a", {"A.ZIP"});
  t.diskette("b", {"B.ZIP"});
  t.log(2);
  const SavedScreen before = t.app.screen.save();
  t.keys().type("a");
  t.keys().push(key::Esc);
  ASSERT_TRUE(t.log_drive());
  EXPECT_EQ(t.ACTION, "N");
  EXPECT_EQ(t.in_drive(), "") << "still empty";
  EXPECT_EQ(t.app.DSEL, 2);
  EXPECT_TRUE(t.same_cells(before));

  // With a diskette in the drive, the list starts on it and marks it.
  ASSERT_TRUE(t.insert("b"));
  t.shots.clear();
  t.ACTION = "L";
  t.keys().type("a");
  t.keys().push(key::Esc);
  ASSERT_TRUE(t.log_drive());
  const Screen* list = t.list_shot();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Changer::line(*list, 9), entry("   ", "b", true));
  EXPECT_EQ(list->at(9, kLineCol).attr, Harness::colour(t.app.MBCOL));
  EXPECT_EQ(t.ACTION, "N");
  EXPECT_EQ(t.in_drive(), "b");
  EXPECT_EQ(t.app.DSEL, 2);
}

TEST(ChangerList, ANonDosDisketteIsInsertedButNotLogged) {
  Changer t;
  Changer::make_file(t.box / "junk.img", 5000, 'j');
  t.log(2);
  t.keys().type("a");
  t.keys().push(key::Enter);
  ASSERT_TRUE(t.log_drive());
  EXPECT_EQ(t.messages, (std::vector<std::string>{"J"}));
  EXPECT_EQ(t.ACTION, "N");
  EXPECT_EQ(t.in_drive(), "junk.img");
  EXPECT_EQ(t.app.DSEL, 2);
}

TEST(ChangerList, TenLinesAPageAndTheKeysThatMoveThroughThem) {
  Changer t;
  for (int n = 1; n <= 25; ++n) t.diskette("d" + std::to_string(n), {});
  t.log(2);
  t.keys().type("a");
  for (int code : {key::End, key::Up, key::PgUp, key::Home, key::PgDn, key::Down, key::Esc})
    t.keys().push(code);
  ASSERT_TRUE(t.log_drive());
  std::vector<const Screen*> list;
  for (const Screen& s : t.shots)
    if (s.text(4, 27, 3) == "\xF0 I") list.push_back(&s);
  ASSERT_EQ(list.size(), 7u);
  auto bar = [&](const Screen& s) {
    for (int row = 8; row <= 17; ++row)
      if (s.at(row, kLineCol).attr == Harness::colour(t.app.MBCOL)) return row;
    return 0;
  };
  auto name_at = [](const Screen& s, int row) {
    std::string text = s.text(row, 25, 36);
    return text.substr(0, text.find(' '));
  };
  EXPECT_EQ(name_at(*list[0], 8), "d1");
  EXPECT_EQ(name_at(*list[0], 17), "d10");
  EXPECT_EQ(bar(*list[0]), 8);
  // End: the last page ends with d25, highlighted on the last line.
  EXPECT_EQ(name_at(*list[1], 8), "d16");
  EXPECT_EQ(bar(*list[1]), 17);
  EXPECT_EQ(name_at(*list[1], 17), "d25");
  EXPECT_EQ(bar(*list[2]), 16);  // Up
  // PgUp: ten back, d14, at the top of its page.
  EXPECT_EQ(bar(*list[3]), 8);
  EXPECT_EQ(name_at(*list[3], 8), "d14");
  EXPECT_EQ(name_at(*list[4], 8), "d1");  // Home
  // PgDn from d1: d11, on the last line of the page d2..d11; Down scrolls one.
  EXPECT_EQ(bar(*list[5]), 17);
  EXPECT_EQ(name_at(*list[5], 17), "d11");
  EXPECT_EQ(name_at(*list[6], 17), "d12");
  EXPECT_EQ(name_at(*list[6], 8), "d3");
}

TEST(ChangerList, HostNamesAreShownSafeAndCutToTheLine) {
  Changer t;
  const std::string hostile = "\x1b]0;owned\x07 and a name far too long for the list.img";
  Changer::make_file(t.box / hostile, 10);
  t.log(2);
  t.keys().type("a");
  t.keys().push(key::Esc);
  ASSERT_TRUE(t.log_drive());
  const Screen* list = t.list_shot();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->text(8, 25, 37), "?]0;owned? and a name far too long f ");
  EXPECT_EQ(list->text(8, 63, 1), t.app.DBOX.substr(3, 1)) << "the frame is whole";
  for (int col = kLineCol; col < kLineCol + 43; ++col) EXPECT_GE(list->at(8, col).ch, 0x20) << col;
}

TEST(ChangerList, AnEmptyBoxOffersNothingToInsert) {
  Changer t;
  t.log(2);
  t.keys().type("a");
  t.keys().push(key::Enter);
  t.keys().push(key::Esc);
  ASSERT_TRUE(t.log_drive());
  int shown = 0;
  const Screen* list = t.list_shot(&shown);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(shown, 2) << "Enter only beeped";
  EXPECT_EQ(Changer::line(*list, 8), std::string(43, ' '));
  EXPECT_EQ(list->at(8, kLineCol).attr, Harness::colour(t.app.MBCOL));
  EXPECT_EQ(t.error_tones(), 1);
  EXPECT_EQ(t.ACTION, "N");
}

TEST(ChangerDiskScreen, NInsertsTheNextDisketteUntilTheBoxIsDone) {
  Changer t;
  t.app.XVOL = true;
  t.diskette("disk1 of the box", {"ONE.ZIP"});
  t.diskette("disk2", {"TWO.ZIP"}, "ZIP-002");
  Changer::make_file(t.box / "disk3.img", 3000, 'x');
  ASSERT_TRUE(t.insert("disk1 of the box"));
  t.log(1);
  t.keys().type("nn");
  t.push_after_message('n');  // after "J"
  t.push_after_message('N');  // after "S"
  ASSERT_FALSE(t.disk_screen());

  std::vector<const Screen*> grids;  // the disk screen at each key wait
  for (const Screen& s : t.shots)
    if (s.text(22, 1, 4) == "DISK") grids.push_back(&s);
  ASSERT_EQ(grids.size(), 5u);
  EXPECT_EQ(grids[0]->text(0, 0, 80), " Path: A:\\*.zip" + std::string(17, ' ') +
                                          "Diskette: disk1 of the box" + std::string(22, ' '));
  EXPECT_EQ(grids[0]->at(0, 32).attr, Harness::colour(t.app.TSCOL));
  EXPECT_EQ(grids[0]->at(0, 42).attr, Harness::colour(t.app.ERCOL));
  EXPECT_EQ(grids[0]->text(2, 3, 13), "ONE.ZIP      ");
  // The next one, read as the log directory with its label's number.
  EXPECT_EQ(grids[1]->text(0, 42, 38), "disk2" + std::string(33, ' '));
  EXPECT_EQ(grids[1]->text(2, 3, 13), "TWO.ZIP      ");
  EXPECT_EQ(grids[1]->text(3, 67, 11), "ZIP-002    ");
  EXPECT_EQ(grids[1]->text(4, 71, 3), "  2");
  // A non-DOS diskette: said so, and shown empty.
  EXPECT_EQ(grids[2]->text(0, 42, 10), "disk3.img ");
  EXPECT_EQ(grids[2]->text(2, 3, 13), std::string(13, ' '));
  EXPECT_EQ(grids[2]->text(8, 71, 3), "  0");
  // After the last: the message, and the last one stays in the drive.
  EXPECT_EQ(t.messages, (std::vector<std::string>{"J", "S", "S"}));
  EXPECT_EQ(t.in_drive(), "disk3.img");
  EXPECT_EQ(grids[4]->text(0, 42, 10), "disk3.img ");
  for (const Screen* s : grids)
    EXPECT_EQ(s->text(22, 1, 72),
              "DISK       Update   Verify   Rename   Copy   Delete   Space   Log   Quit");
}

TEST(ChangerDiskScreen, IChoosesADisketteFromTheBox) {
  Changer t;
  t.diskette("disk1", {"ONE.ZIP"});
  t.diskette("disk2", {"TWO.ZIP"});
  t.diskette("disk3", {"THREE.ZIP", "FOUR.ZIP"});
  ASSERT_TRUE(t.insert("disk1"));
  t.log(1);
  t.keys().type("i");
  t.keys().push(key::Esc);  // nothing changes
  t.keys().type("I");
  t.keys().push(key::End);
  t.keys().push(key::Enter);
  ASSERT_FALSE(t.disk_screen());
  EXPECT_EQ(t.in_drive(), "disk3");
  EXPECT_EQ(t.app.DDIR, (std::vector<std::string>{"FOUR.ZIP", "THREE.ZIP"}));
  EXPECT_EQ(t.app.DNDX, 1);
  EXPECT_EQ(t.shots.back().text(0, 42, 6), "disk3 ");
  EXPECT_EQ(t.shots.back().text(2, 3, 13), "FOUR.ZIP     ");
  // Esc gave the disk screen back exactly.
  std::size_t first_list = 0;
  while (first_list < t.shots.size() && t.shots[first_list].text(4, 27, 3) != "\xF0 I")
    ++first_list;
  ASSERT_LT(first_list + 1, t.shots.size());
  const Screen& after_esc = t.shots[first_list + 1];
  EXPECT_EQ(after_esc.text(22, 1, 4), "DISK");
  EXPECT_EQ(after_esc.save().cells, t.shots.front().save().cells);
}

TEST(ChangerDiskScreen, TheNameIsOfTheDisketteThePageShows) {
  Changer t;
  t.diskette("disk1", {"ONE.ZIP"});
  Changer::make_file(t.box / "junk.img", 5000, 'j');
  ASSERT_TRUE(t.insert("disk1"));
  t.log(1);
  // L, A:, the junk from the box: a non-DOS diskette, so nothing is logged
  // and the page stays as it was, name and all.
  t.keys().type("l");
  t.keys().push(key::Enter);
  t.keys().push(key::Down);
  t.keys().push(key::Enter);
  t.push_after_message(key::Down);
  ASSERT_FALSE(t.disk_screen());
  EXPECT_EQ(t.messages, (std::vector<std::string>{"J"}));
  EXPECT_EQ(t.in_drive(), "junk.img");
  EXPECT_EQ(t.app.DDIR, (std::vector<std::string>{"ONE.ZIP"}));
  EXPECT_EQ(t.shots.back().text(0, 32, 16), "Diskette: disk1 ");
  EXPECT_EQ(t.shots.back().text(2, 3, 13), "ONE.ZIP      ");
}

TEST(ChangerDiskScreen, INAndTheNameBelongToChangersOnly) {
  Changer t;
  t.diskette("disk1", {"ONE.ZIP"});
  ASSERT_TRUE(t.insert("disk1"));
  Changer::make_file(t.b / "B.ZIP", 10);
  t.log(2);
  t.keys().type("niNI");
  ASSERT_FALSE(t.disk_screen());
  ASSERT_EQ(t.shots.size(), 5u);
  for (const Screen& s : t.shots) {
    EXPECT_EQ(s.save().cells, t.shots.front().save().cells);
    EXPECT_EQ(s.text(0, 31, 49), std::string(49, ' '));
  }
  EXPECT_EQ(t.in_drive(), "disk1");
  EXPECT_EQ(t.app.DDIR, (std::vector<std::string>{"B.ZIP"}));
}

TEST(ChangerDiskScreen, TheNameGivesWayToAnotherLogDriveAndToTheZipList) {
  Changer t;
  t.diskette("disk1", {"ONE.ZIP"});
  ASSERT_TRUE(t.insert("disk1"));
  Changer::make_file(t.b / "B.ZIP", 10);
  t.log(1);
  t.screen().set_colour(t.app.NTCOL);
  t.screen().say(0, 40, "under");  // what the disk screen found there
  const SavedScreen before = t.screen().save();
  auto row_as_before = [&](const Screen& s) {
    for (int col = 32; col < kCols; ++col)
      if (!(s.at(0, col) == before.cells[0][static_cast<std::size_t>(col)])) return false;
    return true;
  };
  t.keys().type("q");
  EXPECT_TRUE(t.disk_screen());
  EXPECT_EQ(t.shots.front().text(0, 32, 15), "Diskette: disk1");
  EXPECT_TRUE(row_as_before(t.screen())) << "left for the zip list";

  t.shots.clear();
  t.keys().type("l");
  t.keys().type("b");
  t.keys().type("q");
  EXPECT_TRUE(t.disk_screen());
  EXPECT_EQ(t.shots.front().text(0, 32, 15), "Diskette: disk1");
  EXPECT_EQ(t.app.MODE, 1);
  // Logged B:, and left: the row as it was under the name.
  for (int col = 32; col < kCols; ++col) {
    EXPECT_EQ(t.screen().at(0, col), before.cells[0][static_cast<std::size_t>(col)]) << col;
    EXPECT_EQ(t.shots.back().at(0, col), before.cells[0][static_cast<std::size_t>(col)]) << col;
  }
}

}  // namespace
}  // namespace tbx::test
