// Every member exactly: the member and archive tables kept beside FILES and
// ZIPS, written by the update, freed and re-used with the Part records,
// packed by the reindex, read only where they agree with the Part records,
// and read by another dBASE reader (dbfread).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/members.h"
#include "core/text.h"
#include "program/diskette_fixture.h"
#include "support/shell.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

std::string script(const char* name) {
  return std::string(TAMBRIX_SOURCE_DIR) + "/tests/program/py/" + name;
}

std::string output_of(const std::string& command) { return shell_output(command); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::string line_of(const MemberFacts& m) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", m.crc32);
  return m.path + "|" + std::to_string(m.compressed) + "|" + std::to_string(m.uncompressed) + "|" +
         crc + "|" + std::to_string(m.method) + "|" + iso_date_time(m.date, m.time);
}

struct Exact : Diskette {
  // The exact lines of an archive's members as the catalogue holds them;
  // "(part) NAME" for a member known only by its Part record.
  std::vector<std::string> members(const std::string& disk, const std::string& zip) {
    std::vector<std::string> out;
    for (const CataloguedMember& m : archive_members(app, disk, zip))
      out.push_back(m.exact ? line_of(*m.exact) : "(part) " + trimmed(m.name));
    return out;
  }
  // Every FILES record in use has its exact record beside it, agreeing; the
  // record beside a free one is free and marked deleted.
  void expect_beside_everywhere() {
    WorkArea& part = db.area("FILES");
    WorkArea& members = db.area("MEMBERS");
    for (std::uint32_t n = 1; n <= part.reccount(); ++n) {
      part.go_to(n);
      const bool free = part.field("FZIP") == free_fill(8);
      if (free) {
        if (n > members.reccount()) continue;
        members.go_to(n);
        EXPECT_TRUE(members.deleted()) << n;
        EXPECT_EQ(members.field("MDN0"), free_fill(3)) << n;
      } else {
        const auto facts = exact_member(app, n);
        ASSERT_TRUE(facts) << n << " " << part.field("FNAM");
        EXPECT_EQ(padded(part_name_of(facts->path), 12), part.field("FNAM")) << n;
      }
    }
  }
};

TEST(Members, TheUpdateKeepsEveryMemberAsItsHeadersGiveIt) {
  Exact t;
  const fs::path src = t.dir / "src";
  fs::create_directories(src / "sub");
  std::string numbers;
  for (int i = 0; i < 2000; ++i) numbers += std::to_string(i) + "\n";
  write_file(src / "sub" / "NUMBERS.TXT", numbers);
  write_file(src / "a long file name.text", "short\n");
  output_of("touch -d '2001-02-03 04:05:06' '" + (src / "sub" / "NUMBERS.TXT").string() + "'");
  output_of("cd '" + src.string() + "' && zip -q -r '" + (t.floppy / "IZ.ZIP").string() +
            "' . && 7z a -bd -tzip -mm=Deflate '" + (t.floppy / "SEVENZ.ZIP").string() +
            "' . > /dev/null");
  output_of("/usr/bin/python3 " + script("zip_write.py") + " deflated '" +
            (t.floppy / "PYDEFL.ZIP").string() + "' && /usr/bin/python3 " + script("zip_write.py") +
            " stream > '" + (t.floppy / "PYSTREAM.ZIP").string() + "'");
  t.update(5);
  for (const char* zip : {"IZ", "SEVENZ", "PYDEFL", "PYSTREAM"}) {
    SCOPED_TRACE(zip);
    const fs::path archive = t.floppy / (std::string(zip) + ".ZIP");
    const std::vector<std::string> expected =
        lines(output_of("/usr/bin/python3 " + script("zip_facts.py") + " '" + archive.string() + "'"));
    ASSERT_GT(expected.size(), 2u);
    EXPECT_EQ(t.members("  5", zip), expected);

    WorkArea& zips = t.db.area("ZIPS");
    zips.set_order(1);
    ASSERT_TRUE(zips.seek(padded(zip, 8) + "  5"));
    const auto figures = exact_archive(t.app, zips.recno());
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->size, fs::file_size(archive));
    EXPECT_EQ(figures->members, expected.size());
  }
}

