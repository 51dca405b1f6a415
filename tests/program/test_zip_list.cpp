// The zip list: its texts, counts, panels, scrolling and keys.
#include <gtest/gtest.h>

#include "browse/browse.h"
#include "core/catalogue.h"
#include "core/text.h"
#include "support/harness.h"

namespace tbx::test {
namespace {

std::string zip_name(int n) { return "ZIP" + std::string(n < 10 ? "0" : "") + std::to_string(n); }

struct ZipList : Harness {
  ZipList() { start_catalogue(); }

  void add_zips(int count) {
    for (int n = 1; n <= count; ++n) add_zip(zip_name(n), "  1", "UTIL", "number " + std::to_string(n));
  }
  // Runs the zip list until it leaves (true) or the keys run out (false).
  bool browse() {
    try {
      QVZFI(app);
      return true;
    } catch (const KeysExhausted&) {
      return false;
    }
  }
  // The name shown on list row r.
  std::string name_at(int r) const { return text(r, 3, 8); }
  bool highlighted(int r) const { return attr(r, 3) == colour(app.MBCOL); }
  int bar_row() const {
    for (int r = 5; r <= 14; ++r)
      if (highlighted(r)) return r;
    return -1;
  }
};

TEST(ZipList, ScreenTextsCountsAndInformation) {
  ZipList t;
  t.add_free_disk();
  t.add_disk("  1", "1.44M", " 447k", " 977k");
  t.add_disk("  2");
  t.add_free_zip();
  t.add_zip("PKZ204G", "  1", "UTIL", "the packer", "  97k", " 201k", " 12");
  t.add_free_file();
  t.add_file("PKZ204G", "  1", "PKZIP.EXE");
  t.add_file("PKZ204G", "  1", "PKUNZIP.EXE");
  EXPECT_FALSE(t.browse());
  EXPECT_EQ(t.text(22, 1, 78),
            "ZIPS    Find   Edit   Log   Print   Space   Color   cOnfigure   Reindex   Quit");
  EXPECT_EQ(t.text(23, 1, 56), "COMMANDS              Hme   PgUp   \x18      \x19   PgDn   End");
  EXPECT_EQ(t.text(24, 1, 9), "<\xC4\xD9 files");
  EXPECT_EQ(t.text(0, 0, 34), " Path: Database" + std::string(19, ' '));
  for (int col : {9, 16, 23, 29, 37, 45, 54, 65, 75})
    EXPECT_EQ(t.attr(22, col), Harness::colour(t.app.ERCOL)) << col;
  EXPECT_EQ(t.attr(22, 10), Harness::colour(t.app.NTCOL));
  // Counts of real records.
  EXPECT_EQ(t.text(6, 73, 3), "  2");
  EXPECT_EQ(t.text(7, 71, 5), "    1");
  EXPECT_EQ(t.text(8, 71, 5), "    2");
  // The highlighted zip and its disk.
  EXPECT_EQ(t.text(5, 2, 55), " PKZ204G    1 UTIL " + padded("the packer", 36));
  EXPECT_TRUE(t.highlighted(5));
  EXPECT_EQ(t.text(4, 66, 12), "Filename    ");
  EXPECT_EQ(t.text(12, 69, 5), "  97k");
  EXPECT_EQ(t.text(13, 69, 5), " 201k");
  EXPECT_EQ(t.text(14, 71, 3), " 12");
  EXPECT_EQ(t.text(18, 67, 5), "1.44M");
  EXPECT_EQ(t.text(19, 67, 5), " 447k");
  EXPECT_EQ(t.text(20, 67, 5), " 977k");
  // Equal keys in record order.
  EXPECT_EQ(t.text(16, 2, 13), " PKZIP.EXE   ");
  EXPECT_EQ(t.text(17, 2, 13), " PKUNZIP.EXE ");
  EXPECT_EQ(t.app.DZIP, "PKZ204G ");
  EXPECT_EQ(t.app.DNUM, "  1");
}

TEST(ZipList, ZipWithoutDiskRecordShowsStars) {
  ZipList t;
  t.add_disk("  1");
  t.add_zip("ORPHAN", "  9");
  t.browse();
  for (int r : {18, 19, 20}) EXPECT_EQ(t.text(r, 67, 5), "*****");
  EXPECT_EQ(t.text(16, 2, 13), std::string(13, ' '));
}

TEST(ZipList, FilePanelShowsTheFirstTwentyFilesColumnByColumn) {
  ZipList t;
  t.add_zip("BIG", "  3");
  t.add_zip("OTHER", "  3");
  for (int n = 22; n >= 1; --n) t.add_file("BIG", "  3", "F" + std::string(n < 10 ? "0" : "") + std::to_string(n));
  t.add_file("OTHER", "  3", "NOTSHOWN");
  t.browse();
  // Equal keys in record order: the files appear as they were stored, F22 first.
  EXPECT_EQ(t.text(16, 2, 13), " F22         ");
  EXPECT_EQ(t.text(20, 2, 13), " F18         ");
  EXPECT_EQ(t.text(16, 16, 13), " F17         ");
  EXPECT_EQ(t.text(20, 44, 13), " F03         ");
}

TEST(ZipList, PanelIsNotFilledWhenFilesAreNotDisplayed) {
  ZipList t;
  t.app.XFIL = false;
  t.add_zip("BIG", "  3");
  t.add_file("BIG", "  3", "SHOWN.TXT");
  t.browse();
  EXPECT_EQ(t.text(16, 2, 13), std::string(13, ' '));
}

TEST(ZipList, EndOnASmallTableWithFreeRecordsShowsOnlyRealZips) {
  ZipList t;
  t.add_free_zip();
  t.add_zips(4);
  t.add_free_zip();
  t.add_free_zip();
  t.keys().push(key::End);
  t.browse();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(t.name_at(4 + n), padded(zip_name(n), 8));
  EXPECT_EQ(t.text(9, 2, 56), std::string(56, ' '));
  EXPECT_EQ(t.bar_row(), 8);
  EXPECT_EQ(t.text(7, 71, 5), "    4");
}

TEST(ZipList, PagingKeys) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    int first_on_page;  // zip number at row 5
    int highlighted;    // zip number under the bar
  };
  const Case cases[] = {
      {"PgDn from the top", {key::PgDn}, 10, 10},
      {"PgDn near the end", {key::End, key::Up, key::Up, key::Up, key::PgDn}, 16, 25},
      {"PgUp stops at the first", {key::PgDn, key::PgUp, key::PgUp}, 1, 1},
      {"End", {key::End}, 16, 25},
      {"Home after End", {key::End, key::Home}, 1, 1},
      {"Down at the last zip", {key::End, key::Down}, 16, 25},
      {"Down from the last row ends the new page with the next zip",
       std::vector<int>(10, key::Down), 2, 11},
      {"Up on the first zip keeps the page and the bar", {key::Up}, 1, 1},
      {"Up from the top row heads the page with the previous zip", {key::PgDn, key::Up}, 9, 9},
  };
  for (const Case& c : cases) {
    ZipList t;
    t.add_zips(25);
    for (int k : c.keys) t.keys().push(k);
    t.browse();
    // A page of ten zips in name order, the bar on the highlighted one.
    EXPECT_EQ(t.name_at(5), padded(zip_name(c.first_on_page), 8)) << c.what;
    EXPECT_EQ(t.name_at(14), padded(zip_name(c.first_on_page + 9), 8)) << c.what;
    const int bar = t.bar_row();
    ASSERT_GE(bar, 5) << c.what;
    EXPECT_EQ(bar, 5 + c.highlighted - c.first_on_page) << c.what;
    EXPECT_EQ(t.name_at(bar), padded(zip_name(c.highlighted), 8)) << c.what;
  }
}

