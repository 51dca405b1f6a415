// The bytes of the table files: what we write, what we accept from other
// writers, and how a damaged table is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/file_io.h"
#include "storage/table.h"
#include "test_table_fixture.h"

namespace tbx {
namespace {

using testing::byte_at;
using testing::expect_platform_error;
using testing::slurp;
using testing::spit;
using testing::u32_at;

const std::vector<FieldDef> kFields = {{"NAME", 'C', 8, 0}, {"EXT", 'C', 3, 0}, {"NOTE", 'C', 12, 0}};
constexpr std::size_t kHeaderLength = 32 + 32 * 3 + 1;  // 129
constexpr std::size_t kRecordLength = 1 + 8 + 3 + 12;   // 24

std::string date_bytes_now() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return {static_cast<char>(t.tm_year), static_cast<char>(t.tm_mon + 1), static_cast<char>(t.tm_mday)};
}

class DbfFormat : public ::testing::Test {
 protected:
  testing::ScratchDir dir;
  std::string table = dir.file("T.DBF");
  Database db{host_file_system()};
};

TEST_F(DbfFormat, EmptyTableIsHeaderDescriptorsTerminatorAndEof) {
  const std::string before = date_bytes_now();
  db.create_table(table, {{"name", 'C', 8, 0}, {"EXT", 'C', 3, 0}, {"NOTE", 'C', 12, 0}});
  const std::string after = date_bytes_now();
  const std::string bytes = slurp(table);
  ASSERT_EQ(bytes.size(), kHeaderLength + 1);

  EXPECT_EQ(byte_at(bytes, 0), 0x03);
  const std::string date = bytes.substr(1, 3);
  EXPECT_TRUE(date == before || date == after);
  EXPECT_EQ(u32_at(bytes, 4), 0u);
  EXPECT_EQ(byte_at(bytes, 8) | (byte_at(bytes, 9) << 8), kHeaderLength);
  EXPECT_EQ(byte_at(bytes, 10) | (byte_at(bytes, 11) << 8), kRecordLength);
  // Zero but the language driver: code page 437, the code page of the text.
  EXPECT_EQ(bytes.substr(12, 17), std::string(17, '\0'));
  EXPECT_EQ(byte_at(bytes, 29), 0x01);
  EXPECT_EQ(bytes.substr(30, 2), std::string(2, '\0'));

  const char* names[] = {"NAME", "EXT", "NOTE"};
  const int widths[] = {8, 3, 12};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string expected(32, '\0');
    expected.replace(0, std::strlen(names[i]), names[i]);
    expected[11] = 'C';
    expected[16] = static_cast<char>(widths[i]);
    EXPECT_EQ(bytes.substr(32 + 32 * i, 32), expected) << names[i];
  }
  EXPECT_EQ(byte_at(bytes, kHeaderLength - 1), 0x0D);
  EXPECT_EQ(byte_at(bytes, kHeaderLength), 0x1A);
}

TEST_F(DbfFormat, RecordsFollowTheHeaderWithDeletionByteAndOneEofAfterTheLast) {
  db.create_table(table, kFields);
  db.use(1, table);
  WorkArea& t = db.current();
  t.append_blank();
  t.replace("NAME", "ARJ");
  t.replace("EXT", "ZIPX");            // cut to 3
  t.replace("NOTE", "\x04\x82\xE1z");  // fill byte and high bytes stay as they are
  t.append_blank();
  t.replace("name", "SECOND");
  t.delete_record();
  // Nothing reaches the file before the commit.
  EXPECT_EQ(slurp(table).size(), kHeaderLength + 1);
  t.commit();

  // Records and the count reach the file at the commit.
  std::string bytes = slurp(table);
  ASSERT_EQ(bytes.size(), kHeaderLength + 2 * kRecordLength + 1);
  EXPECT_EQ(u32_at(bytes, 4), 2u);
  EXPECT_EQ(bytes.substr(kHeaderLength, kRecordLength),
            std::string(" ARJ     ZIP\x04\x82\xE1z        ", kRecordLength));
  EXPECT_EQ(bytes.substr(kHeaderLength + kRecordLength, kRecordLength),
            "*SECOND" + std::string(17, ' '));
  EXPECT_EQ(byte_at(bytes, bytes.size() - 1), 0x1A);

  db.close_all();
  bytes = slurp(table);
  EXPECT_EQ(bytes.size(), kHeaderLength + 2 * kRecordLength + 1);
  EXPECT_EQ(bytes.substr(1, 3), date_bytes_now());
}

TEST_F(DbfFormat, ZapLeavesHeaderAndEof) {
  db.create_table(table, kFields);
  db.use(1, table);
  for (int i = 0; i < 3; ++i) db.current().append_blank();
  db.current().zap();
  db.close_all();
  const std::string bytes = slurp(table);
  ASSERT_EQ(bytes.size(), kHeaderLength + 1);
  EXPECT_EQ(u32_at(bytes, 4), 0u);
  EXPECT_EQ(byte_at(bytes, kHeaderLength), 0x1A);
}

