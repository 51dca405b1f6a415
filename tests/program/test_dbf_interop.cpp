// The catalogue tables as other dBASE programs read and write them (Debian's
// python3-dbfread and python3-dbf, run with the system interpreter).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/catalogue.h"
#include "core/core.h"
#include "core/text.h"
#include "program/diskette_fixture.h"
#include "support/harness.h"
#include "support/shell.h"

namespace tbx::test {
namespace {

std::string script(const char* name) {
  return std::string(TAMBRIX_SOURCE_DIR) + "/tests/program/py/" + name;
}

// Runs a command and returns what it printed; fails the test on a non-zero status.
std::string run(const std::string& command) { return shell_output(command); }

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string hex_record(std::initializer_list<std::string> values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : " ") + hex(v);
  return out;
}

// CP437 letters, box characters and accents.
const std::string kDescription = "Fran\x87" "ais \xC4\xC4 \x84t\xE9";

TEST(DbfInterop, AnotherReaderSeesEveryTableByteForByte) {
  Harness t;
  t.start_catalogue();
  t.add_free_zip();
  t.add_zip("KERMIT", " 12", "COMM", kDescription, "  97k", " 201k", "  3");
  t.add_free_file();
  t.add_file("KERMIT", " 12", "K.EXE");
  t.add_free_disk();
  t.add_disk(" 12", "1.44M", " 447k", " 977k");
  t.db.close_all();

  std::istringstream out(run("/usr/bin/python3 " + script("dbf_dump.py") +
                             " QVZIP.DBF QVFIL.DBF QVDSK.DBF QVTFI.DBF"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  const std::string f4 = free_fill(4);
  const std::vector<std::string> expected = {
      "TABLE QVZIP.DBF ZTAG:C:1,ZNAM:C:8,ZDN0:C:3,ZTYP:C:4,ZDES:C:36,ZCSZ:C:5,ZRSZ:C:5,ZNOF:C:3",
      hex_record({" ", free_fill(8), free_fill(3), f4, free_fill(36), free_fill(5), free_fill(5),
                  free_fill(3)}),
      hex_record({" ", "KERMIT  ", " 12", "COMM", padded(kDescription, 36),
                  "  97k", " 201k", "  3"}),
      "TABLE QVFIL.DBF FZIP:C:8,FDN0:C:3,FNAM:C:12,FCSZ:C:5,FRSZ:C:5,FDAT:C:8,FTIM:C:8",
      hex_record({free_fill(8), free_fill(3), free_fill(12), free_fill(5), free_fill(5),
                  free_fill(8), free_fill(8)}),
      hex_record({"KERMIT  ", " 12", "K.EXE       ", " 100b", " 200b", "06-15-93", "14:30:22"}),
      "TABLE QVDSK.DBF DDN0:C:3,DSIZ:C:5,DUSE:C:5,DRMN:C:5",
      hex_record({free_fill(3), free_fill(5), free_fill(5), free_fill(5)}),
      hex_record({" 12", "1.44M", " 447k", " 977k"}),
      "TABLE QVTFI.DBF FNAM:C:12,FCSZ:C:5,FRSZ:C:5,FDAT:C:8,FTIM:C:8",
  };
  EXPECT_EQ(lines, expected);
}

TEST(DbfInterop, ACatalogueWrittenByAnotherProgramIsShown) {
  Harness t;
  run("/usr/bin/python3 " + script("dbf_write_catalogue.py"));
  EXPECT_EQ(t.run(), -1);  // waiting in the zip list
  // That writer stores "  1" left-aligned; the disk numbers were aligned again.
  EXPECT_EQ(t.text(5, 2, 55), " ARCHIVER   1 UTIL Packer" + std::string(30, ' '));
  EXPECT_EQ(t.text(6, 3, 26), "GAMES      2 GAME Written ");
  EXPECT_EQ(t.text(6, 73, 3), "  2");
  EXPECT_EQ(t.text(7, 71, 5), "    2");
  EXPECT_EQ(t.text(8, 71, 5), "    3");
  EXPECT_EQ(t.text(16, 2, 13), " PACK.EXE    ");
  EXPECT_EQ(t.text(18, 67, 5), "1.44M");
  // The index files were built for the foreign tables.
  for (const char* name : {"QVZNX.NTX", "QVZDX.NTX", "QVZTX.NTX", "QVDNX.NTX", "QVFZX.NTX", "QVFDX.NTX"})
    EXPECT_TRUE(std::filesystem::exists(t.dir / name)) << name;
}

// python-dbf strips the leading blanks of what it writes: the disk numbers
// "  1" come back as "1  ". Opening the catalogue aligns them in the tables
// themselves, and the indexes follow, so a seek by disk number finds them.
TEST(DbfInterop, DiskNumbersLeftAlignedByAnotherWriterAreAlignedWhenOpened) {
  Harness t;
  run("/usr/bin/python3 " + script("dbf_write_catalogue.py"));
  t.start_catalogue();
  struct Seek {
    const char* alias;
    int order;
    const char* key;
    std::uint32_t count;
  };
  for (const Seek& s : {Seek{"ZIPS", 2, "  1", 1}, Seek{"ZIPS", 2, "  2", 1},
                        Seek{"FILES", 2, "  2", 2}, Seek{"DISKS", 1, "  1", 1}}) {
    WorkArea& area = t.db.area(s.alias);
    area.set_order(s.order);
    std::uint32_t found = 0;
    for (area.seek(s.key); !area.eof() && area.field(area.index_key(s.order).substr(0, 4)) == s.key;
         area.skip(1))
      ++found;
    EXPECT_EQ(found, s.count) << s.alias << " " << s.key;
  }
  t.db.close_all();
  std::istringstream out(run("/usr/bin/python3 " + script("dbf_dump.py") + " QVZIP.DBF QVDSK.DBF"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].substr(20, 6), hex("  2"));  // after ZTAG and ZNAM
  EXPECT_EQ(lines[2].substr(20, 6), hex("  1"));
  EXPECT_EQ(lines[4].substr(0, 6), hex("  1"));
  EXPECT_EQ(lines[5].substr(0, 6), hex("  2"));
}

// Writes `value` into field `name` of every record of a dBASE table, byte
// for byte where another writer would put it (the offsets from the header).
void rewrite_field(const std::filesystem::path& table, const std::string& name,
                   const std::string& value) {
  std::string bytes = read_file(table);
  ASSERT_GT(bytes.size(), 32u);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  const std::size_t header = u16(8), record = u16(10);
  std::size_t records = 0;
  for (int i = 3; i >= 0; --i)
    records = records << 8 | static_cast<unsigned char>(bytes[4 + static_cast<std::size_t>(i)]);
  std::size_t offset = 1, length = 0;  // after the deletion byte
  for (std::size_t d = 32; d + 32 <= header && bytes[d] != '\x0D'; d += 32) {
    if (bytes.compare(d, name.size() + 1, name + std::string(1, '\0')) == 0) {
      length = static_cast<unsigned char>(bytes[d + 16]);
      break;
    }
    offset += static_cast<unsigned char>(bytes[d + 16]);
  }
  ASSERT_EQ(length, value.size()) << name;
  for (std::size_t r = 0; r < records; ++r) bytes.replace(header + r * record + offset, length, value);
  write_file(table, bytes);
}

// Another writer may leave a disk number with blanks after it wherever it
// put its digits (" 1 ", "12 "): opening the catalogue aligns it, and the
// next update of that diskette replaces its records instead of cataloguing
// the diskette a second time.
TEST(DbfInterop, DiskNumbersUnalignedByAnotherWriterAreThoseOfTheNextUpdate) {
  struct Case {
    int number;
    const char* stored;
  };
  for (const Case c : {Case{1, "1  "}, Case{1, " 1 "}, Case{12, "12 "}, Case{12, " 12"}}) {
    Diskette t;
    t.app.XTON = false;
    t.make_zips({{"TOOLS.ZIP", {"README.TXT", "MAIN.C"}}});
    t.update(c.number);
    const auto zips = t.records("ZIPS"), files = t.records("FILES"), disks = t.records("DISKS", true);
    t.db.close_all();
    for (const auto& [table, field] : {std::pair{"QVZIP.DBF", "ZDN0"}, {"QVFIL.DBF", "FDN0"},
                                       {"QVDSK.DBF", "DDN0"}})
      rewrite_field(t.dir / table, field, c.stored);
    QVSET(t.app);
    t.update(c.number);
    EXPECT_EQ(t.records("ZIPS"), zips) << c.stored;
    EXPECT_EQ(t.records("FILES"), files) << c.stored;
    EXPECT_EQ(t.records("DISKS", true), disks) << c.stored;
  }
}

// The tables say they hold code page 437, so another reader decodes an
// accent right without being told.
TEST(DbfInterop, AnotherReaderDecodesAccentsByTheTablesCodePage) {
  Harness t;
  t.start_catalogue();
  t.add_zip("CAFE", "  1");
  t.add_file("CAFE", "  1", "caf\x82.txt");
  t.db.close_all();
  EXPECT_EQ(run("/usr/bin/python3 " + script("dbf_text.py") + " QVFIL.DBF FNAM"),
            "caf\xC3\xA9.txt\n");
}

}  // namespace
}  // namespace tbx::test
