// The identity table: who each catalogued diskette is, written by the update
// with the disk's records, freed and packed with them, read by other dBASE
// programs, and absent (then filled in) in a catalogue from before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "browse/browse.h"
#include "core/core.h"
#include "core/text.h"
#include "core/identity.h"
#include "program/diskette_fixture.h"
#include "support/shell.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

// A folder diskette that carries this label and serial in its volume file.
void give_volume(Diskette& t, const std::string& label, const std::string& serial) {
  write_file(t.floppy / ".tambrix-volume", padded(label, 11) + "\nserial " + serial + "\n");
}

std::string python(const std::string& program) {
  return shell_output("/usr/bin/python3 -c '" + program + "'");
}

TEST(IdentityTable, TheUpdateRecordsWhoTheDisketteIs) {
  Diskette t;
  t.app.XTON = false;
  t.make_zips({{"GAMES.ZIP", {"DOOM.EXE"}}});
  give_volume(t, "GAMES", "1A2B-3C4D");
  const std::string volume_file = read_file(t.floppy / ".tambrix-volume");
  t.update(7);

  auto id = disk_identity(t.app, "7");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->disk, "  7");
  EXPECT_EQ(id->serial, 0x1A2B3C4Du);
  EXPECT_EQ(id->label, "GAMES");
  EXPECT_EQ(id->medium, "A: " + t.floppy.string());
  EXPECT_TRUE(std::regex_match(id->first_catalogued, kIsoTime)) << id->first_catalogued;
  EXPECT_EQ(id->last_updated, id->first_catalogued);
  EXPECT_EQ(id->last_verified, "");
  EXPECT_EQ(id->deep_counts, std::nullopt);
  EXPECT_EQ(disk_of_serial(t.app, 0x1A2B3C4D), 7);
  EXPECT_EQ(disk_of_serial(t.app, 0x1A2B3C4E), std::nullopt);
  EXPECT_EQ(read_file(t.floppy / ".tambrix-volume"), volume_file) << "U writes nothing there";

  // Updated again, the diskette keeps its first time and its checks.
  WorkArea& ident = t.db.area("IDENT");
  ident.set_order(1);
  ASSERT_TRUE(ident.seek("  7"));
  ident.replace({{"IFST", "1994-03-01T09:00:00Z"}, {"IVER", "1994-03-02T09:00:00Z"},
                 {"IVRS", "all files verified"}});
  t.update(7);
  id = disk_identity(t.app, "  7");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->first_catalogued, "1994-03-01T09:00:00Z");
  EXPECT_NE(id->last_updated, id->first_catalogued);
  EXPECT_EQ(id->verification, "all files verified");

  // Another diskette put in under the same number is new to the table.
  give_volume(t, "OTHER", "0000-0042");
  t.update(7);
  id = disk_identity(t.app, "  7");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->serial, 0x42u);
  EXPECT_EQ(id->label, "OTHER");
  EXPECT_NE(id->first_catalogued, "1994-03-01T09:00:00Z");
  EXPECT_EQ(id->last_verified, "");
  EXPECT_EQ(id->verification, "");
  EXPECT_EQ(t.db.area("IDENT").reccount(), 1u);
}

// From a changer drive the medium is the diskette in it, not the box.
TEST(IdentityTable, AChangerDisketteIsRecordedAsTheOneInTheDrive) {
  Diskette t;
  t.app.XTON = false;
  const fs::path box = t.dir / "box";
  write_zips(box / "disk2", {{"A.ZIP", {"A.TXT"}}});
  write_file(box / "disk2" / ".tambrix-volume", "\nserial 0000-0022\n");
  dos::DriveTable drives = dos::default_drives();
  drives[0] = {dos::DriveMapping::Kind::Changer, fs::canonical(box).string(), false, false};
  t.map_drives(drives, 2);
  for (const dos::Diskette& d : dos::changer_box(t.dos, 0)) {
    if (d.key == "disk2") {
      ASSERT_TRUE(dos::insert_diskette(t.dos, 0, d));
    }
  }
  t.update(22);
  const auto id = disk_identity(t.app, " 22");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->medium, "A: " + fs::canonical(box).string() + "/disk2");
  EXPECT_EQ(id->serial, 0x22u);
}

