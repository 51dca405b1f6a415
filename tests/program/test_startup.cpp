// Start-up, configuration file, table creation and the end of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/catalogue.h"
#include "core/config.h"
#include "core/core.h"
#include "program/config_file.h"
#include "support/harness.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

const char* const kCatalogueFiles[] = {"QVZIP.DBF", "QVFIL.DBF", "QVDSK.DBF", "QVTFI.DBF",
                                       "QVZNX.NTX", "QVZDX.NTX", "QVZTX.NTX", "QVDNX.NTX",
                                       "QVFZX.NTX", "QVFDX.NTX", "QVIDN.DBF", "QVIDX.NTX",
                                       "QVISX.NTX", "QVMBR.DBF", "QVMBR.DBT", "QVMBR.CPG",
                                       "QVARC.DBF", "QVIMD.DBF", "QVIMD.CPG"};

TEST(StartUp, FirstStartCreatesConfigurationTablesAndIndexes) {
  Harness t;
  EXPECT_EQ(t.run(), -1);  // waiting in the zip list
  for (const char* name : kCatalogueFiles) EXPECT_TRUE(fs::exists(t.dir / name)) << name;
  EXPECT_FALSE(fs::exists(t.dir / "TEMP.DBF"));

  const std::string cfg = read_file(t.dir / "TAMBRIX.CFG");
  // Seven colour records of 32 + 4 bytes, three logical of 33, one numeric of 40, 0x1A.
  ASSERT_EQ(cfg.size(), 7u * 36 + 3 * 33 + 40 + 1);
  EXPECT_EQ(cfg, ConfigFile{}.bytes());
}

TEST(StartUp, ColourStringsOfTheDefaults) {
  struct Case {
    bool colour;
    const char *bd, *ts, *nt, *mb, *er;
  };
  for (const Case& c : {Case{true, "B+/B", "W+/B", "BG+/B,W+/BG", "W+/BG", "GR+/B"},
                        Case{false, "W/N", "W/N", "W/N,N/W", "N/W", "W/N"}}) {
    Harness t(c.colour);
    t.run();
    EXPECT_EQ(t.app.BDCOL, c.bd);
    EXPECT_EQ(t.app.TSCOL, c.ts);
    EXPECT_EQ(t.app.NTCOL, c.nt);
    EXPECT_EQ(t.app.MBCOL, c.mb);
    EXPECT_EQ(t.app.ERCOL, c.er);
  }
}

TEST(StartUp, MonochromeDefaultsStayOnALaterColourStart) {
  Harness t(false);
  t.run();
  const std::string written = read_file(t.dir / "TAMBRIX.CFG");
  EXPECT_EQ(t.app.XBCK, "N  ");

  Harness later(true);
  write_file(later.dir / "TAMBRIX.CFG", written);
  later.run();
  EXPECT_EQ(later.app.XBCK, "N  ");
  EXPECT_EQ(later.app.NTCOL, "W/N,N/W");
  // An existing file is used as it is and not written at start-up.
  EXPECT_EQ(read_file(later.dir / "TAMBRIX.CFG"), written);
}

TEST(StartUp, DamagedConfigurationFallsBackToDefaultsForWhatIsMissing) {
  Harness t(true);
  // XBCK red, XTON off, then a record cut short in the middle.
  std::string cfg = character_record("XBCK", "R  ") + logical_record("XTON", false) +
                    character_record("XERR", "W+ ").substr(0, 20);
  write_file(t.dir / "TAMBRIX.CFG", cfg);
  EXPECT_EQ(t.run(), -1);
  EXPECT_EQ(t.app.XBCK, "R  ");
  EXPECT_FALSE(t.app.XTON);
  EXPECT_EQ(t.app.XERR, "GR+");
  EXPECT_TRUE(t.app.XFIL);
  EXPECT_EQ(t.app.XMRG, 6.0);
  EXPECT_EQ(t.app.ERCOL, "GR+/R");
}

