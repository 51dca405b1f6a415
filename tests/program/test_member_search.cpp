// Finding member files and archives by name with DOS wildcards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browse/member_search.h"
#include "core/catalogue.h"
#include "core/text.h"
#include "program/diskette_fixture.h"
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
           Case{"README.*", "README"},          // README itself matches too
           Case{"A.*", "A"},
           Case{"LONGFILENAME.TXT*", "LONGFILENAME"},  // FNAM holds 12
           Case{"ni\xc3\xb1o*", "NI"},  // the start in ASCII: FNAM holds "ñ" in CP437
           Case{"docs/*.txt", ""},     // a path: the name index cannot help
           Case{"a.b.c", "A.B.C"},
           Case{"read me", "READ ME"},
           Case{"", nullptr},
           Case{"   ", nullptr},
           Case{"A\x1b", nullptr},
           Case{"A\xff", nullptr},  // not UTF-8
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

TEST(NamePatterns, MatchAsPeopleTypeThem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  for (const Case c : {
           Case{"*DOOM*", "XDOOM.EXE", true},  // "*" anywhere, none included
           Case{"*DOOM*", "DOOMED.DOC", true},
           Case{"*doom*", "Doom", true},
           Case{"*DOOM*", "BOOM.EXE", false},
           Case{"*_11.TXT", "GAME_11.TXT", true},
           Case{"*_11.TXT", "GAME.TXT", false},
           Case{"*OOLS*", "README.TXT", false},
           Case{"*.EXE", "GAME.EXEC", false},  // no cut at three
           Case{"*.EXE", "A.B.EXE", true},
           Case{"*.EXE", "FOO.EXX", false},  // the last character of the extension counts
           Case{"*.EXE", "BAR.EX", false},
           Case{"*.EXE", "EXE", false},    // shorter than what follows the "*"
           Case{"*.?XE", "A.EXE", true},   // "?" after the last "*"
           Case{"*X?", "AXB", true},
           Case{"README.*", "README", true},  // ".*" also takes no extension
           Case{"README.*", "README.TXT.BAK", true},
           Case{"README.*", "READMEX", false},
           Case{"A.*", "A", true},
           Case{"READ?.*", "READM.1ST", true},
           Case{"READ?.*", "READ.1ST", false},  // "?" is exactly one
           Case{"\xc3\xbc" "ber*", "\xc3\x9c" "bersicht.txt", true},  // ü and Ü
           Case{"\xc3\xb1?", "\xc3\x91\xc3\xa9", true},          // ñ? and Ñé
           Case{"?", "\xc3\xa9", true},                            // one character, two bytes
           Case{"I*", "\xc4\xb1x", false},  // dotless ı is no I: nothing folds into ASCII
           Case{"docs/*.txt", "docs/sub/a.txt", true},  // "*" takes "/" too
           Case{"docs/*.txt", "old/docs/a.txt", false},
           Case{"**a*", "banana", true},
           Case{"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
       }) {
    const auto pattern = parse_name_pattern(c.pattern, nullptr);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.name), c.matches) << c.pattern << " " << c.name;
  }
  // A member known by FNAM alone: a blank one (a directory entry) is never found.
  EXPECT_TRUE(parse_name_pattern("*.exe", nullptr)->matches_member("GAME.EXE    "));
  EXPECT_FALSE(parse_name_pattern("*", nullptr)->matches_member("            "));
  // FNAM is CP437: 0xA4 is "ñ".
  EXPECT_TRUE(parse_name_pattern("*\xc3\xb1*", nullptr)->matches_member("NI\xa4O.DOC  "));
  // An archive is matched by its name with ".ZIP", and never by a path.
  for (const Case c : {
           Case{"DOOM*", "DOOM2   ", true},
           Case{"*.ZIP", "TOOLS   ", true},
           Case{"*.ZIX", "TOOLS   ", false},
           Case{"TOOLS", "TOOLS   ", false},
           Case{"TOOLS.Z?P", "TOOLS   ", true},
           Case{"*/*", "TOOLS   ", false},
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

// A pattern with a fixed start reads the name index, one without the table
// in record order: both give each match the fields of its own record, and
// a name an archive holds twice (in two of its folders) in record order,
// each with its own archive's fields.
TEST_F(MemberSearch, EitherWayAMatchCarriesItsOwnRecord) {
  t.add_file("DOOM2", "  1", "README.TXT");
  t.add_zip("QUAKE", "  1", "DEMO", "another archive on the diskette");
  t.add_file("QUAKE", "  1", "README.TXT");
  WorkArea& files = t.app.db.area("FILES");
  files.go_to(8);
  files.replace({{"FCSZ", "   1k"}, {"FRSZ", "   3k"}, {"FDAT", "01-02-94"}, {"FTIM", "10:11:12"}});
  for (const char* typed : {"README.TXT", "*README.TXT", "?EADME.*"}) {
    std::vector<std::string> seen;
    for_each_match(t.app, *parse_name_pattern(typed, nullptr), MatchKinds::Members,
                   [&](const CatalogueMatch& m) {
                     seen.push_back(std::to_string(m.recno) + " " + m.disk + " " + m.zip + " " +
                                    m.name + " " + m.csz + " " + m.rsz + " " + m.date + " " +
                                    m.time + " " + m.path + " " + trimmed_right(m.description));
                     return true;
                   });
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "5   1 DOOM2    README.TXT    100b  200b 06-15-93 14:30:22 README.TXT the sequel",
                        "8   1 DOOM2    README.TXT      1k    3k 01-02-94 10:11:12 README.TXT the sequel",
                        "9   1 QUAKE    README.TXT    100b  200b 06-15-93 14:30:22 README.TXT another archive on the diskette"}))
        << typed;
  }
}

