// The file list of an archive: panel view and full-screen view.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "browse/browse.h"
#include "core/catalogue.h"
#include "core/core.h"
#include "core/text.h"
#include "support/harness.h"

namespace tbx::test {
namespace {

// Drives QVFIA with scripted keys and checks the characters, colours and FILES record it leaves. A
// test fills the catalogue, calls highlight to put ZIPS, app and loop in the state QVFIA starts
// from, pushes keys and calls browse. When the keys run out, an exception ends the wait, so the
// screen can be read as it stood at that moment. Members are called F01.TXT, F02.TXT and so on,
// zero-padded so that name order is number order up to 99, which lets expect_grid work out a
// slot's text from a count.
std::string member(int n) { return std::string(n < 10 ? "F0" : "F") + std::to_string(n) + ".TXT"; }

// Position of a slot's leading blank; the name starts one column further right. Grid columns are
// 2, 16, 30 and 44, and the top row is 16 in the panel view and 2 in the full-screen view, so the
// views hold 20 and 76 slots.
struct Slot {
  int row, col;
  bool operator==(const Slot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Slot& s) {
  return os << "(" << s.row << "," << s.col << ")";
}

struct FileList : Harness {
  ZipListLoop loop;

  FileList() { start_catalogue(); }

  void add_members(const std::string& zip, const std::string& disk, int count) {
    // A count of 0 adds nothing, which gives a neighbour without members. Archives share the same
    // names from F01.TXT on, so only zip and disk tell their records apart.
    for (int n = 1; n <= count; ++n) add_file(zip, disk, member(n));
  }
  // The state the zip list leaves when Enter is pressed on this archive.
  void highlight(const std::string& zip, const std::string& disk, int row = 7) {
    QV_MSCR(app);
    db.select("ZIPS");
    WorkArea& zips = db.current();
    zips.set_order(1);
    // The key is the name padded to 8 plus the disk number: ARC, five blanks and the three
    // characters of the number. The ASSERT leaves only this helper, so after a failed seek the
    // test itself still runs on.
    ASSERT_TRUE(zips.seek(padded(zip, 8) + disk));
    app.DZIP = zips.field("ZNAM");
    app.DNUM = zips.field("ZDN0");
    loop.DROW = row;
    loop.DLST = "Filename    ";
    app.screen.set_colour(app.MBCOL);
    app.screen.say(row, 2, " " + app.DZIP + " " + app.DNUM);
  }
  // True when the file list returned, false when it was still waiting.
  bool browse() {
    try {
      // Returns normally when the user leaves the list or the archive has no members. Running out
      // of keys unwinds out of the wait with the view still on the screen.
      QVFIA(app, loop);
      return true;
    } catch (const KeysExhausted&) {
      return false;
    }
  }
  void push(const std::vector<int>& codes) {
    for (int k : codes) keys().push(k);
  }

