// The update of the catalogue from a diskette: records stored, detached,
// freed and re-used, the list of archives on screen, and what cancels it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/text.h"
#include "program/diskette_fixture.h"

namespace tbx::test {
namespace {

using Update = Diskette;

std::string zip_size(const Diskette& t, const std::string& file) {
  return size_text(std::filesystem::file_size(t.floppy / file));
}

void describe(Diskette& t, std::uint32_t recno, const std::string& type,
              const std::string& description) {
  WorkArea& zips = t.db.area("ZIPS");
  zips.go_to(recno);
  zips.replace("ZTYP", type);
  zips.replace("ZDES", description);
}

TEST(DiskUpdate, FirstUpdateStoresEveryArchiveItsEntriesAndTheDisk) {
  Update t;
  t.make_zips(
      {{"TOOLS.ZIP", {"README.TXT:100", "SRC/MAIN.C:2000"}}, {"GAMES.ZIP", {"CHESS.EXE:1536"}}});
  t.log_drive();
  t.show_disk_screen();
  const SavedScreen before = t.screen().save();
  t.type_number(5);
  ASSERT_TRUE(t.run(QVDUP));

  EXPECT_EQ(t.records("ZIPS"),
            (std::vector<std::string>{"GAMES|  5|||" + zip_size(t, "GAMES.ZIP") + "|   2k|  1",
                                      "TOOLS|  5|||" + zip_size(t, "TOOLS.ZIP") + "|   2k|  2"}));
  // In the order of the entries in each archive.
  EXPECT_EQ(t.records("FILES"), (std::vector<std::string>{
                                    "GAMES|  5|CHESS.EXE|   2k|   2k|06-15-93|14:30:22",
                                    "TOOLS|  5|README.TXT| 100b| 100b|06-15-93|14:30:22",
                                    "TOOLS|  5|MAIN.C|   2k|   2k|06-15-93|14:30:22",
                                }));
  EXPECT_EQ(t.records("DISKS"), (std::vector<std::string>{"  5|" + Update::trimmed(t.app.DSZB) +
                                                          "|" + Update::trimmed(t.app.DUSB) + "|" +
                                                          Update::trimmed(t.app.DRMB)}));
  EXPECT_EQ(t.db.area("TEMP").reccount(), 0u);
  EXPECT_EQ(t.db.area("ZIPS").order(), 2);
  EXPECT_EQ(t.db.area("FILES").order(), 1);
  EXPECT_EQ(t.db.current().alias(), "DISKS");
  // Written to disk: the index files are whole and up to date there.
  for (const TableDef& table : catalogue_tables()) {
    t.db.select(table.alias);
    for (const IndexDef& index : table.indexes)
      EXPECT_TRUE(t.db.index_is_current(index.file)) << index.file;
  }
  EXPECT_TRUE(t.screen().save().cells == before.cells);
}

TEST(DiskUpdate, SameDisketteAgainKeepsEveryRecordTypeAndDescription) {
  Update t;
  t.make_zips({{"A.ZIP", {"A1", "A2"}}, {"B.ZIP", {"B1"}}, {"C.ZIP", {"C1", "C2", "C3"}}});
  t.update(7);
  describe(t, 1, "UTIL", "the first");
  describe(t, 3, "GAME", "the third");
  const auto zips = t.records("ZIPS");
  const auto files = t.records("FILES");
  const auto disks = t.records("DISKS", true);
  ASSERT_EQ(zips.size(), 3u);
  ASSERT_EQ(files.size(), 6u);

  t.update(7);
  EXPECT_EQ(t.records("ZIPS"), zips);
  EXPECT_EQ(t.records("FILES"), files);
  EXPECT_EQ(t.records("DISKS", true), disks);
  EXPECT_TRUE(zips[0].starts_with("A|  7|UTIL|the first|")) << zips[0];
  EXPECT_TRUE(zips[2].starts_with("C|  7|GAME|the third|")) << zips[2];
}

TEST(DiskUpdate, DeletedZipIsFreedAndTheNextNewZipTakesItsRecords) {
  Update t;
  t.make_zips({{"A.ZIP", {"A1"}}, {"B.ZIP", {"B1", "B2", "B3"}}});
  t.update(1);
  describe(t, 2, "OLD", "gone soon");

  t.remove_zip("B.ZIP");
  t.update(1);
  auto zips = t.records("ZIPS");
  ASSERT_EQ(zips.size(), 2u);
  EXPECT_EQ(zips[0].substr(0, 6), "A|  1|");
  EXPECT_EQ(zips[1], free_record(7));
  // Disk 1's file records were all set free; A's entry took the first again.
  EXPECT_EQ(t.records("FILES"),
            (std::vector<std::string>{"A|  1|A1|  10b|  10b|06-15-93|14:30:22", free_record(7),
                                      free_record(7), free_record(7)}));
  WorkArea& zip_area = t.db.area("ZIPS");
  zip_area.go_to(2);
  EXPECT_EQ(zip_area.field("ZTAG"), " ");

  // Another diskette with a new zip: it takes the free records, nothing grows.
  t.remove_zip("A.ZIP");
  t.make_zips({{"NEW.ZIP", {"N1", "N2"}}});
  t.update(2);
  zips = t.records("ZIPS");
  ASSERT_EQ(zips.size(), 2u);
  EXPECT_EQ(zips[0].substr(0, 6), "A|  1|");
  EXPECT_EQ(zips[1].substr(0, 10), "NEW|  2|||");
  EXPECT_EQ(t.records("FILES"),
            (std::vector<std::string>{"A|  1|A1|  10b|  10b|06-15-93|14:30:22",
                                      "NEW|  2|N1|  10b|  10b|06-15-93|14:30:22",
                                      "NEW|  2|N2|  10b|  10b|06-15-93|14:30:22", free_record(7)}));
  EXPECT_EQ(t.db.area("DISKS").reccount(), 2u);
}

TEST(DiskUpdate, UnreadableSecondOfThreeKeepsItsRecordDetached) {
  Update t;
  t.make_zips({{"A.ZIP", {"A1"}}, {"B.ZIP", {"B1", "B2"}}, {"C.ZIP", {"C1"}}});
  t.update(4);
  describe(t, 2, "DOCS", "the second");

  const auto catalogued = t.records("ZIPS");
  t.write_bytes("B.ZIP", "this is not an archive at all");
  SavedScreen at_c{};
  t.files.on_read = [&](const std::string& path) {
    if (path.ends_with("C.ZIP")) at_c = t.screen().save();
  };
  t.record_presents();
  t.update(4);

  EXPECT_EQ(t.messages(), std::vector<std::string>{"READING .ZIP FILE"});
  // When C is opened: A done, B marked, C under the bar.
  EXPECT_EQ(text_of(at_c, 3, 3, 13), "B.ZIP        ");
  EXPECT_EQ(attr_of(at_c, 2, 3), Harness::colour(t.app.NTCOL));
  EXPECT_EQ(attr_of(at_c, 3, 3), Harness::colour(t.app.ERCOL));
  EXPECT_EQ(attr_of(at_c, 4, 3), Harness::colour(t.app.MBCOL));

  auto zips = t.records("ZIPS");
  ASSERT_EQ(zips.size(), 3u);
  EXPECT_EQ(zips[0].substr(0, 6), "A|  4|");
  // Detached: only its disk number is gone; name, type, description, sizes stay.
  EXPECT_EQ(zips[1], "B|^|" + catalogued[1].substr(6));
  EXPECT_EQ(catalogued[1].substr(0, 21), "B|  4|DOCS|the second");
  EXPECT_EQ(zips[2].substr(0, 6), "C|  4|");
  // B's entries were freed with the rest of disk 4; A and C took two back.
  EXPECT_EQ(t.records("FILES"), (std::vector<std::string>{"A|  4|A1|  10b|  10b|06-15-93|14:30:22",
                                                          "C|  4|C1|  10b|  10b|06-15-93|14:30:22",
                                                          free_record(7), free_record(7)}));

  // Any diskette that holds B readable again takes the detached record.
  t.remove_zip("A.ZIP");
  t.remove_zip("C.ZIP");
  t.make_zips({{"B.ZIP", {"B9"}}});
  t.update(9);
  zips = t.records("ZIPS");
  EXPECT_EQ(zips[1].substr(0, 22), "B|  9|DOCS|the second|");
}

// Two diskettes each hold a GAMES.ZIP of their own. While the first one's
// record is detached (its copy could not be read), the second diskette's
// update takes its own record back, not the first one's, so neither loses
// its description to the other; the first one's waits for its diskette.
TEST(DiskUpdate, AnArchiveTakesBackTheRecordDetachedFromItsOwnDisk) {
  Update t;
  t.make_zips({{"GAMES.ZIP", {"DOOM.EXE"}}});
  t.update(1);
  t.update(2);
  describe(t, 1, "GAME", "disk one's games");
  describe(t, 2, "GAME", "disk two's games");
  t.write_bytes("GAMES.ZIP", "unreadable now");
  t.update(1);
  t.make_zips({{"GAMES.ZIP", {"DOOM.EXE"}}});
  t.update(2);
  EXPECT_EQ(t.records("ZIPS")[0].substr(0, 30), "GAMES|^|GAME|disk one's games|");
  EXPECT_EQ(t.records("ZIPS")[1].substr(0, 32), "GAMES|  2|GAME|disk two's games|");
  // With none of its own detached, an archive takes another disk's record.
  t.update(3);
  EXPECT_EQ(t.records("ZIPS")[0].substr(0, 32), "GAMES|  3|GAME|disk one's games|");
}

TEST(DiskUpdate, DisketteWhoseOnlyArchiveFailsLeavesNoRecordOfItsNumber) {
  struct Case {
    const char* what;
    std::string bytes;  // empty: listed when logged, gone when read
    const char* message;
  };
  const std::vector<Case> cases = {
      {"not an archive", "MZ\x90\x00 a program", "READING .ZIP FILE"},
      {"only an end record", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       "READING .ZIP FILE"},
      {"a central header first", std::string("PK\x01\x02", 4) + std::string(42, '\0'),
       "NO FILES IN .ZIP FILE"},
      {"gone since logging", "", "OPENING .ZIP FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Update t;
    t.add_disk("  2");
    t.add_zip("OTHER", "  2");
    t.add_disk("  8");  // no zip refers to it
    t.write_bytes("ONLY.ZIP", c.bytes.empty() ? "x" : c.bytes);
    t.log_drive();
    if (c.bytes.empty()) t.remove_zip("ONLY.ZIP");
    t.record_presents();
    t.type_number(3);
    ASSERT_TRUE(t.run(QVDUP));
    EXPECT_EQ(t.messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(t.db.area("ZIPS").reccount(), 1u);
    EXPECT_EQ(t.db.area("FILES").reccount(), 0u);
    // Disk 3 was stored, then set free like every disk without zips.
    EXPECT_EQ(t.records("DISKS"),
              (std::vector<std::string>{"  2|1.44M| 100k|1324k", free_record(4), free_record(4)}));
  }
}

TEST(DiskUpdate, DisketteFiveUpdatedWithTheNumberOfDiskThree) {
  Update t;
  t.make_zips({{"X.ZIP", {"X1"}}, {"Y.ZIP", {"Y1"}}});
  t.update(3);
  describe(t, 1, "", "x of three");
  describe(t, 2, "", "y of three");
  t.remove_zip("X.ZIP");
  t.make_zips({{"Z.ZIP", {"Z1", "Z2"}}});
  t.update(5);
  describe(t, 3, "", "y of five");
  describe(t, 4, "", "z of five");

  // Diskette 5 again, but given number 3.
  t.update(3);
  EXPECT_EQ(t.records("ZIPS"), (std::vector<std::string>{
                                   "Z|  3|||" + zip_size(t, "Z.ZIP") + "|  20b|  2",
                                   "Y|  3||y of three|" + zip_size(t, "Y.ZIP") + "|  10b|  1",
                                   "Y|  5||y of five|" + zip_size(t, "Y.ZIP") + "|  10b|  1",
                                   "Z|  5||z of five|" + zip_size(t, "Z.ZIP") + "|  20b|  2",
                               }));
  WorkArea& files = t.db.area("FILES");
  files.set_order(1);
  int of_three = 0;
  for (files.seek("Z       "
                  "  3");
       !files.eof() && files.field("FDN0") == "  3"; files.skip(1))
    ++of_three;
  EXPECT_EQ(of_three, 2);
  EXPECT_EQ(t.records("FILES").size(), 6u);
  EXPECT_EQ(t.db.area("DISKS").reccount(), 2u);
}

TEST(DiskUpdate, SixtyArchivesWriteTheLastNamesOverColumnFortyFive) {
  Update t;
  std::vector<ZipSpec> zips;
  auto name = [](int n) {
    return "Z" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".ZIP";
  };
  for (int n = 1; n <= 60; ++n) zips.push_back({name(n), {"E"}});
  t.make_zips(zips);
  t.log_drive();
  t.show_disk_screen();
  const SavedScreen before = t.screen().save();
  SavedScreen at_last{};
  t.files.on_read = [&](const std::string& path) {
    if (path.ends_with(name(60))) at_last = t.screen().save();
  };
  t.type_number(12);
  ASSERT_TRUE(t.run(QVDUP));

  const Attr nt = Harness::colour(t.app.NTCOL);
  for (int n = 53; n <= 59; ++n) {
    EXPECT_EQ(text_of(at_last, n - 51, 45, 13), padded(name(n), 13));
    EXPECT_EQ(attr_of(at_last, n - 51, 45), nt) << n;
  }
  EXPECT_EQ(text_of(at_last, 9, 45, 13), padded(name(60), 13));
  EXPECT_EQ(attr_of(at_last, 9, 45), Harness::colour(t.app.MBCOL));
  for (int n = 48; n <= 52; ++n) EXPECT_EQ(text_of(at_last, n - 38, 45, 13), padded(name(n), 13));
  EXPECT_EQ(text_of(at_last, 14, 31, 13), padded(name(39), 13));
  EXPECT_EQ(text_of(at_last, 4, 71, 3), " 12");
  EXPECT_EQ(attr_of(at_last, 4, 71), Harness::colour(t.app.ERCOL));
  EXPECT_EQ(text_of(at_last, 22, 1, 26), "STATUS: Reading .Zip file ");

  EXPECT_EQ(t.db.area("ZIPS").reccount(), 60u);
  EXPECT_EQ(t.db.area("FILES").reccount(), 60u);
  EXPECT_TRUE(t.screen().save().cells == before.cells);
}

TEST(DiskUpdate, NoNumberOrNoDriveChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(Update&)> act;
    const char* message;  // "" for none
  };
  const std::vector<Case> cases = {
      {"Esc at the number prompt", [](Update& t) { t.keys().push(key::Esc); }, ""},
      {"number 0", [](Update& t) { t.type_number(0); }, "DISK NUMBER MUST BE GREATER THAN 0"},
      {"diskette taken out",
       [](Update& t) {
         std::filesystem::remove_all(t.floppy);
         t.type_number(1);
       },
       "DRIVE NOT READY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Update t;
    t.make_zips({{"A.ZIP", {"A1"}}, {"B.ZIP", {"B1"}}});
    t.update(1);
    describe(t, 1, "UTIL", "kept");
    t.make_zips({{"C.ZIP", {"C1"}}});
    t.remove_zip("A.ZIP");
    t.log_drive();
    t.show_disk_screen();
    const SavedScreen before = t.screen().save();
    const auto zips = t.records("ZIPS");
    const auto files = t.records("FILES");
    const auto disks = t.records("DISKS", true);
    t.record_presents();
    c.act(t);
    ASSERT_TRUE(t.run(QVDUP));
    EXPECT_EQ(t.records("ZIPS"), zips);
    EXPECT_EQ(t.records("FILES"), files);
    EXPECT_EQ(t.records("DISKS", true), disks);
    EXPECT_TRUE(t.screen().save().cells == before.cells);
    EXPECT_EQ(t.messages(),
              *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
}

TEST(DiskUpdate, WithVolumeLabelsTheNumberIsWrittenToTheDiskette) {
  Update t;
  t.app.XVOL = true;
  t.make_zips({{"A.ZIP", {"A1"}}});
  t.log_drive();
  ASSERT_EQ(t.app.DNUM, "XXX");  // no label yet: the number is asked for
  SavedScreen at_a{};
  t.files.on_read = [&](const std::string& path) {
    if (path.ends_with("A.ZIP")) at_a = t.screen().save();
  };
  t.type_number(42);
  ASSERT_TRUE(t.run(QVDUP));
  EXPECT_EQ(dos::GETVOL(t.dos, 1), "ZIP-042    ");
  EXPECT_EQ(text_of(at_a, 3, 67, 11), "ZIP-042    ");
  EXPECT_EQ(attr_of(at_a, 3, 67), Harness::colour(t.app.ERCOL));
  EXPECT_EQ(t.records("ZIPS")[0].substr(0, 6), "A| 42|");
}

}  // namespace
}  // namespace tbx::test

namespace tbx::test {
namespace {

// A reindex killed after marking its free records leaves the marks in the
// tables; a record the update then takes must not be lost at the next pack.
TEST(DiskUpdate, RecordsReusedAfterAnInterruptedReindexSurviveTheNextPack) {
  Update t;
  t.add_free_zip();
  t.add_free_file();
  t.add_free_disk();
  for (const char* alias : {"ZIPS", "FILES", "DISKS"}) {
    WorkArea& area = t.db.area(alias);
    area.go_to(1);
    area.delete_record();
  }
  t.make_zips({{"TOOLS.ZIP", {"README.TXT:100"}}});
  t.log_drive();
  t.show_disk_screen();
  t.type_number(5);
  ASSERT_TRUE(t.run(QVDUP));
  for (const char* alias : {"ZIPS", "FILES", "DISKS"}) {
    WorkArea& area = t.db.area(alias);
    area.pack();
    EXPECT_EQ(area.reccount(), 1u) << alias;
  }
  EXPECT_EQ(t.records("ZIPS").size(), 1u);
  EXPECT_EQ(t.records("FILES").size(), 1u);
}

// A catalogue last written by python-dbf holds its disk numbers
// left-aligned; updating one of its diskettes again takes back the records
// of its archives, with their type and description, instead of adding a
// second set.
TEST(DiskUpdate, ADisketteCataloguedByAnotherWriterIsUpdatedInPlace) {
  Update t;
  t.db.close_all();
  const std::string writer =
      std::string(TAMBRIX_SOURCE_DIR) + "/tests/program/py/dbf_write_catalogue.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + writer).c_str()), 0);
  t.start_catalogue();
  t.make_zips({{"ARCHIVER.ZIP", {"PACK.EXE:2000"}}});
  t.update(1);
  const auto zips = t.records("ZIPS");
  ASSERT_EQ(zips.size(), 2u);
  EXPECT_TRUE(zips[0].starts_with("GAMES|  2|GAME|Written elsewhere|")) << zips[0];
  EXPECT_TRUE(zips[1].starts_with("ARCHIVER|  1|UTIL|Packer|")) << zips[1];
  EXPECT_EQ(t.records("FILES").size(), 3u);
  EXPECT_EQ(t.records("DISKS").size(), 2u);
}

}  // namespace
}  // namespace tbx::test