TEST(StartUp, TitleShownForThreeSecondsOrUntilAKey) {
  {
    Harness t;
    t.run();
    EXPECT_GE(t.h.clock.now(), 3.0);
  }
  {
    Harness t;
    t.keys().push('q', 1.0);  // skips the title and is not seen by the zip list
    EXPECT_EQ(t.run(), -1);
    EXPECT_DOUBLE_EQ(t.h.clock.now(), 1.0);
  }
}

TEST(StartUp, LeftoverStructureTableIsDeletedOnlyWhenATableIsCreated) {
  {
    Harness t;
    write_file(t.dir / "TEMP.DBF", "left over");
    t.run();
    EXPECT_FALSE(fs::exists(t.dir / "TEMP.DBF"));
  }
  {
    Harness t;
    t.run();
    t.db.close_all();
    write_file(t.dir / "TEMP.DBF", "left over");
    Harness again;
    for (const char* name : kCatalogueFiles) fs::copy_file(t.dir / name, again.dir / name);
    write_file(again.dir / "TEMP.DBF", "left over");
    again.run();
    EXPECT_EQ(read_file(again.dir / "TEMP.DBF"), "left over");
  }
}

TEST(StartUp, TemporaryFilesOfAnInterruptedWriteAreRemoved) {
  Harness t;
  write_file(t.dir / "QVFIL.DBF.tmp", "half a packed table");
  write_file(t.dir / "QVZTX.NTX.tmp", "half an index");
  write_file(t.dir / "OTHER.tmp", "not ours");
  t.start_catalogue();
  EXPECT_FALSE(fs::exists(t.dir / "QVFIL.DBF.tmp"));
  EXPECT_FALSE(fs::exists(t.dir / "QVZTX.NTX.tmp"));
  EXPECT_TRUE(fs::exists(t.dir / "OTHER.tmp"));
}

TEST(StartUp, RecordsLeftInTheScratchListAreRemoved) {
  Harness t;
  t.start_catalogue();
  WorkArea& temp = t.db.area("TEMP");
  temp.append_blank();
  temp.replace("FNAM", "LEFT.TXT");
  t.db.close_all();
  t.start_catalogue();
  EXPECT_EQ(t.db.area("TEMP").reccount(), 0u);
}

TEST(StartUp, OnlyTheMissingIndexIsRebuilt) {
  Harness t;
  t.start_catalogue();
  t.add_zip("PKZ204G", "  1", "UTIL");
  t.db.close_all();
  auto stamp = [&](const char* name) { return fs::last_write_time(t.dir / name); };
  const auto znx = stamp("QVZNX.NTX");
  const auto fzx = stamp("QVFZX.NTX");
  fs::remove(t.dir / "QVZTX.NTX");
  t.start_catalogue();
  EXPECT_TRUE(fs::exists(t.dir / "QVZTX.NTX"));
  EXPECT_EQ(stamp("QVZNX.NTX"), znx);
  EXPECT_EQ(stamp("QVFZX.NTX"), fzx);
  WorkArea& zips = t.db.area("ZIPS");
  zips.set_order(3);
  EXPECT_TRUE(zips.seek("UTIL"));
  EXPECT_EQ(zips.field("ZNAM"), "PKZ204G ");
}

// The host's files, counting what is read of each.
class CountingFiles final : public HostFiles {
 public:
  struct Reads {
    int opens = 0;
    std::uint64_t bytes = 0;
  };
  std::map<std::string, Reads> reads;

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
    ++reads[path].opens;
    return std::make_unique<Counted>(host_file_system().open(path, mode), reads[path]);
  }

 private:
  struct Counted final : File {
    Counted(std::unique_ptr<File> f, Reads& r) : inner(std::move(f)), counts(r) {}
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
      const std::size_t n = inner->read_at(offset, data);
      counts.bytes += n;
      return n;
    }
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
      inner->write_at(offset, data);
    }
    std::uint64_t size() override { return inner->size(); }
    void truncate(std::uint64_t n) override { inner->truncate(n); }
    void sync() override { inner->sync(); }
    std::unique_ptr<File> inner;
    Reads& counts;
  };
};

