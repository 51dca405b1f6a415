// The command-line face: update, verify, find and export, run as the real
// binary without a terminal, against the same catalogue the screens keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "core/core.h"
#include "core/text.h"
#include "platform/catalogue_lock.h"
#include "storage/table.h"
#include "program/diskette_fixture.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTables = {"QVZIP.DBF", "QVFIL.DBF", "QVDSK.DBF"};

// Gives the zip record of `zip` the description `text`, as E on the zip
// list would, in the catalogue of `dir` (no program running there).
void describe(const fs::path& dir, const std::string& zip, const std::string& text) {
  Database db;
  const std::string d = dir.string() + "/";
  db.use(1, d + "QVZIP.DBF", "ZIPS", {d + "QVZNX.NTX", d + "QVZDX.NTX", d + "QVZTX.NTX"});
  ASSERT_TRUE(db.current().seek(zip));
  db.current().replace("ZDES", text);
  db.close_all();
}

// A table's bytes with its diskette figures (DSIZ, DUSE, DRMN) blanked: for
// folder diskettes they are the host disk's, which others fill as a test
// runs, so two updates moments apart may see it a gigabyte apart.
std::string without_figures(std::string dbf) {
  auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(dbf[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(dbf[at + 1])) << 8;
  };
  if (dbf.size() < 32) return dbf;
  const std::size_t header = le16(8), record = le16(10);
  std::vector<std::pair<std::size_t, std::size_t>> figures;  // offset in the record, length
  std::size_t offset = 1;                                    // after the deletion flag
  for (std::size_t at = 32; at + 32 <= header && dbf[at] != 0x0D; at += 32) {
    const std::string name = dbf.substr(at, 11).c_str();
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(dbf[at + 16]));
    if (name == "DSIZ" || name == "DUSE" || name == "DRMN") figures.emplace_back(offset, length);
    offset += length;
  }
  for (std::size_t at = header; record > 0 && at + record <= dbf.size(); at += record)
    for (const auto& [from, length] : figures) dbf.replace(at + from, length, length, '#');
  return dbf;
}