TEST(IdentityTable, AMediumWithoutSerialOrLabelIsRecordedAsSuch) {
  Diskette t;
  t.app.XTON = false;
  t.make_zips({{"A.ZIP", {"A.TXT"}}});
  t.update(3);
  const auto id = disk_identity(t.app, "  3");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->serial, std::nullopt);
  EXPECT_EQ(id->label, "");
  EXPECT_FALSE(fs::exists(t.floppy / ".tambrix-volume"));
  // Nothing is known by the blank serial.
  WorkArea& ident = t.db.area("IDENT");
  EXPECT_EQ(trimmed_right(ident.field("ISER")), "");
}

// Freed with the disk record it belongs to, and its record re-used.
TEST(IdentityTable, AnIdentityIsFreedWithItsDiskAndItsRecordReused) {
  Diskette t;
  t.app.XTON = false;
  t.make_zips({{"A.ZIP", {"A.TXT"}}});
  give_volume(t, "", "1111-1111");
  t.update(3);
  t.write_bytes("A.ZIP", "no longer an archive");
  t.update(3);  // nothing readable: the disk record goes, and its identity
  EXPECT_EQ(disk_identity(t.app, "  3"), std::nullopt);
  EXPECT_EQ(disk_of_serial(t.app, 0x11111111), std::nullopt);
  EXPECT_EQ(t.records("IDENT"), (std::vector<std::string>{free_record(13)}));

  t.make_zips({{"A.ZIP", {"A.TXT"}}});
  give_volume(t, "", "2222-2222");
  t.update(4);
  EXPECT_EQ(t.db.area("IDENT").reccount(), 1u);
  EXPECT_EQ(disk_of_serial(t.app, 0x22222222), 4);
}

TEST(IdentityTable, AVerificationIsRecordedAndCommittedAtOnce) {
  Diskette t;
  t.app.XTON = false;
  t.make_zips({{"A.ZIP", {"A.TXT"}}});
  give_volume(t, "", "1A2B-3C4D");
  t.update(5);
  record_verification(t.app, "5", false, "2 differences");
  record_verification(t.app, "  5", true, "1 archive damaged", CheckCounts{4, 1, 0});

  // Another program reading the files now finds it, its indexes current.
  Database other;
  const std::string d = t.dir.path().string() + "/";
  other.use_indexed(kIdentityArea, d + "QVIDN.DBF", "IDENT",
                    {{d + "QVIDX.NTX", "IDN0"}, {d + "QVISX.NTX", "ISER+IDN0"}});
  EXPECT_FALSE(other.current().indexes_built_at_open());
  ASSERT_TRUE(other.current().seek("  5"));
  EXPECT_EQ(trimmed_right(other.current().field("IVRS")), "2 differences");

  const auto id = disk_identity(t.app, "  5");
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(id->last_verified, kIsoTime)) << id->last_verified;
  EXPECT_EQ(id->verification, "2 differences");
  EXPECT_TRUE(std::regex_match(id->last_deep_check, kIsoTime));
  EXPECT_EQ(id->deep_result, "1 archive damaged");
  ASSERT_TRUE(id->deep_counts);
  EXPECT_EQ(id->deep_counts->good, 4);
  EXPECT_EQ(id->deep_counts->damaged, 1);
  EXPECT_EQ(id->deep_counts->unreadable, 0);
  EXPECT_EQ(id->serial, 0x1A2B3C4Du) << "the check leaves the rest as it was";

  // A disk the catalogue does not hold gets nothing.
  record_verification(t.app, "6", false, "all files verified");
  EXPECT_EQ(disk_identity(t.app, "  6"), std::nullopt);
  EXPECT_EQ(t.db.area("IDENT").reccount(), 1u);
}

// V on the disk screen records its result as the command does.
TEST(IdentityTable, VOnTheDiskScreenRecordsItsResult) {
  Diskette t;
  t.app.XTON = false;
  t.make_zips({{"A.ZIP", {"A.TXT", "B.TXT"}}});
  t.update(4);
  t.log_drive();
  t.type_number(4);
  t.run(QVDVE);  // stops at "Any key to continue"
  EXPECT_EQ(disk_identity(t.app, "  4")->verification, "all files verified");
  t.make_zips({{"A.ZIP", {"A.TXT", "C.TXT"}}});
  t.log_drive();
  t.type_number(4);
  t.run(QVDVE);
  EXPECT_EQ(disk_identity(t.app, "  4")->verification, "1 verification error");
}

