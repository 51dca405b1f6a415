// The disk space view: its box, paging over DISKS, and what it leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "support/harness.h"

namespace tbx::test {
namespace {

// Checks the disk space box by running QVSPA over a small catalogue with scripted keys and then
// reading what is on the screen. Each test adds its disks and pushes its keys before calling
// view(), which runs until the box is closed or the keys run out. Without an Esc the box is still
// displayed afterwards, so rows, colours and the bar can be read; with an Esc the test looks at
// what is left behind. The readers rely on a fixed layout, with ten disks on rows 8 to 17 and the
// number in columns 27 to 29.
struct SpaceView : Harness {
  SpaceView() {
    start_catalogue();
    QV_MSCR(app);
  }
  void add_disks(int count) {
    // Number and used size are padded to a fixed width, so disk 12 is stored as " 12" with "  12k"
    // used and the columns line up.
    for (int n = 1; n <= count; ++n) add_disk(right_aligned(n, 3), "1.44M", right_aligned(n, 4) + "k", " 999k");
  }
  // True when QVSPA returned by itself, false when it asked for a key after the last one pushed.
  bool view() {
    try {
      QVSPA(app);
      return true;
    } catch (const KeysExhausted&) {
      return false;
    }
  }
  void push(const std::vector<int>& codes) {
    for (int k : codes) keys().push(k);
  }
  // The disk number shown on row r, as a number; 0 for a blank row.
  int disk_at(int r) const {
    const std::string t = text(r, 27, 3);
    return t == "   " ? 0 : std::stoi(t);
  }
  // Gives -1 when no row has the bar colour and -2 when more than one has, so comparing with a row
  // also proves that the bar is there only once.
  int bar_row() const {
    int found = -1;
    for (int r = 8; r <= 17; ++r)
      if (attr(r, 26) == colour(app.MBCOL)) found = found == -1 ? r : -2;
    return found;
  }
};

TEST(SpaceView, BoxTextsShadowAndFirstPage) {
  SpaceView t;
  t.add_disks(12);
  // Both cells stand just right of the box, which ends at column 55. Row 10 is inside the shadow
  // and must change; row 3 is above its start and must not.
  t.screen().put(10, 56, 0xB2, Attr{0x1E});
  t.screen().put(3, 56, 0xB2, Attr{0x1E});
  EXPECT_FALSE(t.view());
  const Attr bd = Harness::colour(t.app.BDCOL);
  // The frame of DBOX.
  EXPECT_EQ(t.text(3, 22, 2), "\xDB\xDF");
  EXPECT_EQ(t.text(21, 54, 2), "\xDC\xDB");
  EXPECT_EQ(t.attr(3, 22), bd);
  EXPECT_EQ(t.text(5, 23, 32), std::string(32, '\xC4'));
  EXPECT_EQ(t.text(7, 23, 32), std::string(32, '\xC4'));
  EXPECT_EQ(t.text(18, 23, 32), std::string(32, '\xCD'));
  EXPECT_EQ(t.text(5, 22, 1), "\xDB");
  EXPECT_EQ(t.attr(18, 40), bd);
  // Texts.
  EXPECT_EQ(t.text(4, 32, 14), "\xF0 DISK SPACE \xF0");
  EXPECT_EQ(t.attr(4, 32), Harness::colour(t.app.NTCOL));
  EXPECT_EQ(t.text(6, 26, 26), "Disk  Size   Used   Remain");
  EXPECT_EQ(t.attr(6, 26), Harness::colour(t.app.TSCOL));
  EXPECT_EQ(t.text(19, 34, 10), "ESC cancel");
  EXPECT_EQ(t.attr(19, 34), Harness::colour(t.app.ERCOL));
  EXPECT_EQ(t.attr(19, 38), Harness::colour(t.app.NTCOL));
  EXPECT_EQ(t.text(20, 25, 28), "Hme  PgUp  \x18    \x19  PgDn  End");
  // The shadow: below and right of the box only; a dark shade turns light.
  EXPECT_EQ(t.attr(22, 24), Attr{0x07});
  EXPECT_EQ(t.attr(22, 57), Attr{0x07});
  EXPECT_EQ(t.attr(4, 56), Attr{0x07});
  EXPECT_EQ(t.text(10, 56, 1), "\xB0");
  EXPECT_EQ(t.text(3, 56, 1), "\xB2");
  EXPECT_EQ(t.attr(3, 56), Attr{0x1E});
  // The first page.
  EXPECT_EQ(t.text(8, 26, 26), "   1  1.44M     1k   999k ");
  EXPECT_EQ(t.text(17, 26, 26), "  10  1.44M    10k   999k ");
  for (int r = 8; r <= 17; ++r) EXPECT_EQ(t.disk_at(r), r - 7);
  EXPECT_EQ(t.bar_row(), 8);
}

TEST(SpaceView, ScrollingAndPaging) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    int first;  // disk on row 8
    int bar;    // row of the bar
  };
  const int D = key::Down, U = key::Up;
  // With 12 disks and ten rows the last full page starts at disk 3. PgDn goes nine disks on, from
  // 1 to 10, and puts that disk on row 8; a second one would pass 12, so it ends on the last page
  // with the bar on row 17.
  const std::vector<Case> cases = {
      {"start", {}, 1, 8},
      {"Down within the page", {D, D}, 1, 10},
      {"Down past row 17 ends the page with the next disk", {D, D, D, D, D, D, D, D, D, D}, 2, 17},
      {"End", {key::End}, 3, 17},
      {"Down on the last disk", {key::End, D}, 3, 17},
      {"Home after paging", {key::PgDn, key::End, key::Home}, 1, 8},
      {"PgDn heads the page with the current disk", {key::PgDn}, 10, 8},
      {"PgDn less than nine from the end", {key::PgDn, key::PgDn}, 3, 17},
      {"PgUp after PgDn", {key::PgDn, key::PgUp}, 1, 8},
      {"PgUp after End heads the page with the disk reached", {key::End, key::PgUp}, 3, 8},
      {"PgUp stops at the first", {D, D, key::PgUp}, 1, 8},
      {"Up from row 8 heads the page with the previous disk", {key::PgDn, U}, 9, 8},
      {"Up on the first disk", {U, U}, 1, 8},
      {"other keys", {'x', 'S', key::Enter, key::Left}, 1, 8},
  };
  // The same results are expected with free records in front, so these must take no row and not
  // count as a step.
  for (const bool free_first : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (free_first ? ", free records first" : "");
      SpaceView t;
      if (free_first) {
        t.add_free_disk();
        t.add_free_disk();
      }
      t.add_disks(12);
      t.push(c.keys);
      EXPECT_FALSE(t.view()) << what;
      EXPECT_EQ(t.disk_at(8), c.first) << what;
      // A page headed by disk 10 shows 10, 11 and 12 on rows 8 to 10, and the rest must be blank.
      for (int r = 9; r <= 17; ++r)
        EXPECT_EQ(t.disk_at(r), c.first + r - 8 > 12 ? 0 : c.first + r - 8) << what << " row " << r;
      EXPECT_EQ(t.bar_row(), c.bar) << what;
      // The record pointer of DISKS has to follow the bar.
      EXPECT_EQ(t.db.area("DISKS").field("DDN0"), t.text(c.bar, 27, 3)) << what;
    }
  }
}