// The cursor pages through the very matches for_each_match gives, in both
// directions, and the tally counts them, whatever slices it reads them in.
TEST_F(MemberSearch, CursorAndTallyAgreeWithTheSearch) {
  auto text = [](const CatalogueMatch& m) {
    return trimmed_right(m.disk) + " " + trimmed_right(m.zip) + " " +
           (m.archive ? "[archive]" : trimmed_right(m.name));
  };
  t.add_file("GAMES", "  2", "QUAKE.EXE");
  t.add_free_file();
  WorkArea& files = t.app.db.area("FILES");
  WorkArea& zips = t.app.db.area("ZIPS");
  files.set_order(2);
  files.go_to(3);
  zips.set_order(3);
  zips.go_to(1);
  t.app.db.select("DISKS");
  for (const char* typed : {"DOOM*", "*.EXE", "*", "*.ZIP", "README.TXT", "G*", "ZZZ*", "TOOLS"}) {
    for (const MatchKinds kinds : {MatchKinds::Both, MatchKinds::Members, MatchKinds::Archives}) {
      const auto pattern = parse_name_pattern(typed, nullptr);
      std::vector<std::string> expected;
      for_each_match(t.app, *pattern, kinds, [&](const CatalogueMatch& m) {
        expected.push_back(text(m));
        return true;
      });
      int ticks = 0;
      MatchCursor cursor(t.app, *pattern, kinds, [&] { ++ticks; });
      std::vector<std::string> forward, backward;
      for (auto m = cursor.first(); m; m = cursor.after(*m)) forward.push_back(text(*m));
      for (auto m = cursor.last(); m; m = cursor.before(*m)) backward.insert(backward.begin(), text(*m));
      EXPECT_EQ(forward, expected) << typed;
      EXPECT_EQ(backward, expected) << typed;
      EXPECT_EQ(ticks, 0);  // fewer records than a tick's worth

      for (const std::uint32_t slice : {1u, 3u, 1000u}) {
        MatchTally tally(t.app, *pattern, kinds);
        int slices = 0;
        while (!tally.read_on(slice)) ++slices;
        EXPECT_EQ(tally.matches(), expected.size()) << typed << " by " << slice;
        if (slice == 1 && !expected.empty()) {
          EXPECT_GT(slices, 0);
        }
      }
    }
  }
  // Every call left the tables where they were.
  EXPECT_EQ(files.order(), 2);
  EXPECT_EQ(files.recno(), 3u);
  EXPECT_EQ(zips.order(), 3);
  EXPECT_EQ(zips.recno(), 1u);
  EXPECT_EQ(t.app.db.current().alias(), "DISKS");
}