TEST(ZipList, QuitInEitherCaseAndOtherKeysDoNothing) {
  for (int quit : {'q', 'Q'}) {
    ZipList t;
    t.add_zips(3);
    for (int k = 91; k <= 96; ++k) t.keys().push(k);
    t.keys().push('z');
    t.keys().push(quit);
    EXPECT_TRUE(t.browse());
    EXPECT_EQ(t.app.MODE, 4);
    EXPECT_TRUE(t.h.speaker.tones().empty());
  }
}

TEST(ZipList, EmptyTableRefusesAllButLogColourConfigureAndQuit) {
  struct Case {
    int last;       // the key after the refused ones
    int mode;       // MODE when the zip list has left
    bool leaves;    // the zip list returns (true) or waits in the command (false)
  };
  for (const Case& c : {Case{'q', 4, true}, Case{'c', 3, true}, Case{'l', 1, false},
                        Case{'o', 1, false}}) {
    ZipList t;
    std::vector<std::string> row22;
    t.h.display.on_present = [&](const Screen& s) { row22.push_back(s.text(22, 8, 20)); };
    // Each key comes after the message before it has timed out.
    for (int k : {key::Down, key::Up, key::Enter, int{'f'}}) t.keys().push(k, 4);
    t.keys().push(c.last, 4);
    EXPECT_EQ(t.browse(), c.leaves) << c.last;
    EXPECT_EQ(t.app.MODE, c.mode) << c.last;
    int messages = 0;
    for (const auto& r : row22) messages += r == "NO FILES IN DATABASE";
    EXPECT_EQ(messages, 4) << c.last;
    EXPECT_EQ(t.h.speaker.tones().size() >= 8u, true) << c.last;
    EXPECT_EQ(row22.back() == "NO FILES IN DATABASE", false) << c.last;
  }
}

TEST(ZipList, CommandKeysOpenTheirCommandsAndComeBack) {
  struct Case {
    int key;
    int row, col;
    const char* shown;  // seen while the command waits for its first key
  };
  for (const Case& c : {Case{'s', 4, 34, "DISK SPACE"}, Case{key::Enter, 22, 1, "FILES"},
                        Case{'f', 4, 66, "Filename"}}) {
    ZipList t;
    t.add_zip("PKZ204G", "  1");
    t.add_file("PKZ204G", "  1", "PKZIP.EXE");
    t.add_disk("  1");
    std::vector<std::string> seen;
    t.h.display.on_present = [&](const Screen& s) { seen.push_back(s.text(c.row, c.col, 10)); };
    t.keys().push(c.key);
    t.keys().push(key::Esc);
    t.browse();
    ASSERT_GE(seen.size(), 3u) << c.shown;
    EXPECT_TRUE(seen[1].starts_with(c.shown)) << c.shown << ": " << seen[1];
    EXPECT_EQ(t.text(22, 1, 4), "ZIPS") << c.shown;  // back on the zip list
  }
}

TEST(ZipList, OnlyFreeRecordsShowAnEmptyListWithABlankBar) {
  ZipList t;
  t.add_free_zip();
  t.add_free_zip();
  t.browse();
  EXPECT_EQ(t.text(5, 2, 55), std::string(55, ' '));
  EXPECT_TRUE(t.highlighted(5));
  EXPECT_EQ(t.text(6, 2, 55), std::string(55, ' '));
  EXPECT_FALSE(t.highlighted(6));
  EXPECT_EQ(t.text(7, 71, 5), "    0");
}

}  // namespace
}  // namespace tbx::test
