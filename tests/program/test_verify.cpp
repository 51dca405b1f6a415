// The verification of a diskette against the catalogue: what counts as an
// error, the marks in the list, the result line, and that nothing changes.
#include <gtest/gtest.h>

#include <functional>

#include "browse/browse.h"
#include "core/text.h"
#include "program/diskette_fixture.h"

namespace tbx::test {
namespace {

struct Verify : Diskette {
  // Verifies under `number` and takes the key after the result line; the
  // screen of that wait is kept in `result`.
  SavedScreen result{};
  bool verify(int number) {
    log_drive();
    type_number(number);
    // Later than any message's wait, so only the final wait takes it.
    keys().push(' ', 100);
    presents.clear();
    record_presents();
    const bool returned = run(QVDVE);
    if (!presents.empty()) result = presents.back();
    return returned;
  }
  std::string result_line() const { return trimmed(text_of(result, 22, 1, 79)); }
  static int cell_row(int n) { return 2 + (n - 1) % 13; }
  static int cell_col(int n) { return 3 + 14 * std::min((n - 1) / 13, 3); }
  // The names of the list written in ERCOL on the result screen; every
  // other name must be in NTCOL.
  std::vector<std::string> marked() const {
    std::vector<std::string> out;
    for (int n = 1; n <= app.DNZF; ++n) {
      const Attr a = attr_of(result, cell_row(n), cell_col(n));
      EXPECT_EQ(text_of(result, cell_row(n), cell_col(n), 13),
                padded(app.DDIR[static_cast<std::size_t>(n - 1)], 13));
      if (a == colour(app.ERCOL)) {
        out.push_back(app.DDIR[static_cast<std::size_t>(n - 1)]);
      } else {
        EXPECT_EQ(a, colour(app.NTCOL)) << n;
      }
    }
    return out;
  }
};

TEST(Verification, RightAfterItsUpdateAllFilesVerify) {
  Verify t;
  t.make_zips({{"A.ZIP", {"A1", "DIR/A2"}}, {"B.ZIP", {"B1"}}, {"C.ZIP", {"C1", "C2", "C3"}}});
  t.update(2);
  const auto zips = t.records("ZIPS");
  const auto files = t.records("FILES");
  const auto disks = t.records("DISKS", true);
  t.log_drive();
  t.show_disk_screen();
  const SavedScreen before = t.screen().save();

  ASSERT_TRUE(t.verify(2));
  EXPECT_EQ(t.result_line(), "All files verified");
  EXPECT_EQ(attr_of(t.result, 22, 1), Harness::colour(t.app.ERCOL));
  EXPECT_EQ(text_of(t.result, 24, 1, 19), "Any key to continue");
  EXPECT_EQ(attr_of(t.result, 24, 1), Harness::colour(t.app.NTCOL));
  EXPECT_EQ(text_of(t.result, 4, 71, 3), "  2");
  EXPECT_EQ(attr_of(t.result, 4, 71), Harness::colour(t.app.ERCOL));
  EXPECT_EQ(t.marked(), std::vector<std::string>{});
  // The key was taken, the screen is back, the catalogue untouched.
  EXPECT_EQ(t.keys().pending(), 0u);
  EXPECT_TRUE(t.screen().save().cells == before.cells);
  EXPECT_EQ(t.records("ZIPS"), zips);
  EXPECT_EQ(t.records("FILES"), files);
  EXPECT_EQ(t.records("DISKS", true), disks);
  EXPECT_EQ(t.db.area("TEMP").reccount(), 0u);
}

TEST(Verification, WhatCountsAsAnError) {
  struct Case {
    const char* what;
    std::vector<ZipSpec> catalogued;      // updated as disk 2
    std::function<void(Verify&)> change;  // then done to the diskette
    int number;                           // verified under
    const char* line;
    std::vector<std::string> marked;
    std::vector<std::string> messages;
  };
  const std::vector<ZipSpec> ab = {{"A.ZIP", {"A1"}}, {"B.ZIP", {"B1", "B2"}}};
  const std::vector<ZipSpec> abc = {{"P.ZIP", {"A", "B", "C"}}};
  const std::vector<Case> cases = {
      {"a zip that came after the update",
       ab,
       [](Verify& t) {
         t.make_zips({{"C.ZIP", {"C1"}}});
       },
       2,
       "1 Verification Errors",
       {"C.ZIP"},
       {}},
      {"an entry put in between",
       abc,
       [](Verify& t) {
         t.make_zips({{"P.ZIP", {"A", "X", "B", "C"}}});
       },
       2,
       "3 Verification Errors",
       {"P.ZIP"},
       {}},
      {"an entry taken out: the record left over is not counted",
       abc,
       [](Verify& t) {
         t.make_zips({{"P.ZIP", {"A", "C"}}});
       },
       2,
       "1 Verification Errors",
       {"P.ZIP"},
       {}},
      {"only sizes changed",
       abc,
       [](Verify& t) {
         t.make_zips({{"P.ZIP", {"A:5000", "B:1", "C:70000"}}});
       },
       2,
       "All files verified",
       {},
       {}},
      {"the number of another diskette",
       ab,
       [](Verify&) {},
       3,
       "2 Verification Errors",
       {"A.ZIP", "B.ZIP"},
       {}},
      {"an archive that cannot be read",
       ab,
       [](Verify& t) { t.write_bytes("B.ZIP", "not an archive"); },
       2,
       "1 Verification Errors",
       {"B.ZIP"},
       {"READING .ZIP FILE"}},
      {"a zip record without file records",
       {{"A.ZIP", {"A1"}}},
       [](Verify& t) {
         t.make_zips({{"B.ZIP", {"B1"}}});
         t.add_zip("B", "  2");
       },
       2,
       "1 Verification Errors",
       {"B.ZIP"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Verify t;
    t.make_zips(c.catalogued);
    t.update(2);
    c.change(t);
    const auto zips = t.records("ZIPS");
    const auto files = t.records("FILES");
    ASSERT_TRUE(t.verify(c.number));
    EXPECT_EQ(t.result_line(), c.line);
    EXPECT_EQ(t.marked(), c.marked);
    EXPECT_EQ(t.messages(), c.messages);
    EXPECT_EQ(t.records("ZIPS"), zips);
    EXPECT_EQ(t.records("FILES"), files);
  }
}

// The files of an archive come back in the order the update stored them from
// indexes built anew, as a reindex builds them.
TEST(Verification, AfterAReindexABigArchiveStillVerifies) {
  Verify t;
  std::vector<std::string> members;
  for (int n = 40; n >= 1; --n) members.push_back("M" + std::to_string(n) + ".TXT");
  t.make_zips({{"BIG.ZIP", members}, {"SMALL.ZIP", {"S1", "S2"}}});
  t.update(1);
  t.db.select("ZIPS");
  ZipListLoop list;
  list.DLST = "Filename    ";
  t.keys().push('Y');
  QVZRE(t.app, list);
  ASSERT_EQ(t.keys().pending(), 0u);

  ASSERT_TRUE(t.verify(1));
  EXPECT_EQ(t.result_line(), "All files verified");
  EXPECT_EQ(t.marked(), std::vector<std::string>{});
}

TEST(Verification, ErrorCountsPastNineHundredNinetyNineShowAsStars) {
  const std::vector<std::pair<int, const char*>> cases = {{999, "999 Verification Errors"},
                                                          {1000, "*** Verification Errors"}};
  for (const auto& [entries, line] : cases) {
    SCOPED_TRACE(entries);
    Verify t;
    std::vector<std::string> names;
    for (int n = 1; n <= entries; ++n) names.push_back("E" + std::to_string(n) + ":1");
    t.make_zips({{"BIG.ZIP", names}});
    // Catalogued with a single entry that matches none of them.
    t.add_zip("BIG", "  1");
    t.add_file("BIG", "  1", "OTHER.TXT");
    ASSERT_TRUE(t.verify(1));
    EXPECT_EQ(t.result_line(), line);
  }
}

TEST(Verification, NoNumberVerifiesNothing) {
  Verify t;
  t.make_zips({{"A.ZIP", {"A1"}}});
  t.log_drive();
  t.show_disk_screen();
  const SavedScreen before = t.screen().save();
  t.keys().push(key::Esc);
  // Returns without waiting for the key after a result line.
  ASSERT_TRUE(t.run(QVDVE));
  EXPECT_TRUE(t.screen().save().cells == before.cells);
}

}  // namespace
}  // namespace tbx::test