// Opened without the identity table, a catalogue gains an empty one; its
// disks are not known by any serial until they are next updated, and a
// check of one of them is kept all the same.
TEST(IdentityTable, ACatalogueFromBeforeGainsItsIdentitiesAsDisksAreUpdated) {
  Diskette t;
  t.app.XTON = false;
  t.add_disk(" 12");
  t.add_zip("OLD", " 12");
  t.add_file("OLD", " 12", "OLD.TXT");
  t.add_disk("  2");
  t.add_zip("TWO", "  2");
  t.db.close_all();
  for (const char* name : {"QVIDN.DBF", "QVIDX.NTX", "QVISX.NTX"}) fs::remove(t.dir / name);

  QVSET(t.app);
  EXPECT_TRUE(fs::exists(t.dir / "QVIDN.DBF"));
  EXPECT_EQ(t.db.area("IDENT").reccount(), 0u);
  EXPECT_EQ(disk_identity(t.app, " 12"), std::nullopt);
  EXPECT_TRUE(disk_number_taken(t.app, 12));
  EXPECT_FALSE(disk_number_taken(t.app, 13));

  record_verification(t.app, "2", false, "all files verified");
  auto two = disk_identity(t.app, "  2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->serial, std::nullopt);
  EXPECT_EQ(two->verification, "all files verified");

  t.make_zips({{"OLD.ZIP", {"OLD.TXT"}}});
  give_volume(t, "", "0012-0012");
  t.update(12);
  EXPECT_EQ(disk_of_serial(t.app, 0x00120012), 12);
  two = disk_identity(t.app, "  2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->verification, "all files verified") << "the other disks as they were";
}

TEST(IdentityTable, OtherDbaseReadersReadIt) {
  Diskette t;
  t.app.XTON = false;
  t.make_zips({{"A.ZIP", {"A.TXT"}}});
  give_volume(t, "GAMES", "1A2B-3C4D");
  t.update(7);
  record_verification(t.app, "7", false, "all files verified");
  t.db.close_all();
  const std::string path = (t.dir / "QVIDN.DBF").string();
  EXPECT_EQ(python("import warnings; warnings.simplefilter(\"ignore\")\n"
                   "from dbfread import DBF\n"
                   "for r in DBF(\"" + path + "\"):\n"
                   "    print(r[\"IDN0\"], r[\"ISER\"], r[\"ILBL\"], r[\"IVRS\"], len(r[\"IUPD\"]))\n"),
            "  7 1A2B-3C4D GAMES all files verified 20\n");
  EXPECT_EQ(python("import warnings; warnings.simplefilter(\"ignore\")\n"
                   "import dbf\n"
                   "t = dbf.Table(\"" + path + "\"); t.open()\n"
                   "print(len(t), t.field_names[:3], t[0].iser, t[0].imed.strip().endswith(\"floppy\"))\n"),
            "1 ['idn0', 'iser', 'ilbl'] 1A2B-3C4D True\n");
}

// The reindex packs the identities with the disks, and both indexes of the
// table work afterwards.
TEST(IdentityTable, TheReindexPacksItWithTheDisks) {
  Diskette t;
  t.app.XTON = false;
  for (const char* serial : {"0000-0001", "0000-0002", "0000-0003"}) {
    t.make_zips({{"A.ZIP", {"A.TXT"}}});
    give_volume(t, "", serial);
    t.update(serial[8] - '0');
  }
  t.write_bytes("A.ZIP", "gone bad");
  give_volume(t, "", "0000-0002");
  t.update(2);
  ASSERT_EQ(t.db.area("IDENT").reccount(), 3u);
  ZipListLoop loop;
  t.db.select("ZIPS");
  t.keys().push('Y');
  QVZRE(t.app, loop);
  EXPECT_EQ(t.db.area("IDENT").reccount(), 2u);
  EXPECT_EQ(t.db.area("IDENT").index_count(), 2);
  EXPECT_EQ(t.db.current().alias(), "ZIPS");
  EXPECT_EQ(disk_of_serial(t.app, 1), 1);
  EXPECT_EQ(disk_of_serial(t.app, 2), std::nullopt);
  EXPECT_EQ(disk_of_serial(t.app, 3), 3);
  EXPECT_TRUE(disk_identity(t.app, "  3"));
  // The media table beside it loses the same record.
  WorkArea& ident = t.db.area("IDENT");
  WorkArea& media = t.db.area("MEDIA");
  ASSERT_EQ(media.reccount(), 2u);
  for (std::uint32_t n = 1; n <= 2; ++n) {
    ident.go_to(n);
    media.go_to(n);
    EXPECT_EQ(media.field("MDN0"), ident.field("IDN0")) << n;
  }
}

}  // namespace
}  // namespace tbx::test