TEST(StartUp, EachIndexFileIsOpenedOnceAndReadWhereItIsUsed) {
  CountingFiles files;
  Harness t(files);
  t.start_catalogue();
  for (int i = 0; i < 50; ++i) t.add_file("ZIP" + std::to_string(i), "  1", "F.TXT");
  t.add_zip("PKZ204G", "  1", "UTIL");
  t.add_disk("  1");
  t.db.close_all();
  files.reads.clear();
  t.start_catalogue();
  // The first order of each table is in use at once: its header and the page
  // of its first entry are read; the others' headers alone.
  constexpr std::uint64_t kPage = 4096;
  for (const TableDef& table : catalogue_tables()) {
    for (std::size_t k = 0; k < table.indexes.size(); ++k) {
      const std::string file = table.indexes[k].file;
      const CountingFiles::Reads& r = files.reads[file];
      EXPECT_EQ(r.opens, 1) << file;
      EXPECT_LE(r.bytes, k == 0 ? 200 + kPage : 200u) << file;
    }
  }
  // An order first used reads its pages from the same opening.
  for (const TableDef& table : catalogue_tables()) {
    WorkArea& area = t.db.area(table.alias);
    for (std::size_t k = 0; k < table.indexes.size(); ++k) {
      area.set_order(static_cast<int>(k) + 1);
      area.go_top();
      const CountingFiles::Reads& r = files.reads[table.indexes[k].file];
      EXPECT_EQ(r.opens, 1) << table.indexes[k].file;
      EXPECT_LE(r.bytes, fs::file_size(t.dir / table.indexes[k].file)) << table.indexes[k].file;
    }
  }
}

TEST(StartUp, AfterStartUpZipsIsCurrentInNameOrderOnItsFirstRecord) {
  Harness t;
  t.start_catalogue();
  t.add_zip("ZED", "  1");
  t.add_free_zip();
  t.add_zip("ALPHA", "  2");
  t.db.close_all();
  t.start_catalogue();
  WorkArea& zips = t.db.current();
  EXPECT_EQ(zips.alias(), "ZIPS");
  EXPECT_EQ(zips.order(), 1);
  EXPECT_EQ(zips.recno(), 2u);  // the free record sorts first
  EXPECT_EQ(t.db.area("FILES").order(), 1);
  EXPECT_EQ(t.db.area("DISKS").number(), kDisksArea);
}

TEST(StartUp, IndexOfATableChangedBehindItsBackIsRebuilt) {
  Harness t;
  t.start_catalogue();
  t.add_zip("BETA", "  1");
  t.db.close_all();
  // Another program changes the name in the table: the index no longer matches.
  std::string table = read_file(t.dir / "QVZIP.DBF");
  const std::size_t header = 32 + 8 * 32 + 1;
  table.replace(header + 2, 8, "ALPHA   ");
  write_file(t.dir / "QVZIP.DBF", table);
  t.start_catalogue();
  WorkArea& zips = t.db.area("ZIPS");
  EXPECT_TRUE(zips.seek("ALPHA"));
  EXPECT_FALSE(zips.seek("BETA"));
}

TEST(StartUp, GarbageIndexFilesAreRebuilt) {
  Harness t;
  t.start_catalogue();
  t.add_zip("BETA", "  7");
  t.add_file("BETA", "  7", "B.TXT");
  t.db.close_all();
  write_file(t.dir / "QVZDX.NTX", std::string(3000, '\x5A'));
  write_file(t.dir / "QVFZX.NTX", "");
  std::string cut = read_file(t.dir / "QVZNX.NTX");
  write_file(t.dir / "QVZNX.NTX", cut.substr(0, cut.size() / 2));
  t.start_catalogue();
  WorkArea& zips = t.db.area("ZIPS");
  EXPECT_TRUE(zips.seek("BETA"));
  zips.set_order(2);
  EXPECT_TRUE(zips.seek("  7"));
  EXPECT_TRUE(t.db.area("FILES").seek("BETA      7"));
}