TEST(Members, FreedAndReUsedWithTheirFileRecordsAndPackedAlikeByTheReindex) {
  Exact t;
  t.make_zips({{"A.ZIP", {"A1", "A2"}}, {"B.ZIP", {"B1", "B2", "B3"}}});
  t.update(1);
  t.make_zips({{"C.ZIP", {"C1:2000"}}});
  t.remove_zip("A.ZIP");
  t.remove_zip("B.ZIP");
  t.update(2);
  // Disk 1 again: B gone, A changed. Its five freed records take A's three
  // entries; two stay free.
  t.remove_zip("C.ZIP");
  t.make_zips({{"A.ZIP", {"A1", "NEW:700", "A3"}}});
  t.update(1);
  EXPECT_EQ(t.members("  1", "A"),
            (std::vector<std::string>{"A1|10|10|8edf4777|0|1993-06-15T14:30:22",
                                      "NEW|700|700|f7bee6e9|0|1993-06-15T14:30:22",
                                      "A3|10|10|8edf4777|0|1993-06-15T14:30:22"}));
  EXPECT_EQ(t.members("  1", "B"), std::vector<std::string>{});
  EXPECT_EQ(t.members("  2", "C"),
            std::vector<std::string>{"C1|2000|2000|2908657a|0|1993-06-15T14:30:22"});
  t.expect_beside_everywhere();
  EXPECT_EQ(t.db.area("FILES").reccount(), 6u);
  EXPECT_EQ(t.db.area("MEMBERS").reccount(), 6u);

  // Another program marked a member record whose file record is live: the
  // reindex keeps it, or every record after it would move off its file record.
  WorkArea& files = t.db.area("FILES");
  std::uint32_t live = 1;
  for (files.go_to(live); files.deleted(); files.go_to(++live)) {
  }
  WorkArea& member_area = t.db.area("MEMBERS");
  member_area.go_to(live);
  member_area.delete_record();
  member_area.commit();

  // The reindex packs the two free records away in both tables alike.
  t.keys().push('Y');
  ZipListLoop loop;
  QVZRE(t.app, loop);
  EXPECT_EQ(t.db.area("FILES").reccount(), 4u);
  EXPECT_EQ(t.db.area("MEMBERS").reccount(), 4u);
  t.expect_beside_everywhere();
  EXPECT_EQ(t.members("  1", "A").size(), 3u);
  EXPECT_EQ(t.members("  2", "C").size(), 1u);
  WorkArea& zips = t.db.area("ZIPS");
  EXPECT_EQ(zips.reccount(), 2u);
  EXPECT_EQ(t.db.area("ARCHIVES").reccount(), 2u);
  for (std::uint32_t n = 1; n <= zips.reccount(); ++n) EXPECT_TRUE(exact_archive(t.app, n)) << n;
}

TEST(Members, ACatalogueFromBeforeOrAnotherWritersChangeIsReadForItsPartRecords) {
  Exact t;
  // Records written before the member table existed.
  t.add_file("OLD", "  4", "OLD.TXT");
  t.add_free_file();
  t.add_file("OLD", "  4", "OLDER.TXT");
  EXPECT_EQ(t.members("  4", "OLD"), (std::vector<std::string>{"(part) OLD.TXT", "(part) OLDER.TXT"}));

  // A diskette updated now takes the free record (2) and appends (4, 5): the
  // member table is filled up to them, the records between marked free.
  t.make_zips({{"NEW.ZIP", {"N1", "N2", "N3"}}});
  t.update(6);
  EXPECT_EQ(t.members("  6", "NEW").size(), 3u);
  for (const std::string& line : t.members("  6", "NEW")) EXPECT_NE(line.find("|10|10|"), std::string::npos);
  WorkArea& members = t.db.area("MEMBERS");
  ASSERT_EQ(members.reccount(), 5u);
  members.go_to(1);
  EXPECT_TRUE(members.deleted());
  EXPECT_EQ(t.members("  4", "OLD"), (std::vector<std::string>{"(part) OLD.TXT", "(part) OLDER.TXT"}));

  // Another program renames a member in FILES, or changes its size text:
  // what the member table holds no longer describes it.
  WorkArea& files = t.db.area("FILES");
  files.go_to(4);
  files.replace("FNAM", "RENAMED");
  files.go_to(5);
  files.replace("FRSZ", "   9k");
  EXPECT_EQ(t.members("  6", "NEW"),
            (std::vector<std::string>{"N1|10|10|8edf4777|0|1993-06-15T14:30:22", "(part) RENAMED",
                                      "(part) N3"}));
}