TEST_F(DbfFormat, RefusesFieldsThatCannotBeStored) {
  const std::vector<std::vector<FieldDef>> bad = {
      {},
      {{"", 'C', 5, 0}},
      {{"ELEVENCHARS", 'C', 5, 0}},
      {{"1ABC", 'C', 5, 0}},
      {{"A-B", 'C', 5, 0}},
      {{"WIDE", 'C', 256, 0}},
      {{"ZERO", 'C', 0, 0}},
      std::vector<FieldDef>(256, FieldDef{"F", 'C', 1, 0}),
  };
  for (const auto& fields : bad) {
    PlatformError e = expect_platform_error([&] { db.create_table(table, fields); });
    EXPECT_EQ(e.kind, ErrorKind::Db);
    EXPECT_FALSE(std::filesystem::exists(table));
  }
}

// A table made by another writer: a longer header (as dBASE IV and FoxPro
// write), a language driver byte, flags in the reserved bytes, other field
// types, lower-case names, no 0x1A, and a tail after the last record.
TEST_F(DbfFormat, ReadsForeignHeadersAndTails) {
  std::string bytes(32, '\0');
  bytes[0] = static_cast<char>(0x83);
  bytes[1] = 124;
  bytes[2] = 3;
  bytes[3] = 4;
  bytes[4] = 2;
  const std::size_t header_length = 32 + 32 * 3 + 1 + 263;
  bytes[8] = static_cast<char>(header_length & 0xFF);
  bytes[9] = static_cast<char>(header_length >> 8);
  bytes[10] = 1 + 4 + 1 + 8;
  bytes[28] = 0x01;
  bytes[29] = 0x57;
  const auto descriptor = [](const char* name, char type, int width, int decimals) {
    std::string d(32, '\0');
    d.replace(0, std::strlen(name), name);
    d[11] = type;
    d[12] = 7;  // a field offset, as some writers keep here
    d[16] = static_cast<char>(width);
    d[17] = static_cast<char>(decimals);
    return d;
  };
  bytes += descriptor("qty", 'N', 4, 1) + descriptor("OK", 'L', 1, 0) + descriptor("WHEN", 'D', 8, 0);
  bytes += '\x0D';
  bytes += std::string(263, '\0');
  bytes += " 12.5T20240102";
  bytes += "*  -1F        ";
  bytes += " 99.0";  // half a record that a crash left behind; no 0x1A
  spit(table, bytes);

  db.use(1, table);
  WorkArea& t = db.current();
  EXPECT_EQ(t.reccount(), 2u);
  ASSERT_EQ(t.fields().size(), 3u);
  EXPECT_EQ(t.fields()[0].name, "QTY");
  EXPECT_EQ(t.fields()[0].type, 'N');
  EXPECT_EQ(t.fields()[0].length, 4);
  EXPECT_EQ(t.fields()[0].decimals, 1);
  EXPECT_EQ(t.field("QTY"), "12.5");
  EXPECT_EQ(t.field("OK"), "T");
  EXPECT_EQ(t.field("WHEN"), "20240102");
  t.skip(1);
  EXPECT_TRUE(t.deleted());
  EXPECT_EQ(t.field(0), "  -1");

  // Appending overwrites the tail; the foreign header bytes stay.
  t.append_blank();
  t.replace("QTY", "7");
  db.close_all();
  const std::string out = slurp(table);
  ASSERT_EQ(out.size(), header_length + 3 * 14 + 1);
  EXPECT_EQ(u32_at(out, 4), 3u);
  EXPECT_EQ(byte_at(out, 0), 0x83);
  EXPECT_EQ(byte_at(out, 29), 0x57);
  EXPECT_EQ(out.substr(header_length + 28, 14), " 7            ");
  EXPECT_EQ(byte_at(out, out.size() - 1), 0x1A);
}

TEST_F(DbfFormat, MissingFileIsAnOpenErrorWithItsDosCode) {
  PlatformError e = expect_platform_error([&] { db.use(1, dir.file("NONE.DBF")); });
  EXPECT_EQ(e.kind, ErrorKind::Open);
  EXPECT_EQ(e.info, "open error");
  EXPECT_EQ(e.operands, std::vector<std::string>{dir.file("NONE.DBF")});
  EXPECT_EQ(e.dos_error, 2);
  EXPECT_FALSE(db.current().used());
}

// Damaged tables, made from a good one with two records.
class DamagedTable : public DbfFormat {
 protected:
  void SetUp() override {
    db.create_table(table, kFields);
    db.use(1, table);
    db.current().append_blank();
    db.current().append_blank();
    db.close_all();
    good = slurp(table);
    ASSERT_EQ(good.size(), kHeaderLength + 2 * kRecordLength + 1);
  }