// Sorted lines of a table's export, for comparing catalogues as sets.
std::vector<std::string> exported(Cli& cli, const std::string& catalogue, const std::string& table) {
  const Ran r = cli({"-C", catalogue, "export", table});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The command's update and U on the disk screen write the same bytes into
// the tables, for a first cataloguing and for a second one in which the
// diskette changed: detached records re-attached with their descriptions,
// the records of a deleted archive re-used, an unreadable archive skipped.
TEST(CommandUpdate, WritesTheRecordsTheDiskScreenWrites) {
  Diskette t;
  t.app.XTON = false;
  t.make_zips({{"TOOLS.ZIP", {"README.TXT", "SRC/MAIN.C:2000"}},
               {"GAMES.ZIP", {"CHESS.EXE", "GO.EXE", "DOCS/"}},
               {"OLD.ZIP", {"A", "B", "C", "D"}}});
  fs::create_directory(t.dir / "cli");
  Cli cli(t.dir.path());
  auto compare = [&](const char* when) {
    for (const std::string& table : kTables)
      EXPECT_EQ(without_figures(read_file(t.dir / table)),
                without_figures(read_file(t.dir / "cli" / table)))
          << table << " " << when;
  };

  t.update(3);
  Ran r = cli({"-C", "cli", "update", "--disk", "3", "floppy"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "disk   3  floppy  3 archives, 9 files\n1 of 1 media catalogued: 3 archives, 9 files\n");
  compare("after the first update");

  t.db.close_all();
  for (const fs::path& dir : {t.dir.path(), t.dir / "cli"}) describe(dir, "GAMES", "board games");
  t.remove_zip("OLD.ZIP");
  t.write_bytes("TOOLS.ZIP", "not an archive any more");
  t.make_zips({{"NEW.ZIP", {"NEW.TXT"}}});
  QVSET(t.app);
  t.update(3);
  r = cli({"-C", "cli", "update", "--disk", "3", "floppy"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tambrix: floppy: TOOLS.ZIP: READING .ZIP FILE, skipped\n");
  compare("after the diskette changed");
  const std::vector<std::string> zips = exported(cli, "cli", "zips");
  EXPECT_TRUE(std::any_of(zips.begin(), zips.end(), [](const std::string& line) {
    return line.starts_with("3,GAMES.ZIP,,board games,");
  })) << ::testing::PrintToString(zips);
}

TEST(CommandUpdate, TheNumberComesFromTheOptionTheLabelTheSerialOrIsTheLowestFree) {
  ScratchDir dir;
  for (const char* d : {"d1", "d2", "d3", "d4"}) write_zips(dir / d, {{"X.ZIP", {std::string(d) + ".TXT"}}});
  write_file(dir / "d2" / ".tambrix-volume", "ZIP-042    ");
  write_file(dir / "d3" / ".tambrix-volume", "BACKUP     ");
  Cli cli(dir.path());
  Ran r = cli({"update", "d1", "d2", "d3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "disk   1  d1  1 archive, 1 file",
                                 "disk  42  d2  1 archive, 1 file",
                                 "disk   2  d3  1 archive, 1 file",
                                 "3 of 3 media catalogued: 3 archives, 3 files",
                             }));
  // Without --label no label is written, but each folder now carries the
  // serial it is known by.
  EXPECT_EQ(read_file(dir / "d1" / ".tambrix-volume").substr(0, 8), "\nserial ");
  EXPECT_EQ(read_file(dir / "d3" / ".tambrix-volume").substr(0, 12), "BACKUP     \n");

  r = cli({"update", "--label", "d4", "d3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "disk   3  d4  1 archive, 1 file",
                                 "disk   2  d3  1 archive, 1 file, label BACKUP kept",
                                 "2 of 2 media catalogued: 2 archives, 2 files",
                             }));
  EXPECT_EQ(read_file(dir / "d4" / ".tambrix-volume").substr(0, 11), "ZIP-003    ");
  EXPECT_EQ(read_file(dir / "d3" / ".tambrix-volume").substr(0, 11), "BACKUP     ");
  r = cli({"update", "--disk", "7", "--label", "d2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).front(),
            "disk   7  d2  1 archive, 1 file, label ZIP-042 replaced by ZIP-007, also disk 42 in the "
            "catalogue");
  EXPECT_EQ(read_file(dir / "d2" / ".tambrix-volume").substr(0, 11), "ZIP-007    ");
  EXPECT_EQ(exported(cli, ".", "disks").size(), 6u);
}

// A label gives the number only when it is "ZIP-" and three digits, as
// the label the program writes: any other label is no number, and the
// medium gets the next free one.
TEST(CommandUpdate, ALabelThatIsNotZipAndThreeDigitsGivesNoNumber) {
  ScratchDir dir;
  const std::vector<std::string> labels = {"ZIP-12     ", "ZIP-1A2    ", "ZIP-012X   "};
  std::vector<std::string> args{"update"}, expected;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string medium = "d" + std::to_string(i + 1);
    write_zips(dir / medium, {{"X.ZIP", {medium + ".TXT"}}});
    write_file(dir / medium / ".tambrix-volume", labels[i]);
    args.push_back(medium);
    expected.push_back("disk   " + std::to_string(i + 1) + "  " + medium + "  1 archive, 1 file");
  }
  expected.push_back("3 of 3 media catalogued: 3 archives, 3 files");
  Cli cli(dir.path());
  const Ran r = cli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), expected);
}