TEST(MatchCursor, StopsAtTheFirstAndTheLastEntryOfTheIndex) {
  Harness t;
  t.start_catalogue();
  t.add_file("A", "  1", "AAA.TXT");
  t.add_file("A", "  1", "BBB.TXT");
  MatchCursor cursor(t.app, *parse_name_pattern("*.TXT", nullptr), MatchKinds::Members);
  std::vector<std::string> backward;
  for (auto m = cursor.last(); m && backward.size() < 5; m = cursor.before(*m))
    backward.push_back(trimmed_right(m->name));
  EXPECT_EQ(backward, (std::vector<std::string>{"BBB.TXT", "AAA.TXT"}));
  const auto first = cursor.first();
  ASSERT_TRUE(first);
  EXPECT_FALSE(cursor.before(*first));
  EXPECT_FALSE(cursor.after(*cursor.last()));
}

TEST_F(MemberSearch, TallyOfWhatEachDisketteHolds) {
  t.add_file("GAMES", "  2", "DOOM.TXT");
  MatchTally tally(t.app, *parse_name_pattern("DOOM*", nullptr), MatchKinds::Both);
  EXPECT_FALSE(tally.done());
  while (!tally.read_on(2)) {
  }
  std::vector<std::string> disks;
  for (const auto& [disk, held] : tally.disks())
    disks.push_back(disk + " " + std::to_string(held.files) + " " + std::to_string(held.archives));
  // Disk 1: DOOM2.WAD and the archive DOOM2 itself; disk 2: three files in
  // GAMES; disk 3: a file of an archive without a zip record.
  EXPECT_EQ(disks, (std::vector<std::string>{"  1 1 1", "  2 3 0", "  3 1 0"}));
  EXPECT_EQ(tally.matches(), 6u);
}

// Members found by their whole names, as the member table holds them, and
// those of a catalogue from before by FNAM: through the name index for a
// fixed start, through the tables in record order without one, and the same
// through the cursor and the tally.
TEST(ExactSearch, FindsMembersByTheirWholeNames) {
  Diskette t;
  const std::filesystem::path src = t.dir / "src";
  std::filesystem::create_directories(src / "documents");
  std::filesystem::create_directories(src / "sub");
  for (const char* name : {"documents/readme-first.txt", "ni\xc3\xb1o.doc", "README", "A",
                           "LONGFILENAME.TXT", "sub/A.TXT", "sub/LONGFILENAME.TXT.OLD",
                           "\xe6\x97\xa5\xe6\x9c\xac.txt"})
    write_file(src / name, "x");
  ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r '" + (t.floppy / "NEW.ZIP").string() +
                         "' .").c_str()),
            0);
  t.update(1);
  // Records of a catalogue from before: known by FNAM alone.
  t.add_file("OLD", "  2", "README");
  t.add_file("OLD", "  2", "LONGFILENAME");
  t.add_file("OLD", "  2", "A.TXT");

  auto paths = [&](const char* typed) {
    const auto pattern = parse_name_pattern(typed, nullptr);
    std::vector<std::string> out;
    for_each_match(t.app, *pattern, MatchKinds::Members, [&](const CatalogueMatch& m) {
      out.push_back(Diskette::trimmed(m.disk.substr(m.disk.find_first_not_of(' '))) + " " + m.path);
      return true;
    });
    // The cursor pages through the same, and the tally counts them.
    std::vector<std::string> forward;
    MatchCursor cursor(t.app, *pattern, MatchKinds::Members);
    for (auto m = cursor.first(); m; m = cursor.after(*m))
      forward.push_back(m->disk.substr(m->disk.find_first_not_of(' ')) + " " + m->path);
    EXPECT_EQ(forward, out) << typed;
    MatchTally tally(t.app, *pattern, MatchKinds::Members);
    while (!tally.read_on(2)) {
    }
    EXPECT_EQ(tally.matches(), out.size()) << typed;
    return out;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(paths("readme-first*"), Lines{"1 documents/readme-first.txt"});
  EXPECT_EQ(paths("*first.txt"), Lines{"1 documents/readme-first.txt"});  // FNAM holds "readme-first"
  EXPECT_EQ(paths("ni\xc3\xb1o*"), Lines{"1 ni\xc3\xb1o.doc"});
  EXPECT_EQ(paths("documents/*"), Lines{"1 documents/readme-first.txt"});
  EXPECT_EQ(paths("*/a.txt"), Lines{"1 sub/A.TXT"});  // a path; FNAM alone is no path
  EXPECT_EQ(paths("README.*"), (Lines{"1 README", "2 README"}));
  EXPECT_EQ(paths("a.*"), (Lines{"1 A", "1 sub/A.TXT", "2 A.TXT"}));
  // In the order of the name index: FNAM, then disk and archive.
  EXPECT_EQ(paths("*.txt"),
            (Lines{"1 \xe6\x97\xa5\xe6\x9c\xac.txt", "1 sub/A.TXT", "2 A.TXT", "1 LONGFILENAME.TXT",
                   "1 documents/readme-first.txt"}));
  EXPECT_EQ(paths("longfilename*"),
            (Lines{"1 LONGFILENAME.TXT", "1 sub/LONGFILENAME.TXT.OLD", "2 LONGFILENAME"}));
  // FNAM "??.txt": CP437 has neither character.
  EXPECT_EQ(paths("*\xe6\x9c\xac*"), Lines{"1 \xe6\x97\xa5\xe6\x9c\xac.txt"});
  EXPECT_EQ(paths("docu*"), Lines{});  // a directory entry is no file to find
  EXPECT_EQ(paths("docu*/"), Lines{});
}