  void expect_damaged(const std::string& bytes, const std::string& what) {
    spit(table, bytes);
    PlatformError e = expect_platform_error([&] { db.use(1, table); });
    EXPECT_EQ(e.kind, ErrorKind::Open) << what;
    EXPECT_EQ(e.info, "open error") << what;
    EXPECT_EQ(e.operands, std::vector<std::string>{table}) << what;
    EXPECT_EQ(e.dos_error, 11) << what;
    EXPECT_FALSE(db.area(1).used()) << what;
  }

  std::string poked(std::size_t offset, std::string_view with) const {
    std::string b = good;
    b.replace(offset, with.size(), with);
    return b;
  }

  std::string good;
};

TEST_F(DamagedTable, TruncatedFiles) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{11}, std::size_t{31},
                           std::size_t{32}, std::size_t{64}, kHeaderLength - 1, kHeaderLength,
                           kHeaderLength + kRecordLength, kHeaderLength + 2 * kRecordLength - 1}) {
    expect_damaged(good.substr(0, size), "truncated at " + std::to_string(size));
  }
  // The 0x1A alone may go.
  spit(table, good.substr(0, good.size() - 1));
  db.use(1, table);
  EXPECT_EQ(db.current().reccount(), 2u);
}

TEST_F(DamagedTable, HeaderFieldsThatDisagree) {
  const std::string le16_100 = {100, 0};
  const std::string le16_max = {'\xFF', '\xFF'};
  const std::string le16_short = {static_cast<char>(kHeaderLength - 32), 0};
  const std::string rl_plus = {static_cast<char>(kRecordLength + 1), 0};
  const std::string rl_zero = {0, 0};
  struct Case {
    std::size_t offset;
    std::string bytes;
    const char* what;
  };
  const std::vector<Case> cases = {
      {0, std::string(1, '\0'), "unknown version"},
      {4, std::string("\x03\x00\x00\x00", 4), "count beyond the file"},
      {4, "\xFF\xFF\xFF\xFF", "absurd count"},
      {8, le16_100, "header length inside a descriptor"},
      {8, le16_short, "header length before the terminator"},
      {8, le16_max, "header length beyond the file"},
      {8, std::string(2, '\0'), "header length zero"},
      {10, rl_plus, "record length longer than the fields"},
      {10, rl_zero, "record length zero"},
      {kHeaderLength - 1, "X", "no terminator"},
      {32, std::string(11, '\0'), "empty field name"},
      {32 + 16, std::string(1, '\0'), "field width zero"},
      {32 + 11, "\x01", "control byte as type"},
  };
  for (const Case& c : cases) expect_damaged(poked(c.offset, c.bytes), c.what);
}

TEST_F(DamagedTable, TooManyFieldsAndGarbage) {
  // 256 one-byte fields: the lengths agree, the count is out of range.
  std::string many(32, '\0');
  many[0] = 0x03;
  const std::size_t header_length = 32 + 32 * 256 + 1;
  many[8] = static_cast<char>(header_length & 0xFF);
  many[9] = static_cast<char>(header_length >> 8);
  many[10] = static_cast<char>((1 + 256) & 0xFF);
  many[11] = static_cast<char>((1 + 256) >> 8);
  for (int i = 0; i < 256; ++i) {
    std::string d(32, '\0');
    d[0] = 'F';
    d[11] = 'C';
    d[16] = 1;
    many += d;
  }
  many += "\x0D\x1A";
  expect_damaged(many, "256 fields");

  std::string garbage(4096, '\0');
  std::uint32_t x = 12345;
  for (char& c : garbage) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  garbage[0] = 0x03;  // a plausible version byte does not make it a table
  expect_damaged(garbage, "garbage");
  expect_damaged(std::string(good.size(), '\0'), "zeros");
}

}  // namespace
}  // namespace tbx

namespace tbx {
namespace {

// A table saved by another program with 0 as its language byte holds CP437
// all the same: written by this engine, it says so again (0x01); read only,
// it is left as it was.
TEST(DbfLanguageByte, AZeroByteBecomesCodePage437WhenTheTableIsWritten) {
  testing::ScratchDir dir;
  const std::string table = dir.file("L.DBF");
  Database db;
  db.create_table(table, {{"NAME", 'C', 4, 0}});
  db.use(1, table);
  db.current().append({{"NAME", "ONE"}});
  db.close_all();
  std::string bytes = testing::slurp(table);
  bytes[29] = '\0';
  testing::spit(table, bytes);
  db.use(1, table);
  db.current().go_top();
  EXPECT_EQ(db.current().field("NAME"), "ONE ");
  db.close_all();
  EXPECT_EQ(testing::byte_at(testing::slurp(table), 29), 0x00);
  db.use(1, table);
  db.current().append({{"NAME", "TWO"}});
  db.close_all();
  EXPECT_EQ(testing::byte_at(testing::slurp(table), 29), 0x01);
}

}  // namespace
}  // namespace tbx