// A member record damaged by hand, or a memo block that points anywhere,
// is never taken for the member: its Part record stands.
TEST(Members, ADamagedRecordOrMemoIsNeverTakenForTheMember) {
  Exact t;
  const std::string long_name = std::string(150, 'n') + ".txt";
  t.make_zips({{"A.ZIP", {"A1", "A2", "A3", "A4", long_name}}});
  t.update(3);
  ASSERT_EQ(t.members("  3", "A").size(), 5u);
  WorkArea& members = t.db.area("MEMBERS");
  struct Damage {
    std::uint32_t recno;
    const char* field;
    std::string value;
  };
  for (const Damage& d : {Damage{1, "MRSZ", "99999999999999999999"},  // overflows 64 bits
                          Damage{2, "MPTH", "A2\xff"},                  // not UTF-8
                          Damage{3, "MMOD", "1993-13-45T99:99:99"},     // no DOS stamp
                          Damage{4, "MCRC", "xyz"},
                          Damage{5, "MLNG", "99999"}}) {                // past the memo file's end
    members.go_to(d.recno);
    members.replace(d.field, d.value);
  }
  EXPECT_EQ(t.members("  3", "A"), (std::vector<std::string>{"(part) A1", "(part) A2", "(part) A3",
                                                            "(part) A4", "(part) nnnnnnnnnnnn"}));
  // A memo block inside the file but not at a memo's start: the text found
  // there does not make FNAM.
  write_file(t.dir / kMembersMemo, read_file(t.dir / kMembersMemo) + std::string(512, '\x1A'));
  members.go_to(5);
  members.replace("MLNG", "         2");
  EXPECT_EQ(t.members("  3", "A").back(), "(part) nnnnnnnnnnnn");
}

TEST(Members, LongNamesAreWholeInTheMemoAndAnotherReaderSeesEveryField) {
  Exact t;
  const std::string deep = "deep/" + std::string(120, 'd') + "/" + std::string(150, 'e') + "/file.txt";
  const std::string trailing = "ends in a blank ";
  const std::string accented = "caf\xc3\xa9/men\xc3\xba.txt";
  output_of("/usr/bin/python3 -c 'import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
            "    for n in sys.argv[2:]: z.writestr(zipfile.ZipInfo(n, (2004, 2, 29, 23, 59, 58)), b\"x\")\n"
            "' '" + (t.floppy / "LONG.ZIP").string() + "' '" + deep + "' '" + trailing + "' '" +
            accented + "'");
  t.make_zips({{"SHORT.ZIP", {"S1"}}});
  t.update(9);
  EXPECT_EQ(t.members("  9", "LONG"),
            (std::vector<std::string>{deep + "|1|1|8cdc1683|0|2004-02-29T23:59:58",
                                      trailing + "|1|1|8cdc1683|0|2004-02-29T23:59:58",
                                      accented + "|1|1|8cdc1683|0|2004-02-29T23:59:58"}));
  // A second update writes the long names again; the first ones stay in the
  // memo file until the reindex writes it anew.
  t.update(9);
  const auto grown = fs::file_size(t.dir / kMembersMemo);
  t.keys().push('Y');
  ZipListLoop loop;
  QVZRE(t.app, loop);
  EXPECT_LT(fs::file_size(t.dir / kMembersMemo), grown);
  EXPECT_EQ(t.members("  9", "LONG").front(), deep + "|1|1|8cdc1683|0|2004-02-29T23:59:58");
  t.update(9);  // free records again, for the reader to skip
  t.db.commit_all();

  const std::string header = read_file(t.dir / kMembersTable).substr(0, 32);
  EXPECT_EQ(header[0], '\x83');  // dBASE III with a memo file
  EXPECT_EQ(header[29], '\0');   // no code page claimed: the text is UTF-8
  EXPECT_EQ(read_file(t.dir / kMembersCodePage), "UTF-8");
  std::vector<std::string> seen =
      lines(output_of("/usr/bin/python3 " + script("members_dump.py") + " " + kMembersTable));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "  9|LONG|1|" + deep + "|1|1|8cdc1683|0|2004-02-29T23:59:58",
                      "  9|LONG|2|" + trailing + "|1|1|8cdc1683|0|2004-02-29T23:59:58",
                      "  9|LONG|3|" + accented + "|1|1|8cdc1683|0|2004-02-29T23:59:58",
                      "  9|SHORT|1|S1|10|10|8edf4777|0|1993-06-15T14:30:22",
                  }));
}

}  // namespace
}  // namespace tbx::test