// Every match carries its exact facts, however the member table is read:
// record by record for one match among many members, in large runs for
// many; and the whole names a pass asks for one after another (every FNAM
// here is cut to 12 characters) come from runs of the table.
TEST(ExactSearch, EveryMatchHasItsFactsAmongManyMembers) {
  Diskette t;
  const std::filesystem::path src = t.dir / "src";
  std::filesystem::create_directories(src / "deep");
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "member-%03d.txt", i);
    write_file(src / name, "x");
  }
  write_file(src / "deep" / "far-away-name.txt", "y");
  ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r '" + (t.floppy / "MANY.ZIP").string() +
                         "' .").c_str()),
            0);
  t.update(1);
  auto exact = [&](const char* typed) {
    const auto pattern = parse_name_pattern(typed, nullptr);
    std::vector<std::string> out;
    for_each_match(t.app, *pattern, MatchKinds::Members, [&](const CatalogueMatch& m) {
      out.push_back(m.exact ? m.exact->path : "no facts: " + m.path);
      return true;
    });
    return out;
  };
  EXPECT_EQ(exact("*far-away*"), std::vector<std::string>{"deep/far-away-name.txt"});
  const std::vector<std::string> all = exact("*.txt");
  ASSERT_EQ(all.size(), 301u);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& p) { return p.starts_with("no facts"); }), 0);
  EXPECT_EQ(exact("*-299.txt"), std::vector<std::string>{"member-299.txt"});
}

// A fixed start walks the name index a batch of entries at a time: more
// matches than a batch holds come in name order, each with its facts, and
// a search stopped in the second batch stops there.
TEST(ExactSearch, AFixedStartReadsItsMatchesInBatches) {
  Diskette t;
  const std::filesystem::path src = t.dir / "src";
  std::filesystem::create_directories(src);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "member-%03d.txt", i);
    names.push_back(name);
    write_file(src / name, "x");
  }
  write_file(src / "MEMO.TXT", "short name");
  ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r '" + (t.floppy / "MANY.ZIP").string() +
                         "' .").c_str()),
            0);
  t.update(1);
  const auto pattern = parse_name_pattern("mem*", nullptr);
  std::vector<std::string> out;
  for_each_match(t.app, *pattern, MatchKinds::Members, [&](const CatalogueMatch& m) {
    out.push_back(m.exact ? m.exact->path : "no facts: " + m.path);
    return true;
  });
  names.push_back("MEMO.TXT");  // decided by FNAM alone, after every MEMBER-
  EXPECT_EQ(out, names);
  std::size_t seen = 0;
  EXPECT_EQ(for_each_match(t.app, *pattern, MatchKinds::Members, [&](const CatalogueMatch&) { return ++seen < 270; }),
            270u);
}

}  // namespace
}  // namespace tbx::test