  // The slot drawn in the highlight colour, if exactly one is.
  std::optional<Slot> cursor(int top) const {
    // Looks at column col + 1, the first letter of a name. No highlighted slot and two of them
    // both give nullopt, so a bar left behind after a move fails the comparison just as a missing
    // one does.
    std::optional<Slot> found;
    for (int col = 2; col <= 44; col += 14)
      for (int row = top; row <= 20; ++row)
        if (attr(row, col + 1) == colour(app.MBCOL)) {
          if (found) return std::nullopt;
          found = Slot{row, col};
        }
    return found;
  }
  // Checks every slot of the grid: members first..last in column-major
  // order, blank slots after them.
  void expect_grid(int top, int first, int last, const std::string& what) const {
    // n runs down a column and then on to the next. In the panel view with first 2, slot (16,16)
    // is the sixth and must show member 7. Filled slots are compared over 13 columns, blank plus
    // name; empty ones over all 14.
    int n = first;
    for (int col = 2; col <= 44; col += 14)
      for (int row = top; row <= 20; ++row, ++n) {
        if (n <= last)
          EXPECT_EQ(text(row, col, 13), " " + padded(member(n), 12)) << what << " " << Slot{row, col};
        else
          EXPECT_EQ(text(row, col, 14), std::string(14, ' ')) << what << " " << Slot{row, col};
      }
  }
};

TEST(FileList, PanelViewShowsFrameLabelsArchiveAndDisk) {
  FileList t;
  t.add_disk("  1", "1.44M", " 447k", " 977k");
  t.add_zip("PKZ204G", "  1", "UTIL", "the packer", "  97k", " 201k", " 12");
  t.add_zip("ZOO", "  1");
  t.add_members("PKZ204G", "  1", 3);
  t.add_file("ZOO", "  1", "OTHER.TXT");
  t.highlight("PKZ204G", "  1", 9);
  EXPECT_FALSE(t.browse());

  const Attr bd = Harness::colour(t.app.BDCOL), ts = Harness::colour(t.app.TSCOL),
             nt = Harness::colour(t.app.NTCOL), er = Harness::colour(t.app.ERCOL);
  // Frame: the box hangs from the top line; tees and one cross on the lines.
  struct Piece {
    int row, col;
    char ch;
  };
  for (const Piece& p : std::vector<Piece>{{1, 58, '\xC2'},  {1, 79, '\xBF'},  {21, 58, '\xC1'},
                                           {21, 79, '\xD9'}, {2, 58, '\xB3'},  {20, 79, '\xB3'},
                                           {4, 58, '\xB4'},  {3, 58, '\xC3'},  {3, 79, '\xB4'},
                                           {5, 58, '\xC3'},  {10, 79, '\xB4'}, {15, 58, '\xC5'},
                                           {15, 79, '\xB4'}}) {
    EXPECT_EQ(t.text(p.row, p.col, 1), std::string(1, p.ch)) << p.row << "," << p.col;
    EXPECT_EQ(t.attr(p.row, p.col), bd) << p.row << "," << p.col;
  }
  for (int row : {3, 5, 10, 15}) EXPECT_EQ(t.text(row, 59, 20), std::string(20, '\xC4')) << row;
  // The old panel's values are gone: only the new labels and values remain.
  EXPECT_EQ(t.text(5, 59, 20), std::string(20, '\xC4'));
  EXPECT_EQ(t.text(6, 59, 20), ".Zipfile Information");
  struct Label {
    int row, col;
    const char* text;
  };
  for (const Label& l : std::vector<Label>{{2, 59, "Database Information"}, {4, 60, "Order"},
                                           {7, 60, "Zip Size"}, {8, 60, "Reg Size"},
                                           {9, 60, "No.Files"}, {11, 59, "Disk Information"},
                                           {12, 60, "Size"}, {13, 60, "Used"}, {14, 60, "Remain"},
                                           {16, 59, "File Information"}, {17, 60, "Zip Size"},
                                           {18, 60, "Reg Size"}, {19, 60, "Mod Date"},
                                           {20, 60, "Mod Time"}}) {
    EXPECT_EQ(t.text(l.row, l.col, static_cast<int>(std::string(l.text).size())), l.text);
    EXPECT_EQ(t.attr(l.row, l.col), ts) << l.text;
  }
  EXPECT_EQ(t.text(18, 59, 20), " Reg Size" + std::string(1, ' ') + " 200b" + std::string(5, ' '));
  // Bottom rows.
  EXPECT_EQ(t.row(22), " FILES" + std::string(74, ' '));
  EXPECT_EQ(t.row(23), std::string(27, ' ') + "Hme   \x18   <\xC4  \xC4>   \x19   End" +
                           std::string(27, ' '));
  EXPECT_EQ(t.row(24), " <\xC4\xD9 more" + std::string(60, ' ') + "ESC cancel ");
  EXPECT_EQ(t.attr(22, 1), nt);
  EXPECT_EQ(t.attr(24, 5), nt);
  EXPECT_EQ(t.attr(24, 73), nt);
  EXPECT_EQ(t.attr(24, 1), er);
  EXPECT_EQ(t.attr(24, 69), er);
  // The archive's line, marked, and its values.
  EXPECT_EQ(t.text(9, 2, 55), ">PKZ204G    1 UTIL " + padded("the packer", 36));
  EXPECT_EQ(t.attr(9, 2), er);
  EXPECT_EQ(t.text(4, 66, 12), "Filename    ");
  EXPECT_EQ(t.text(7, 69, 5), "  97k");
  EXPECT_EQ(t.text(8, 69, 5), " 201k");
  EXPECT_EQ(t.text(9, 71, 3), " 12");
  EXPECT_EQ(t.text(12, 67, 5), "1.44M");
  EXPECT_EQ(t.text(13, 67, 5), " 447k");
  EXPECT_EQ(t.text(14, 67, 5), " 977k");
  EXPECT_EQ(t.attr(12, 67), er);
  // The members under the cursor and the grid.
  EXPECT_EQ(t.text(17, 69, 5), " 100b");
  EXPECT_EQ(t.text(19, 69, 8), "06-15-93");
  EXPECT_EQ(t.text(20, 69, 8), "14:30:22");
  EXPECT_EQ(t.attr(20, 69), er);
  t.expect_grid(16, 1, 3, "three members");
  EXPECT_EQ(t.cursor(16), (Slot{16, 2}));
  EXPECT_EQ(t.attr(17, 3), nt);
}

TEST(FileList, DiskWithoutRecordShowsZeros) {
  FileList t;
  t.add_disk("  1");
  t.add_zip("LOST", "  4");
  t.add_members("LOST", "  4", 1);
  t.highlight("LOST", "  4");
  t.browse();
  // DISKS has a record for disk 1 only, so nothing matches disk 4. The panel must then show a 0 at
  // the left of each five-character field.
  for (int row : {12, 13, 14}) EXPECT_EQ(t.text(row, 67, 5), "0    ") << row;
}

TEST(FileList, ArchiveWithoutMembersDoesNotOpen) {
  FileList t;
  t.add_zip("EMPTY", "  1");
  t.add_zip("FULL", "  1");
  t.add_members("FULL", "  1", 2);
  t.highlight("EMPTY", "  1");
  const SavedScreen before = t.screen().save();
  // This key must still be pending afterwards: the function has to return before it waits for a
  // key or draws anything.
  t.keys().push(key::Esc);
  EXPECT_TRUE(t.browse());
  EXPECT_EQ(t.keys().pending(), 1u);
  EXPECT_TRUE(t.screen().save().cells == before.cells);
  EXPECT_EQ(t.db.current().alias(), "ZIPS");
}

TEST(FileList, LeavingRestoresTheScreenWhicheverViewWasLast) {
  // From the full-screen view both Esc and Enter leave the list altogether instead of going back
  // to the panel. A further wait would take the X from the queue and pending would be 0.
  const std::vector<std::pair<const char*, std::vector<int>>> cases = {
      {"Esc in the panel", {key::Down, key::Esc}},
      {"Enter then Esc", {key::Enter, key::Esc}},
      {"Enter then Enter", {key::Enter, key::Down, key::Enter}},
  };
  for (const auto& [what, codes] : cases) {
    FileList t;
    t.add_zip("ARC", "  2");
    t.add_members("ARC", "  2", 8);
    t.highlight("ARC", "  2");
    const SavedScreen before = t.screen().save();
    t.db.select("DISKS");
    t.db.select("ZIPS");
    t.push(codes);
    t.keys().push('X');  // must still be waiting: no view reads it
    EXPECT_TRUE(t.browse()) << what;
    EXPECT_EQ(t.keys().pending(), 1u) << what;
    EXPECT_TRUE(t.screen().save().cells == before.cells) << what;
    EXPECT_EQ(t.db.current().alias(), "ZIPS") << what;
  }
}

TEST(FileList, FullScreenViewClearsTheListAndStartsAtTheFirstMember) {
  FileList t;
  t.add_zip("ARC", "  2");
  t.add_members("ARC", "  2", 30);
  t.highlight("ARC", "  2", 12);
  // The keys reach member 8 before Enter (two down to 3, then one column of five), so a bar on the
  // first slot afterwards shows that the full-screen view does not carry the position over.
  t.push({key::Down, key::Down, key::Right, key::Enter});
  t.browse();
  const Attr bd = Harness::colour(t.app.BDCOL);
  t.expect_grid(2, 1, 30, "full screen");
  EXPECT_EQ(t.cursor(2), (Slot{2, 2}));
  for (int row = 2; row <= 20; ++row) EXPECT_EQ(t.text(row, 1, 1), " ") << row;
  EXPECT_EQ(t.text(12, 30, 28), std::string(28, ' '));  // the archive's line is gone
  EXPECT_EQ(t.attr(20, 1), bd);
  EXPECT_EQ(t.text(4, 0, 1), "\xB3");
  EXPECT_EQ(t.text(4, 58, 1), "\xB3");
  EXPECT_EQ(t.text(15, 0, 1), "\xB3");
  // In the panel view this is a cross and (4,58) a tee. With the lines to their left gone, they
  // become a tee and a plain edge.
  EXPECT_EQ(t.text(15, 58, 1), "\xC3");
  EXPECT_EQ(t.attr(15, 58), bd);
  EXPECT_EQ(t.text(24, 5, 4), "zips");
  EXPECT_EQ(t.attr(24, 5), Harness::colour(t.app.NTCOL));
  // The panel stays.
  EXPECT_EQ(t.text(2, 59, 20), "Database Information");
  EXPECT_EQ(t.text(16, 59, 16), "File Information");
}

TEST(FileList, MemberValuesFollowTheCursor) {
  FileList t;
  t.add_zip("ARC", "  2");
  t.add_members("ARC", "  2", 3);
  // replace writes to the current record, which is the last one added, F03.TXT. The other two keep
  // their defaults, so these values appear only after two Downs.
  WorkArea& files = t.db.area("FILES");
  files.replace("FCSZ", "  12k");
  files.replace("FRSZ", "  40k");
  files.replace("FDAT", "01-02-94");
  files.replace("FTIM", "08:09:10");
  t.highlight("ARC", "  2");
  t.push({key::Down, key::Down});
  t.browse();
  EXPECT_EQ(t.cursor(16), (Slot{18, 2}));
  EXPECT_EQ(t.text(17, 69, 5), "  12k");
  EXPECT_EQ(t.text(18, 69, 5), "  40k");
  EXPECT_EQ(t.text(19, 69, 8), "01-02-94");
  EXPECT_EQ(t.text(20, 69, 8), "08:09:10");
}

TEST(FileList, CursorMovesWrapsAndScrolls) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    bool full_screen;
    int first;   // member in the first slot
    Slot slot;   // of the cursor
    int under;   // member under the cursor
  };
  const int R = key::Right, L = key::Left, U = key::Up, D = key::Down;
  // Left and Right move by 5 members in the panel view and by 19 in the full-screen view; if no
  // member lies that far ahead, Right does nothing. Past the last column the grid shifts until the
  // target sits in the last slot: from 16 in (16,44), Right goes to 21 and the grid runs from 2 to
  // 21. Left from 15 to 10 would need a grid starting before member 1, so it starts at 1 and the
  // bar lands on (20,16).
  const std::vector<Case> cases = {
      {"Down to the next column", {D, D, D, D, D}, false, 1, {16, 16}, 6},
      {"Up to the previous column", {D, D, D, D, D, U}, false, 1, {20, 2}, 5},
      {"Right and Left", {R, R, L}, false, 1, {16, 16}, 6},
      {"Down from the last slot scrolls by one", {R, R, R, D, D, D, D, D}, false, 2, {20, 44}, 21},
      {"Up from the first slot scrolls back",
       {R, R, R, D, D, D, D, D, L, L, L, U, U, U, U, U}, false, 1, {16, 2}, 1},
      {"Right from the last column ends the grid with the successor", {R, R, R, R}, false, 2,
       {20, 44}, 21},
      {"End", {key::End}, false, 11, {20, 44}, 30},
      {"Down on the last member", {key::End, D}, false, 11, {20, 44}, 30},
      {"Right without a fifth successor", {key::End, U, R}, false, 11, {19, 44}, 29},
      {"Left from the first column ends the grid with the member", {key::End, L, L, L, L}, false,
       1, {20, 16}, 10},
      {"Home after End", {key::End, U, key::Home}, false, 1, {16, 2}, 1},
      {"Paging and letter keys do nothing", {D, key::PgDn, key::PgUp, 'a', 'Z', ' '}, false, 1,
       {17, 2}, 2},
      {"full screen: End", {key::Enter, key::End}, true, 1, {12, 16}, 30},
      {"full screen: Down to the next column", {key::Enter, R, L, D, D, D, D, D, D, D, D, D, D, D,
                                                D, D, D, D, D, D, D, D},
       true, 1, {2, 16}, 20},
      {"full screen: Right", {key::Enter, R}, true, 1, {2, 16}, 20},
      {"full screen: Right past the members", {key::Enter, R, R}, true, 1, {2, 16}, 20},
      {"full screen: Home", {key::Enter, key::End, key::Home}, true, 1, {2, 2}, 1},
      {"full screen: paging keys", {key::Enter, D, key::PgDn, key::PgUp, 'q'}, true, 1, {3, 2}, 2},
  };
  for (const Case& c : cases) {
    FileList t;
    // The archives on both sides of ARC use the same member names, so a full-screen grid running
    // on into ZZZ would show F01.TXT after F30.TXT.
    t.add_zip("AAA", "  1");
    t.add_zip("ARC", "  2");
    t.add_zip("ZZZ", "  3");
    t.add_members("AAA", "  1", 3);
    t.add_members("ARC", "  2", 30);
    t.add_members("ZZZ", "  3", 3);
    t.highlight("ARC", "  2");
    t.push(c.keys);
    EXPECT_FALSE(t.browse()) << c.what;
    const int top = c.full_screen ? 2 : 16;
    t.expect_grid(top, c.first, 30, c.what);
    EXPECT_EQ(t.cursor(top), c.slot) << c.what;
    EXPECT_EQ(t.db.area("FILES").field("FNAM"), padded(member(c.under), 12)) << c.what;
  }
}

TEST(FileList, KeysNeverLeaveTheArchive) {
  struct Case {
    const char* what;
    int before, members, after;  // members of the archives around it, and its own
    std::vector<int> keys;
    int first;
    Slot slot;
    int under;
  };
  // Twenty members fill the panel exactly, so Down after End must notice that the next record
  // belongs to another archive or that the table has ended. With 7 members, Right from member 3
  // would need member 8 and stays put.
  const std::vector<Case> cases = {
      {"one member", 2, 1, 2, {key::Up, key::Down, key::Left, key::Right, key::End, key::Home}, 1,
       {16, 2}, 1},
      {"one member, full screen", 2, 1, 2,
       {key::Enter, key::Up, key::Down, key::Left, key::Right, key::End, key::Home}, 1, {2, 2}, 1},
      {"twenty members, another archive next", 0, 20, 3, {key::End, key::Down}, 1, {20, 44}, 20},
      {"twenty members, end of the table next", 3, 20, 0, {key::End, key::Down}, 1, {20, 44}, 20},
      {"first archive of the index", 0, 6, 3, {key::Up, key::Up, key::Left}, 1, {16, 2}, 1},
      {"archive after another", 4, 6, 0, {key::Up, key::Left}, 1, {16, 2}, 1},
      {"last member, Right", 0, 7, 0, {key::Down, key::Down, key::Right}, 1, {18, 2}, 3},
  };
  for (const bool free_first : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (free_first ? ", free records first" : "");
      FileList t;
      if (free_first) {
        t.add_free_file();
        t.add_free_file();
      }
      t.add_zip("AAA", "  1");
      t.add_zip("ARC", "  2");
      t.add_zip("ZZZ", "  3");
      t.add_members("AAA", "  1", c.before);
      t.add_members("ARC", "  2", c.members);
      t.add_members("ZZZ", "  3", c.after);
      t.highlight("ARC", "  2");
      std::vector<std::optional<Slot>> cursors;
      const int top = c.keys.front() == key::Enter ? 2 : 16;
      // Notes the bar's place each time the screen is presented, so that one which strays and
      // comes back is caught too.
      t.h.display.on_present = [&](const Screen&) { cursors.push_back(t.cursor(top)); };
      t.push(c.keys);
      EXPECT_FALSE(t.browse()) << what;
      t.expect_grid(top, c.first, c.members, what);
      EXPECT_EQ(t.cursor(top), c.slot) << what;
      EXPECT_EQ(t.db.area("FILES").field("FNAM"), padded(member(c.under), 12)) << what;
      // FNAM cannot show which archive the record is from, as the archives reuse the same names.
      EXPECT_EQ(t.db.area("FILES").field("FZIP"), "ARC     ") << what;
      // A single member never lets the cursor go anywhere (the first wait
      // is the panel view's when the case opens the full screen).
      if (top == 2) cursors.erase(cursors.begin());
      if (c.members == 1) {
        for (const auto& seen : cursors) EXPECT_EQ(seen, (Slot{top, 2})) << what;
      }
    }
  }
}

TEST(FileList, MembersAreFoundInArchiveOrderWhateverOrderFilesWasIn) {
  FileList t;
  t.add_zip("ARC", "  2");
  // ZZZ comes first both in the table and by disk number, so reading FILES in either of those
  // orders would meet the wrong records first.
  t.add_members("ZZZ", "  1", 3);
  t.add_members("ARC", "  2", 4);
  t.db.area("FILES").set_order(2);  // disk order, as a diskette update may leave it
  t.highlight("ARC", "  2");
  // Three Downs reach F04.TXT in row 19; the fourth finds no further member and changes nothing.
  t.push({key::Down, key::Down, key::Down, key::Down});
  t.browse();
  t.expect_grid(16, 1, 4, "members");
  EXPECT_EQ(t.cursor(16), (Slot{19, 2}));
}

}  // namespace
}  // namespace tbx::test
