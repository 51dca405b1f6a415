// Finding member files and archives by name with DOS wildcards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/member_search.h"
#include "core/catalogue.h"
#include "core/text.h"
#include "support/harness.h"

namespace tbx::test {
namespace {

TEST(NamePatterns, WhatCanBeAPatternAndItsFixedStart) {
  struct Case {
    const char* typed;
    const char* prefix;  // nullptr: refused
  };
  for (const Case c : {
           Case{"doom*", "DOOM"},
           Case{"*.EXE", ""},
           Case{"READ?.*", "READ"},
           Case{"README.1ST  ", "README.1ST"},  // blanks after the name are not part of it
           Case{"LONGNAME.T*", "LONGNAME"},     // a longer stored name is cut at 8: anything may follow
           Case{"A.B", "A.B"},
           Case{"\x82T\x82.TXT", "\x90T\x90.TXT"},  // CP437 letters fold as DOS folds them
           Case{"", nullptr},
           Case{" A", nullptr},
           Case{"A.B.C", nullptr},
           Case{".EXE", nullptr},
           Case{"ABCDEFGHI", nullptr},
           Case{"A.TEXT", nullptr},
           Case{"A B", nullptr},
           Case{"A/B", nullptr},
           Case{"A\\B", nullptr},
           Case{"A+B", nullptr},
           Case{"A\x1b", nullptr},
       }) {
    std::string error;
    const auto pattern = parse_name_pattern(c.typed, &error);
    if (c.prefix == nullptr) {
      EXPECT_FALSE(pattern) << c.typed;
      EXPECT_FALSE(error.empty()) << c.typed;
    } else {
      ASSERT_TRUE(pattern) << c.typed << ": " << error;
      EXPECT_EQ(pattern->prefix, c.prefix) << c.typed;
    }
  }
}

TEST(NamePatterns, MatchAsDosMatchesNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  for (const Case c : {
           Case{"*.EXE", "GAME.EXE    ", true},
           Case{"*.EXE", "game.exe", true},
           Case{"*.EXE", "GAME.EXEC", true},  // the extension is cut to 3
           Case{"*.EXE", "GAME.COM", false},
           Case{"DOOM*", "DOOM.WAD", true},   // no dot: any extension
           Case{"DOOM", "DOOM", true},        // no wildcard, no dot: no extension
           Case{"DOOM", "DOOM.WAD", false},
           Case{"READ?.*", "README.1ST", false},
           Case{"READ?.*", "READM.1ST", true},
           Case{"READ?.*", "READ.1ST", true},  // "?" also takes the padding
           Case{"LONGNAM*", "LONGNAMEFILE", true},
           Case{"*", "            ", false},  // a blank name (a directory entry) is never found
       }) {
    const auto pattern = parse_name_pattern(c.pattern, nullptr);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches_member(c.name), c.matches) << c.pattern << " " << c.name;
  }
  // An archive is matched by its name with ".ZIP".
  for (const Case c : {
           Case{"DOOM*", "DOOM2   ", true},
           Case{"*.ZIP", "TOOLS   ", true},
           Case{"TOOLS", "TOOLS   ", false},
           Case{"TOOLS.Z?P", "TOOLS   ", true},
           Case{"*.EXE", "TOOLS   ", false},
       }) {
    const auto pattern = parse_name_pattern(c.pattern, nullptr);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches_archive(c.name), c.matches) << c.pattern << " " << c.name;
  }
}

class MemberSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    t.start_catalogue();
    t.add_free_file();
    t.add_zip("GAMES", "  2", "GAME", "shooters");
    t.add_zip("DOOM2", "  1", "GAME", "the sequel");
    t.add_zip("TOOLS", free_fill(3));  // detached from its diskette
    t.add_free_zip();
    t.add_file("GAMES", "  2", "doom.wad");
    t.add_file("GAMES", "  2", "DOOM.EXE");
    t.add_file("DOOM2", "  1", "DOOM2.WAD");
    t.add_file("DOOM2", "  1", "README.TXT");
    t.add_file("LOST", "  3", "DOOM.EXE");  // an archive without its zip record
    t.add_file("DOOM2", "  1", "SETUP.EXE");
  }

  std::vector<std::string> found(const char* typed, MatchKinds kinds = MatchKinds::Both) {
    const auto pattern = parse_name_pattern(typed, nullptr);
    std::vector<std::string> out;
    for_each_match(t.app, *pattern, kinds, [&](const CatalogueMatch& m) {
      out.push_back(trimmed_right(m.disk) + " " + trimmed_right(m.zip) + " " +
                    (m.archive ? "[archive]" : trimmed_right(m.name)) + " " +
                    trimmed_right(m.type));
      return true;
    });
    return out;
  }

  Harness t;
};

TEST_F(MemberSearch, MembersInNameOrderThenArchivesWithTheirTypes) {
  EXPECT_EQ(found("DOOM*"), (std::vector<std::string>{
                                "  2 GAMES DOOM.EXE GAME",
                                "  3 LOST DOOM.EXE ",
                                "  2 GAMES doom.wad GAME",
                                "  1 DOOM2 DOOM2.WAD GAME",
                                "  1 DOOM2 [archive] GAME",
                            }));
  EXPECT_EQ(found("*.EXE", MatchKinds::Members),
            (std::vector<std::string>{"  2 GAMES DOOM.EXE GAME", "  3 LOST DOOM.EXE ",
                                      "  1 DOOM2 SETUP.EXE GAME"}));
  // Detached and free zip records are no archives of any diskette.
  EXPECT_EQ(found("*", MatchKinds::Archives),
            (std::vector<std::string>{"  1 DOOM2 [archive] GAME", "  2 GAMES [archive] GAME"}));
  EXPECT_TRUE(found("ZZZ*").empty());
  EXPECT_TRUE(found("TOOLS").empty());
}

TEST_F(MemberSearch, StopsWhenAskedAndLeavesTheTablesAsTheyWere) {
  WorkArea& files = t.app.db.area("FILES");
  WorkArea& zips = t.app.db.area("ZIPS");
  files.set_order(1);
  files.go_to(4);
  zips.set_order(2);
  zips.go_to(2);
  t.app.db.select("DISKS");
  const auto pattern = parse_name_pattern("*", nullptr);
  int seen = 0;
  const auto count = for_each_match(t.app, *pattern, MatchKinds::Both, [&](const CatalogueMatch&) {
    return ++seen < 2;
  });
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(files.order(), 1);
  EXPECT_EQ(files.recno(), 4u);
  EXPECT_EQ(zips.order(), 2);
  EXPECT_EQ(zips.recno(), 2u);
  EXPECT_EQ(t.app.db.current().alias(), "DISKS");
}

TEST_F(MemberSearch, AMatchCarriesTheMemberAndItsArchive) {
  const auto pattern = parse_name_pattern("README.TXT", nullptr);
  std::vector<CatalogueMatch> matches;
  for_each_match(t.app, *pattern, MatchKinds::Both, [&](const CatalogueMatch& m) {
    matches.push_back(m);
    return true;
  });
  ASSERT_EQ(matches.size(), 1u);
  const CatalogueMatch& m = matches[0];
  EXPECT_FALSE(m.archive);
  EXPECT_EQ(m.recno, 5u);
  EXPECT_EQ(m.disk, "  1");
  EXPECT_EQ(m.zip, "DOOM2   ");
  EXPECT_EQ(m.name, "README.TXT  ");
  EXPECT_EQ(m.csz, " 100b");
  EXPECT_EQ(m.rsz, " 200b");
  EXPECT_EQ(m.date, "06-15-93");
  EXPECT_EQ(m.time, "14:30:22");
  EXPECT_EQ(m.type, "GAME");
  EXPECT_EQ(m.description, padded("the sequel", 36));
}

}  // namespace
}  // namespace tbx::test