TEST(SpaceView, FewDisksAmongFreeRecords) {
  SpaceView t;
  t.add_free_disk();
  t.add_disks(3);
  t.add_free_disk();
  t.push({key::End});
  t.view();
  for (int r = 8; r <= 10; ++r) EXPECT_EQ(t.disk_at(r), r - 7);
  for (int r = 11; r <= 17; ++r) EXPECT_EQ(t.text(r, 24, 30), std::string(30, ' ')) << r;
  EXPECT_EQ(t.bar_row(), 10);
  for (int r = 8; r <= 17; ++r) EXPECT_EQ(t.text(r, 24, 30).find('\x04'), std::string::npos) << r;
}

TEST(SpaceView, NoRealDisksShowsBlankRowsAndABlankBar) {
  for (const int frees : {0, 3}) {
    SpaceView t;
    for (int i = 0; i < frees; ++i) t.add_free_disk();
    std::vector<std::string> pages;
    // Collects the ten rows, 30 columns each, at every present; seven keys must give seven pages
    // of 300 blanks.
    t.h.display.on_present = [&](const Screen& s) {
      std::string page;
      for (int r = 8; r <= 17; ++r) page += s.text(r, 24, 30);
      pages.push_back(page);
    };
    t.push({key::Down, key::Up, key::End, key::Home, key::PgDn, key::PgUp, key::Esc});
    EXPECT_TRUE(t.view()) << frees;
    ASSERT_EQ(pages.size(), 7u) << frees;
    for (const std::string& page : pages) EXPECT_EQ(page, std::string(300, ' ')) << frees;
  }
  // No Esc this time, so the box stays and the bar can be found.
  SpaceView t;
  t.add_free_disk();
  t.view();
  EXPECT_EQ(t.bar_row(), 8);
  EXPECT_EQ(t.text(8, 26, 26), std::string(26, ' '));
}

TEST(SpaceView, DiskMarkedForRemovalShowsTheMark) {
  SpaceView t;
  t.add_disks(2);
  // The record pointer is still on the disk added last, so disk 2 gets the mark.
  t.db.area("DISKS").delete_record();
  t.view();
  EXPECT_EQ(t.text(8, 26, 4), "   1");
  EXPECT_EQ(t.text(9, 26, 4), "\x04  2");
}

TEST(SpaceView, EscRestoresTheScreenAndSelectsZips) {
  SpaceView t;
  t.add_disks(5);
  // Starts from another area, so that ending in ZIPS is the work of QVSPA.
  t.db.select("FILES");
  const SavedScreen before = t.screen().save();
  // The X after Esc must be left in the queue.
  t.push({key::Down, key::Down, key::Esc, 'X'});
  EXPECT_TRUE(t.view());
  EXPECT_EQ(t.keys().pending(), 1u);
  EXPECT_TRUE(t.screen().save().cells == before.cells);
  EXPECT_EQ(t.db.current().alias(), "ZIPS");
  // Two Downs lead from disk 1 to 3, and closing the box does not move the pointer back.
  EXPECT_EQ(t.db.area("DISKS").field("DDN0"), "  3");
}

}  // namespace
}  // namespace tbx::test