// The numbers end at 999: with 1 to 998 catalogued the next medium is 999;
// with 999 too, none is left, and the medium is refused with nothing written.
TEST(CommandUpdate, TheLastNumberIsGivenAndThenNoneIsLeft) {
  Harness t;
  t.start_catalogue();
  for (int n = 1; n <= 998; ++n) {
    const std::string disk = right_aligned(n, 3);
    t.add_zip("Z" + std::to_string(n), disk);
    t.add_disk(disk);
  }
  t.db.close_all();
  write_zips(t.dir / "last", {{"LAST.ZIP", {"LAST.TXT"}}});
  write_zips(t.dir / "over", {{"OVER.ZIP", {"OVER.TXT"}}});
  Cli cli(t.dir.path());
  Ran r = cli({"update", "last"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).front(), "disk 999  last  1 archive, 1 file");
  r = cli({"update", "over"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tambrix: over: no disk number is left"), std::string::npos) << r.err;
  EXPECT_EQ(cli({"find", "LAST.TXT"}).status, 0);
  EXPECT_EQ(cli({"find", "OVER*"}).status, 1);
}

TEST(CommandUpdate, AMediumThatCannotBeReadIsReportedAndTheOthersGoOn) {
  ScratchDir dir;
  write_zips(dir / "good", {{"A.ZIP", {"A.TXT"}}});
  write_zips(dir / "later", {{"B.ZIP", {"B.TXT"}}});
  fs::create_directory(dir / "empty");
  write_file(dir / "bad.img", std::string(1474560, 'x'));
  Cli cli(dir.path());
  const Ran r = cli({"update", "good", "bad.img", "empty", "later"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tambrix: bad.img: not a DOS diskette: its first sector is no FAT boot sector\n"
            "tambrix: empty: no .ZIP files in its root\n");
  EXPECT_EQ(lines_of(r.out).back(), "2 of 4 media catalogued, 2 failed: 2 archives, 2 files");
  EXPECT_EQ(exported(cli, ".", "files"),
            (std::vector<std::string>{"1,A.ZIP,1,A.TXT,10,10,8edf4777,0,1993-06-15T14:30:22,,good",
                                      "2,B.ZIP,1,B.TXT,10,10,8edf4777,0,1993-06-15T14:30:22,,later",
                                      "disk,archive,entry,file,size,compressed,crc,method,modified,"
                                      "label,medium"}));
}

TEST(CommandUpdate, QuietReportsOnlyWhatFailed) {
  ScratchDir dir;
  write_zips(dir / "good", {{"A.ZIP", {"A.TXT"}}});
  Cli cli(dir.path());
  Ran r = cli({"update", "--quiet", "good"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = cli({"update", "--quiet", "good", "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tambrix: .: no .ZIP files in its root\n");
}

// Bad input gets one line naming what was wrong, status 2, and no change:
// not even a catalogue is created.
TEST(Commands, BadUsageChangesNothing) {
  ScratchDir dir;
  write_zips(dir / "d1", {{"A.ZIP", {"A.TXT"}}});
  write_zips(dir / "d2", {{"B.ZIP", {"B.TXT"}}});
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : {
           Case{{"update", "--disk", "0", "d1"}, "--disk"},
           Case{{"update", "--disk", "1000", "d1"}, "--disk"},
           Case{{"update", "--disk", "5", "d1", "d2"}, "--disk"},
           Case{{"update", "d1", "missing"}, "missing does not exist"},
           Case{{"update"}, "MEDIUM"},
           Case{{"verify", "nowhere"}, "nowhere does not exist"},
           Case{{"find", " "}, "' ' is no name pattern"},
           Case{{"find", "A\x1b[2J"}, "'A?[2J' is no name pattern: a control character"},
           Case{{"find", "caf\xe9"}, "is no name pattern: not UTF-8"},
           Case{{"find", "--format", "xml", "A*"}, "xml"},
           Case{{"export", "--format", "text", "zips"}, "text"},
           Case{{"export", "tables"}, "tables"},
           Case{{"frobnicate"}, "frobnicate"},
           Case{{"--drive", "A=d1,sideways", "find", "A*"}, "sideways"},
           Case{{"-C", "nowhere", "find", "A*"}, "'nowhere' does not exist"},
       }) {
    Cli cli(dir.path());
    const Ran r = cli(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << what << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << what << r.err;
    EXPECT_EQ(r.err.rfind("tambrix: ", 0), 0u) << what << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_FALSE(fs::exists(dir / "QVZIP.DBF")) << what;
  }
}

TEST(Commands, HelpAndVersion) {
  ScratchDir dir;
  Cli cli(dir.path());
  Ran r = cli({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("tambrix ", 0), 0u);
  EXPECT_EQ(lines_of(r.out).size(), 1u);
  for (const char* command : {"update", "verify", "find", "export"}) {
    r = cli({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find("Example"), std::string::npos) << command;
  }
  r = cli({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* names : {"--catalogue", "--drive", "--printer", "TAMBRIX_CATALOGUE", "update"})
    EXPECT_NE(r.out.find(names), std::string::npos) << names;
  EXPECT_FALSE(fs::exists(dir / "QVZIP.DBF"));
}

TEST(Commands, OneProgramPerCatalogue) {
  ScratchDir dir;
  write_zips(dir / "d1", {{"A.ZIP", {"A.TXT"}}});
  fs::create_directory(dir / "cat");
  CatalogueLock::Refusal why;
  auto held = CatalogueLock::take((dir / "cat").string(), &why);
  ASSERT_TRUE(held);
  Cli cli(dir.path());
  const std::string message = "tambrix: the catalogue in " + (dir / "cat").string() +
                              " is in use by another tambrix (pid " + std::to_string(::getpid()) +
                              ")\n";
  // The faces that write are refused; a reader is not (see test_readers.cpp),
  // and finds no catalogue here.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-C", "cat", "update", "d1"},
                                               {"-C", "cat"}}) {
    const Ran r = cli(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, message);
  }
  const Ran find = cli({"-C", "cat", "find", "A*"});
  EXPECT_EQ(find.status, 2);
  EXPECT_EQ(find.err, "tambrix: no catalogue in " + (dir / "cat").string() + " (use -C DIR)\n");
  EXPECT_FALSE(fs::exists(dir / "cat" / "QVZIP.DBF"));
  held.reset();
  const Ran r = cli({"-C", "cat", "update", "d1"}, {"TAMBRIX_CATALOGUE=elsewhere"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "cat" / "QVZIP.DBF"));
}

TEST(CommandVerify, PrintsEveryDifferenceWithItsMediumAndArchive) {
  ScratchDir dir;
  write_zips(dir / "d1", {{"TOOLS.ZIP", {"A", "B", "C"}}, {"GAMES.ZIP", {"X"}}, {"OLD.ZIP", {"O"}}});
  Cli cli(dir.path());
  ASSERT_EQ(cli({"update", "--label", "d1"}).status, 0);
  Ran r = cli({"verify", "d1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "d1  disk 1  all files verified\n");

  fs::remove(dir / "d1" / "OLD.ZIP");
  write_zips(dir / "d1", {{"TOOLS.ZIP", {"A", "X", "B", "C"}}, {"NEW.ZIP", {"N"}}});
  write_file(dir / "d1" / "GAMES.ZIP", "garbage");
  r = cli({"verify", "d1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "d1  GAMES.ZIP  cannot be read: READING .ZIP FILE",
                                 "d1  NEW.ZIP  is not in the catalogue under disk 1",
                                 "d1  TOOLS.ZIP  entry 2: X on the diskette, B in the catalogue",
                                 "d1  TOOLS.ZIP  entry 3: B on the diskette, C in the catalogue",
                                 "d1  TOOLS.ZIP  entry 4: C on the diskette, nothing in the catalogue",
                                 "d1  OLD.ZIP  is in the catalogue under disk 1 but not on the diskette",
                             }));
  r = cli({"verify", "--disk", "1", "d1", "d1"});
  EXPECT_EQ(r.status, 2);
  write_zips(dir / "d2", {{"A.ZIP", {"A"}}});
  r = cli({"verify", "d2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tambrix: d2: has no ZIP-nnn label: give its number with --disk\n");
}

class CommandFind : public ::testing::Test {
 protected:
  // The medium a diskette was last read from, as the identity table keeps
  // it: the path as given.
  std::string medium(const char* folder) { return folder; }
  void SetUp() override {
    write_zips(dir / "d1", {{"GAMES.ZIP", {"DOOM.EXE", "doom.wad", "README.TXT"}},
                           {"DOOM2.ZIP", {"DOOM2.WAD", "SETUP.EXE"}}});
    write_zips(dir / "d2", {{"TOOLS.ZIP", {"PKZIP.EXE", "caf\xc3\xa9.txt"}}});
    ASSERT_EQ(cli({"update", "d1", "d2"}).status, 0);
    describe(dir.path(), "GAMES", "shooters, \"classic\"");
  }
  ScratchDir dir;
  Cli cli{dir.path()};
};

TEST_F(CommandFind, TextCsvAndJsonLines) {
  Ran r = cli({"find", "doom*"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "  1  GAMES.ZIP     DOOM.EXE        10b  06-15-93  14:30:22        shooters, \"classic\"",
                "  1  GAMES.ZIP     doom.wad        10b  06-15-93  14:30:22        shooters, \"classic\"",
                "  1  DOOM2.ZIP     DOOM2.WAD       10b  06-15-93  14:30:22",
                "  1  DOOM2.ZIP     (archive)      230b",
            }));
  r = cli({"find", "--format", "csv", "*.EXE", "SETUP.*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "disk,archive,file,size,compressed,crc,method,modified,type,description,label,medium\r\n"
            "1,GAMES.ZIP,DOOM.EXE,10,10,8edf4777,0,1993-06-15T14:30:22,,"
            "\"shooters, \"\"classic\"\"\",," + medium("d1") + "\r\n"
            "2,TOOLS.ZIP,PKZIP.EXE,10,10,8edf4777,0,1993-06-15T14:30:22,,,," + medium("d2") + "\r\n"
            "1,DOOM2.ZIP,SETUP.EXE,10,10,8edf4777,0,1993-06-15T14:30:22,,,," + medium("d1") + "\r\n");
  r = cli({"find", "--format", "json", "CAF\xc3\x89.*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"disk\":2,\"archive\":\"TOOLS.ZIP\",\"file\":\"caf\xc3\xa9.txt\",\"size\":10,"
            "\"compressed\":10,\"crc\":\"8edf4777\",\"method\":0,\"modified\":\"1993-06-15T14:30:22\","
            "\"type\":\"\",\"description\":\"\",\"label\":null,\"medium\":\"" + medium("d2") + "\"}\n");
  r = cli({"find", "NOTHING*"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The table's CP437 text as UTF-8: 0x84 is "ä", 0x7F a house.
  describe(dir.path(), "TOOLS", "\x84 la \x7f");
  r = cli({"find", "*.txt"});
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "  2  TOOLS.ZIP     caf\xc3\xa9.txt        10b  06-15-93  14:30:22        \xc3\xa4 la \xe2\x8c\x82",
                "  1  GAMES.ZIP     README.TXT      10b  06-15-93  14:30:22        shooters, \"classic\"",
            }));
}

TEST_F(CommandFind, ThePullListHasOneLinePerDiskette) {
  // The figures are those of the host's disk the folders are on, as the
  // update recorded them: capacity, used and free of disks 1 and 2.
  std::vector<std::vector<std::string>> figures;
  for (const std::string& line : lines_of(cli({"export", "disks"}).out)) {
    std::vector<std::string> fields(1);
    for (char c : line) {
      if (c == ',') fields.emplace_back();
      else fields.back().push_back(c);
    }
    // Capacity, used and free.
    if (fields[0] != "disk") figures.push_back({fields.begin() + 1, fields.begin() + 4});
  }
  ASSERT_EQ(figures.size(), 2u);
  auto shown = [&](std::size_t disk) {
    std::string text;
    for (const std::string& figure : figures[disk - 1])
      text += " " + std::string(5 - std::min<std::size_t>(5, figure.size()), ' ') + figure;
    return text;
  };
  Ran r = cli({"find", "--disks", "*.EXE", "*.WAD", "DOOM*"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"  1 " + shown(1) + "  4 files, 1 archive",
                                                       "  2 " + shown(2) + "  1 file, 0 archives"}));
  r = cli({"find", "--disks", "--format", "json", "PKZIP.EXE"});
  EXPECT_EQ(r.out, "{\"disk\":2,\"capacity\":\"" + figures[1][0] + "\",\"used\":\"" +
                       figures[1][1] + "\",\"free\":\"" + figures[1][2] +
                       "\",\"files\":1,\"archives\":0,\"label\":\"\",\"deep_result\":\"\"}\n");
}

TEST_F(CommandFind, ExportWritesEveryTableInUse) {
  const Ran r = cli({"export", "--format", "json", "zips"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 3u);
  EXPECT_NE(r.out.find("{\"disk\":1,\"archive\":\"GAMES.ZIP\",\"type\":\"\",\"description\":"
                       "\"shooters, \\\"classic\\\"\",\"zip_size\":332,\"size\":30,"
                       "\"files\":3,\"label\":null,\"medium\":\"" + medium("d1") + "\"}\n"),
            std::string::npos)
      << r.out;
  // Re-cataloguing d1 without DOOM2.ZIP frees its records: they are in no use.
  fs::remove(dir / "d1" / "DOOM2.ZIP");
  ASSERT_EQ(cli({"update", "--disk", "1", "d1"}).status, 0);
  EXPECT_EQ(exported(cli, ".", "files"),
            (std::vector<std::string>{"1,GAMES.ZIP,1,DOOM.EXE,10,10,8edf4777,0,1993-06-15T14:30:22,," + medium("d1"),
                                      "1,GAMES.ZIP,2,doom.wad,10,10,8edf4777,0,1993-06-15T14:30:22,," + medium("d1"),
                                      "1,GAMES.ZIP,3,README.TXT,10,10,8edf4777,0,1993-06-15T14:30:22,," + medium("d1"),
                                      "2,TOOLS.ZIP,1,PKZIP.EXE,10,10,8edf4777,0,1993-06-15T14:30:22,," + medium("d2"),
                                      "2,TOOLS.ZIP,2,caf\xc3\xa9.txt,10,10,8edf4777,0,"
                                      "1993-06-15T14:30:22,," + medium("d2"),
                                      "disk,archive,entry,file,size,compressed,crc,method,modified,"
                                      "label,medium"}));
  EXPECT_EQ(exported(cli, ".", "zips").size(), 3u);
}

// Records freed by a later update (the archive left the diskette) are no
// match of any pattern, however wide.
TEST_F(CommandFind, FreedRecordsAreNeverFound) {
  fs::remove(dir / "d1" / "DOOM2.ZIP");
  ASSERT_EQ(cli({"update", "--disk", "1", "d1"}).status, 0);
  for (const char* pattern : {"*", "*.*"}) {
    const Ran r = cli({"find", pattern});
    EXPECT_EQ(r.status, 0) << pattern << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // DOOM.EXE, doom.wad, README.TXT, PKZIP.EXE, café.txt and the two archives.
    EXPECT_EQ(lines.size(), 7u) << pattern << "\n" << r.out;
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("\xe2\x99\xa6"), std::string::npos) << pattern << ": " << line;  // ♦
      EXPECT_EQ(line.find("DOOM2"), std::string::npos) << pattern << ": " << line;
    }
  }
}

// An archive that can no longer be read keeps its zip record, detached from
// the diskette (its disk number freed) so that its description comes back
// when it is read again: no export lists it.
TEST_F(CommandFind, AnArchiveDetachedFromItsDisketteIsNotExported) {
  write_file(dir / "d1" / "GAMES.ZIP", "not an archive any more");
  ASSERT_EQ(cli({"update", "--disk", "1", "d1"}).status, 0);
  EXPECT_EQ(exported(cli, ".", "zips"),
            (std::vector<std::string>{"1,DOOM2.ZIP,,,230,20,2,," + medium("d1"),
                                      "2,TOOLS.ZIP,,,230,20,2,," + medium("d2"),
                                      "disk,archive,type,description,zip_size,size,files,label,medium"}));
  const Ran r = cli({"export", "--format", "json", "zips"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("GAMES"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xe2\x99\xa6"), std::string::npos) << r.out;
}

// Killed at any moment, an update leaves the catalogue as a killed U does:
// the same command again gives what an uninterrupted run gives, with no
// record twice and every description kept.
TEST(CommandUpdate, AKilledUpdateRunAgainGivesTheUninterruptedCatalogue) {
  ScratchDir dir;
  std::vector<std::string> media;
  for (int m = 1; m <= 12; ++m) {
    std::vector<ZipSpec> zips;
    for (int a = 1; a <= 6; ++a) {
      std::vector<std::string> entries;
      for (int e = 1; e <= 15; ++e) entries.push_back("F" + std::to_string(a) + "_" + std::to_string(e) + ".TXT");
      zips.push_back({"Z" + std::to_string(m) + "_" + std::to_string(a) + ".ZIP", entries});
    }
    media.push_back("box/m" + std::to_string(m));
    write_zips(dir / media.back(), zips);
  }
  Cli cli(dir.path());
  auto update_args = [&](const std::string& catalogue, bool quiet = true) {
    std::vector<std::string> args{"-C", catalogue, "update", "--label"};
    if (quiet) args.push_back("--quiet");
    args.insert(args.end(), media.begin(), media.end());
    return args;
  };
  // A first pass labels and catalogues the box; descriptions are given; a
  // second pass is the one that is killed.
  auto prepare = [&](const std::string& catalogue) {
    fs::remove_all(dir / "box-copy");
    fs::create_directory(dir / catalogue);
    ASSERT_EQ(cli(update_args(catalogue)).status, 0);
    describe(dir / catalogue, "Z3_2", "kept through a kill");
    describe(dir / catalogue, "Z9_5", "this one too");
  };
  auto snapshot = [&](const std::string& catalogue) {
    std::vector<std::string> all;
    for (const char* table : {"zips", "files"})
      for (const std::string& line : exported(cli, catalogue, table)) all.push_back(table + (":" + line));
    // The diskettes by number: their figures are the host disk's.
    for (const std::string& line : exported(cli, catalogue, "disks"))
      all.push_back("disks:" + line.substr(0, line.find(',')));
    return all;
  };

  prepare("reference");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(cli(update_args("reference")).status, 0);
  const double run_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const std::vector<std::string> expected = snapshot("reference");
  ASSERT_GT(expected.size(), 1000u);
  auto described = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    });
  };
  ASSERT_EQ(described(expected, "kept through a kill"), 1);
  ASSERT_EQ(described(expected, "this one too"), 1);
  int killed = 0;

  // The kill lands once some media are done (the update prints a line for
  // each), a part of one medium's time later: where the update stands, not
  // how busy the machine is, says when. Two media at least are left then.
  const double medium_ms = run_ms / static_cast<double>(media.size());
  std::mt19937 random(12345);
  for (int trial = 0; trial < 6; ++trial) {
    const std::string catalogue = "killed" + std::to_string(trial);
    prepare(catalogue);
    const std::size_t done = std::uniform_int_distribution<std::size_t>(0, media.size() - 3)(random);
    const auto delay = std::chrono::microseconds(
        static_cast<long>(medium_ms * 1000 * std::uniform_real_distribution<>(0, 1)(random)));
    fs::remove(dir / ".out");
    const pid_t pid = cli.start(update_args(catalogue, false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (lines_of(read_file(dir / ".out")).size() < done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    killed += cli.wait(pid).status == 128 + SIGKILL;
    const Ran again = cli(update_args(catalogue));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(snapshot(catalogue), expected)
        << "killed " << delay.count() << " us after " << done << " media";
  }
  EXPECT_GE(killed, 3);  // most kills landed while the update ran
}

}  // namespace
}  // namespace tbx::test
