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
      EXPECT_EQ(read_file(t.dir / table), read_file(t.dir / "cli" / table)) << table << " " << when;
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

TEST(CommandUpdate, TheNumberComesFromTheOptionTheLabelOrIsTheNextFree) {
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
                                 "disk  43  d3  1 archive, 1 file",
                                 "3 of 3 media catalogued: 3 archives, 3 files",
                             }));
  EXPECT_FALSE(fs::exists(dir / "d1" / ".tambrix-volume"));  // no --label: left as it was
  EXPECT_EQ(read_file(dir / "d3" / ".tambrix-volume"), "BACKUP     ");

  r = cli({"update", "--label", "d4", "d3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "d4" / ".tambrix-volume"), "ZIP-044    ");
  EXPECT_EQ(read_file(dir / "d3" / ".tambrix-volume"), "ZIP-045    ");
  r = cli({"update", "--disk", "7", "--label", "d2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "d2" / ".tambrix-volume"), "ZIP-007    ");
  EXPECT_EQ(exported(cli, ".", "disks"),
            (std::vector<std::string>{"1,****M,****M,****M",
                                      // d2 and d3 under their old numbers: nothing tells the
                                      // catalogue that a diskette got another one
                                      "42,****M,****M,****M", "43,****M,****M,****M",
                                      "44,****M,****M,****M", "45,****M,****M,****M",
                                      "7,****M,****M,****M", "disk,capacity,used,free"}));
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
            "tambrix: bad.img: not a DOS diskette\n"
            "tambrix: empty: no .ZIP files in its root\n");
  EXPECT_EQ(lines_of(r.out).back(), "2 of 4 media catalogued, 2 failed: 2 archives, 2 files");
  EXPECT_EQ(exported(cli, ".", "files"),
            (std::vector<std::string>{"1,A.ZIP,A.TXT,10b,10b,06-15-93,14:30:22",
                                      "2,B.ZIP,B.TXT,10b,10b,06-15-93,14:30:22",
                                      "disk,archive,file,compressed,size,date,time"}));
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
           Case{{"find", "A B"}, "'A B' is no name pattern"},
           Case{{"find", "A.B.C"}, "'A.B.C' is no name pattern"},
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
            "disk,archive,file,size,date,time,type,description\r\n"
            "1,GAMES.ZIP,DOOM.EXE,10b,06-15-93,14:30:22,,\"shooters, \"\"classic\"\"\"\r\n"
            "2,TOOLS.ZIP,PKZIP.EXE,10b,06-15-93,14:30:22,,\r\n"
            "1,DOOM2.ZIP,SETUP.EXE,10b,06-15-93,14:30:22,,\r\n");
  r = cli({"find", "--format", "json", "CAF\xc3\x89.*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"disk\":2,\"archive\":\"TOOLS.ZIP\",\"file\":\"caf\xc3\xa9.txt\",\"size\":\"10b\","
            "\"date\":\"06-15-93\",\"time\":\"14:30:22\",\"type\":\"\",\"description\":\"\"}\n");
  r = cli({"find", "NOTHING*"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(CommandFind, ThePullListHasOneLinePerDiskette) {
  Ran r = cli({"find", "--disks", "*.EXE", "*.WAD", "DOOM*"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"  1  ****M ****M ****M  4 files, 1 archive",
                                                       "  2  ****M ****M ****M  1 file, 0 archives"}));
  r = cli({"find", "--disks", "--format", "json", "PKZIP.EXE"});
  EXPECT_EQ(r.out,
            "{\"disk\":2,\"capacity\":\"****M\",\"used\":\"****M\",\"free\":\"****M\",\"files\":1,"
            "\"archives\":0}\n");
}

TEST_F(CommandFind, ExportWritesEveryTableInUse) {
  const Ran r = cli({"export", "--format", "json", "zips"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 3u);
  EXPECT_NE(r.out.find("{\"disk\":1,\"archive\":\"GAMES.ZIP\",\"type\":\"\",\"description\":"
                       "\"shooters, \\\"classic\\\"\",\"zip_size\":\"332b\",\"size\":\"30b\","
                       "\"files\":3}\n"),
            std::string::npos)
      << r.out;
  // Re-cataloguing d1 without DOOM2.ZIP frees its records: they are in no use.
  fs::remove(dir / "d1" / "DOOM2.ZIP");
  ASSERT_EQ(cli({"update", "--disk", "1", "d1"}).status, 0);
  EXPECT_EQ(exported(cli, ".", "files"),
            (std::vector<std::string>{"1,GAMES.ZIP,DOOM.EXE,10b,10b,06-15-93,14:30:22",
                                      "1,GAMES.ZIP,README.TXT,10b,10b,06-15-93,14:30:22",
                                      "1,GAMES.ZIP,doom.wad,10b,10b,06-15-93,14:30:22",
                                      "2,TOOLS.ZIP,PKZIP.EXE,10b,10b,06-15-93,14:30:22",
                                      "2,TOOLS.ZIP,caf\xc3\xa9.txt,10b,10b,06-15-93,14:30:22",
                                      "disk,archive,file,compressed,size,date,time"}));
  EXPECT_EQ(exported(cli, ".", "zips").size(), 3u);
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
  auto update_args = [&](const std::string& catalogue) {
    std::vector<std::string> args{"-C", catalogue, "update", "--label", "--quiet"};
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
    for (const char* table : {"zips", "files", "disks"})
      for (const std::string& line : exported(cli, catalogue, table)) all.push_back(table + (":" + line));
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

  std::mt19937 random(12345);
  for (int trial = 0; trial < 6; ++trial) {
    const std::string catalogue = "killed" + std::to_string(trial);
    prepare(catalogue);
    const auto delay = std::chrono::microseconds(
        static_cast<long>(run_ms * 1000 * (0.05 + 0.9 * (trial + std::uniform_real_distribution<>(0, 1)(random)) / 6)));
    const pid_t pid = cli.start(update_args(catalogue));
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    killed += cli.wait(pid).status == 128 + SIGKILL;
    const Ran again = cli(update_args(catalogue));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(snapshot(catalogue), expected) << "killed after " << delay.count() << " us";
  }
  EXPECT_GE(killed, 3);  // most kills landed while the update ran
}

}  // namespace
}  // namespace tbx::test
