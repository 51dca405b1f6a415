// The contents view of one zip file: its figures, the entry grid and its
// paging, and the disk screen coming back exactly.
#include <gtest/gtest.h>

#include <functional>

#include "core/text.h"
#include "program/diskette_fixture.h"

namespace tbx::test {
namespace {

// BIG.ZIP holds E01 to E30, SMALL.ZIP S1 to S3; entry k is k bytes long,
// so the size shown in "File Information" tells which entry is current.
struct ZipView : Diskette {
  ZipView() {
    std::vector<std::string> big;
    for (int k = 1; k <= 30; ++k) big.push_back(entry_name("BIG.ZIP", k) + ":" + std::to_string(k));
    make_zips({{"BIG.ZIP", big}, {"SMALL.ZIP", {"S1:1", "S2:2", "S3:3"}}});
    log_drive();
  }
  static std::string entry_name(const std::string& archive, int k) {
    if (archive == "SMALL.ZIP") return "S" + std::to_string(k);
    return "E" + std::string(k < 10 ? "0" : "") + std::to_string(k);
  }
  static int entries_of(const std::string& archive) { return archive == "SMALL.ZIP" ? 3 : 30; }
  // The disk screen with `archive` highlighted (BIG first, SMALL second in
  // the list, in the first column), as Enter finds it.
  void highlight(const std::string& archive) {
    const bool second = archive == "SMALL.ZIP";
    show_disk_screen(second ? std::vector<int>{key::Down} : std::vector<int>{});
    loop.DROW = second ? 3 : 2;
    loop.DCOL = 3;
    app.DSRC = "A:\\" + archive;
  }
  // Runs the view until it returns (true) or waits after the last key.
  bool view(const std::vector<int>& codes) {
    for (int k : codes) keys().push(k);
    return run(QVDVZ);
  }
};

constexpr int D = key::Down, U = key::Up, R = key::Right, L = key::Left;

TEST(ZipContents, StartShowsTheFiguresTheFirstPageAndTheCommands) {
  ZipView t;
  t.highlight("BIG.ZIP");
  EXPECT_FALSE(t.view({}));
  const Attr er = Harness::colour(t.app.ERCOL);
  const Attr nt = Harness::colour(t.app.NTCOL);
  EXPECT_EQ(t.text(2, 2, 14), ">BIG.ZIP      ");
  EXPECT_EQ(t.attr(2, 2), er);
  EXPECT_EQ(t.attr(2, 3), er);
  EXPECT_EQ(t.text(12, 69, 5), size_text(std::filesystem::file_size(t.floppy / "BIG.ZIP")));
  EXPECT_EQ(t.text(13, 69, 5), " 465b");
  EXPECT_EQ(t.text(14, 71, 3), " 30");
  EXPECT_EQ(t.attr(14, 71), er);
  EXPECT_EQ(Diskette::trimmed(t.row(22)), " READ");
  EXPECT_EQ(t.attr(22, 1), nt);
  EXPECT_EQ(Diskette::trimmed(t.row(23)),
            std::string(27, ' ') + "Hme   \x18   <\xC4  \xC4>   \x19   End");
  EXPECT_EQ(Diskette::trimmed(t.row(24)), std::string(69, ' ') + "ESC cancel");
  EXPECT_EQ(t.attr(24, 69), er);
  EXPECT_EQ(t.attr(24, 73), nt);
}

TEST(ZipContents, MovingAndPaging) {
  struct Case {
    const char* what;
    const char* archive;
    std::vector<int> keys;
    int first;    // entry at the top of the first column
    int current;  // highlighted entry
    int row, col;
  };
  const std::vector<Case> cases = {
      {"start", "BIG.ZIP", {}, 1, 1, 16, 3},
      {"End ends the page with the last entry", "BIG.ZIP", {key::End}, 11, 30, 20, 45},
      {"Home after End", "BIG.ZIP", {key::End, key::Home}, 1, 1, 16, 3},
      {"Down into the next column", "BIG.ZIP", {D, D, D, D, D}, 1, 6, 16, 17},
      {"Down on the last entry", "BIG.ZIP", {key::End, D}, 11, 30, 20, 45},
      {"Right three times", "BIG.ZIP", {R, R, R}, 1, 16, 16, 45},
      {"Right past the last column lays the page out", "BIG.ZIP", {R, R, R, R}, 2, 21, 20, 45},
      {"Left back to the first column", "BIG.ZIP", {R, R, R, R, L, L, L}, 2, 6, 20, 3},
      {"Left past the first column", "BIG.ZIP", {R, R, R, R, L, L, L, L}, 1, 1, 16, 3},
      {"Up past the top of the first column",
       "BIG.ZIP",
       {R, R, R, R, L, L, L, U, U, U, U, U},
       1,
       1,
       16,
       3},
      {"End and five times Up", "BIG.ZIP", {key::End, U, U, U, U, U}, 11, 25, 20, 31},
      {"then Down lays the page out from the third column",
       "BIG.ZIP",
       {key::End, U, U, U, U, U, D},
       7,
       26,
       20,
       45},
      {"Right and Left with three entries", "SMALL.ZIP", {R, L}, 1, 1, 16, 3},
      {"Down stops at the last of three", "SMALL.ZIP", {D, D, D, D}, 1, 3, 18, 3},
      {"Up on the first", "SMALL.ZIP", {U}, 1, 1, 16, 3},
      {"End with three entries", "SMALL.ZIP", {key::End}, 1, 3, 18, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipView t;
    t.highlight(c.archive);
    ASSERT_FALSE(t.view(c.keys));
    const Attr mb = Harness::colour(t.app.MBCOL);
    const Attr nt = Harness::colour(t.app.NTCOL);
    // The whole page, column by column; blanks after the last entry.
    int k = c.first;
    for (int col = 3; col <= 45; col += 14) {
      for (int row = 16; row <= 20; ++row, ++k) {
        const std::string cell = k <= ZipView::entries_of(c.archive)
                                     ? padded(ZipView::entry_name(c.archive, k), 13)
                                     : std::string(13, ' ');
        EXPECT_EQ(t.text(row, col, 13), cell) << row << "," << col;
        EXPECT_EQ(t.attr(row, col), row == c.row && col == c.col ? mb : nt) << row << "," << col;
      }
    }
    EXPECT_EQ(t.text(17, 69, 5), size_text(static_cast<std::uint64_t>(c.current)));
    EXPECT_EQ(t.text(18, 69, 5), size_text(static_cast<std::uint64_t>(c.current)));
    EXPECT_EQ(t.text(19, 69, 8), "06-15-93");
    EXPECT_EQ(t.text(20, 69, 8), "14:30:22");
    EXPECT_EQ(t.attr(17, 69), Harness::colour(t.app.ERCOL));
  }
}

TEST(ZipContents, EscRestoresTheDiskScreenExactly) {
  ZipView t;
  t.highlight("SMALL.ZIP");
  const SavedScreen before = t.screen().save();
  const auto zips = t.records("ZIPS");
  ASSERT_TRUE(t.view({D, key::End, R, key::Esc}));
  EXPECT_TRUE(t.screen().save().cells == before.cells);
  EXPECT_EQ(t.app.DNDX, 2);
  EXPECT_EQ(t.loop.DROW, 3);
  EXPECT_EQ(t.loop.DCOL, 3);
  // The entries stay in the scratch table until the next read.
  EXPECT_EQ(t.db.area("TEMP").reccount(), 3u);
  EXPECT_EQ(t.records("ZIPS"), zips);
}

TEST(ZipContents, FailuresShowTheirMessageAndLeaveTheScreenAsItWas) {
  struct Case {
    const char* what;
    std::function<void(ZipView&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"not an archive", [](ZipView& t) { t.write_bytes("BIG.ZIP", "plain text, no headers"); },
       "READING .ZIP FILE"},
      {"gone since logging", [](ZipView& t) { t.remove_zip("BIG.ZIP"); }, "OPENING .ZIP FILE"},
      {"diskette taken out", [](ZipView& t) { std::filesystem::remove_all(t.floppy); },
       "DRIVE NOT READY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipView t;
    t.highlight("BIG.ZIP");
    c.spoil(t);
    const SavedScreen before = t.screen().save();
    t.record_presents();
    ASSERT_TRUE(t.view({}));
    EXPECT_EQ(t.messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(t.screen().save().cells == before.cells);
  }
}

}  // namespace
}  // namespace tbx::test