TEST(StartUp, DamagedTableEndsTheProgramWithTheOpenErrorLine) {
  Harness t;
  t.start_catalogue();
  t.db.close_all();
  std::string table = read_file(t.dir / "QVZIP.DBF");
  write_file(t.dir / "QVZIP.DBF", table.substr(0, 40));  // cut inside the field descriptors
  t.keys().push('x', 0);  // the title wait
  t.keys().push('x', 0);  // the key the handler waits for
  EXPECT_EQ(t.run(), 1);
  EXPECT_TRUE(t.row(0).starts_with("Proc QVSET line ")) << t.row(0);
  EXPECT_NE(t.row(0).find(", open error QVZIP.DBF (11)"), std::string::npos) << t.row(0);
  EXPECT_TRUE(t.screen().cursor_visible());
}

// A file of the catalogue that cannot be made (a directory of its name in
// the way) ends the program with the open error that names it, at a line
// counted within QVSET as every other, and leaves no structure table.
TEST(StartUp, AFileThatCannotBeMadeEndsWithTheOpenErrorThatNamesIt) {
  for (const char* in_the_way : {"QVZIP.DBF", "QVDSK.DBF", "TEMP.DBF", "QVZNX.NTX", "QVFDX.NTX"}) {
    SCOPED_TRACE(in_the_way);
    Harness t;
    fs::create_directory(t.dir / in_the_way);
    t.keys().push('x', 0);  // the title wait
    t.keys().push('x', 0);  // the key the handler waits for
    EXPECT_EQ(t.run(), 1);
    const std::string tail = std::string("open error ") + in_the_way + " (5)";
    const int n = message_line_number(t.row(0), "QVSET", tail);
    EXPECT_GT(n, 1) << t.row(0);
    EXPECT_LT(n, 40) << t.row(0);
    EXPECT_EQ(t.app.failure_line, "Proc QVSET line " + std::to_string(n) + ", " + tail);
    if (std::string_view(in_the_way) != "TEMP.DBF") {
      EXPECT_FALSE(fs::exists(t.dir / "TEMP.DBF"));
    }
    for (const auto& e : fs::directory_iterator(t.dir.path())) {
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
  }
}

TEST(EndOfProgram, QuitShowsTheTitleThenLeavesAClearScreen) {
  Harness t;
  t.keys().push('x');  // skips the title at start
  t.keys().push('q');
  std::vector<std::string> banner_rows;  // row 8 at every wait: title, zip list, title, end
  t.h.display.on_present = [&](const Screen& s) { banner_rows.push_back(s.text(8)); };
  EXPECT_EQ(t.run(), 0);
  ASSERT_EQ(banner_rows.size(), 4u);
  EXPECT_EQ(banner_rows[1].find('\xDB'), std::string::npos);
  EXPECT_NE(banner_rows[2].find('\xDB'), std::string::npos);  // during the 1.5 s wait
  EXPECT_DOUBLE_EQ(t.h.clock.now(), 1.5);
  EXPECT_TRUE(t.screen().cursor_visible());
  for (int r = 0; r < kRows; ++r) EXPECT_EQ(t.row(r), std::string(80, ' '));
  EXPECT_EQ(t.attr(12, 40), Attr{0x07});
}

TEST(EndOfProgram, AKeyDuringTheClosingTitleEndsItAtOnce) {
  Harness t;
  t.keys().push('x');
  t.keys().push('Q');
  t.keys().push(' ', 0.5);
  EXPECT_EQ(t.run(), 0);
  EXPECT_DOUBLE_EQ(t.h.clock.now(), 0.5);
}

TEST(StartUp, DriveCountAndProgramVariables) {
  Harness t;
  t.run();
  EXPECT_EQ(t.app.DN0D, 3);  // A:, B:, C:
  EXPECT_EQ(t.app.DBOX, "\xDB\xDF\xDB\xDB\xDB\xDC\xDB\xDB ");
  EXPECT_EQ(t.app.DSEL, 1);
  EXPECT_EQ(t.app.MODE, 1);
}

}  // namespace
}  // namespace tbx::test
