// A catalogue on a disk that fills up: on a small file system of its own
// (tmpfs), so the writes fail as they do on a real full disk, short writes
// included. Every failure ends the program with a line that names the file
// and DOS error 39, at a line counted within the procedure; what is left
// on disk is whole, and the next start after space is freed has every record.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "browse/browse.h"
#include "catalog/catalog.h"
#include "core/catalogue.h"
#include "core/core.h"
#include "diskette/diskette.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "support/small_disk.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDiskBytes = 2 << 20;

// The failure's line on row 0 as NAME, N and the tail after ", ".
struct Message {
  std::string name;
  int line = -1;
  std::string tail;
};

Message message_of(const std::string& row) {
  Message m;
  if (!row.starts_with("Proc ")) return m;
  const auto name_end = row.find(" line ", 5);
  const auto comma = row.find(", ", name_end);
  if (name_end == std::string::npos || comma == std::string::npos) return m;
  m.name = row.substr(5, name_end - 5);
  m.line = std::stoi(row.substr(name_end + 6, comma - name_end - 6));
  m.tail = row.substr(comma + 2);
  m.tail.erase(m.tail.find_last_not_of(' ') + 1);
  return m;
}

// True when every table of the catalogue holds a whole number of records as
// its header counts them, and the 0x1A after the last.
void expect_whole_tables(const fs::path& dir) {
  for (const TableDef& table : catalogue_tables()) {
    const std::string bytes = read_file(dir / table.file);
    ASSERT_GE(bytes.size(), 32u) << table.file;
    const auto u16 = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    const std::size_t count = u16(4) | (u16(6) << 16);
    EXPECT_EQ(bytes.size(), u16(8) + count * u16(10) + 1) << table.file;
    EXPECT_EQ(bytes.back(), '\x1A') << table.file;
  }
}

// Archives of `entries` members each, written by Python's zipfile.
void write_archives(const fs::path& dir, int count, int entries) {
  fs::create_directories(dir);
  const std::string command =
      "/usr/bin/python3 -c 'import sys, zipfile\n"
      "for a in range(" + std::to_string(count) + "):\n"
      "    with zipfile.ZipFile(\"%s/A%03d.ZIP\" % (sys.argv[1], a), \"w\") as z:\n"
      "        for e in range(" + std::to_string(entries) + "):\n"
      "            z.writestr(\"M%03d.TXT\" % e, b\"x\")\n' " + dir.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
}

struct FullDisk : ::testing::Test {
  SmallDisk disk{kDiskBytes};
  ScratchDir floppy_dir;  // the diskette, on the ordinary disk

  // The program over the catalogue on the small disk, drive A: the diskette.
  std::unique_ptr<Harness> program() {
    auto t = std::make_unique<Harness>(disk.path());
    dos::DriveTable table = dos::default_drives();
    table[0] = {dos::DriveMapping::Kind::Folder, floppy_dir.path().string(), false, false};
    t->map_drives(table, 2);
    return t;
  }
};

TEST_F(FullDisk, AnUpdateThatFillsTheDiskNamesTheFileAndLeavesWholeTables) {
  REQUIRE_SMALL_DISK(disk);
  write_archives(floppy_dir.path(), 40, 60);
  auto t = program();
  t->start_catalogue();
  disk.fill();
  t->app.DSEL = 1;
  t->app.DDRV = "A:";
  t->app.DPTH = "\\";
  DSK_DAT(t->app);
  ASSERT_EQ(t->app.DNZF, 40);
  t->keys().type("7");
  t->keys().push(key::Enter);
  t->keys().push('x', 100);  // for the handler, after every message
  DiskScreenLoop loop;
  try {
    QVDUP(t->app, loop);
    FAIL() << "the update ended without filling the disk";
  } catch (const PlatformError& e) {
    handle_failure(t->app, e);
  }
  const Message m = message_of(t->row(0));
  EXPECT_TRUE(m.name == "QVDUP" || m.name == "QVDRZ") << t->row(0);
  EXPECT_GT(m.line, 1) << t->row(0);
  EXPECT_LT(m.line, 45) << t->row(0);
  bool named = false;
  for (const TableDef& table : catalogue_tables()) {
    named = named || m.tail == std::string("write error ") + table.file + " (39)";
    for (const IndexDef& index : table.indexes)
      named = named || m.tail == std::string("write error ") + index.file + " (39)";
  }
  EXPECT_TRUE(named) << t->row(0);
  t.reset();
  expect_whole_tables(disk.path());

  // With space again the catalogue opens with what the failed commit left,
  // and the diskette's update then stores every member.
  disk.free_space();
  auto again = program();
  again->start_catalogue();
  WorkArea& files = again->db.area("FILES");
  const auto stored = [&] {
    std::uint32_t n = 0;
    files.set_order(2);
    for (files.seek("  7"); !files.eof() && files.field("FDN0") == "  7"; files.skip(1)) ++n;
    return n;
  };
  EXPECT_EQ(stored(), files.reccount());
  again->app.DSEL = 1;
  again->app.DDRV = "A:";
  again->app.DPTH = "\\";
  DSK_DAT(again->app);
  again->keys().type("7");
  again->keys().push(key::Enter);
  DiskScreenLoop again_loop;
  QVDUP(again->app, again_loop);
  EXPECT_EQ(stored(), 40u * 60u);
}

TEST_F(FullDisk, ACommitThatDoesNotFitLeavesTheRecordsTheHeaderCounts) {
  REQUIRE_SMALL_DISK(disk);
  auto t = program();
  t->start_catalogue();
  disk.fill();
  WorkArea& files = t->db.area("FILES");
  std::uint32_t appended = 0;
  try {
    for (;;) {
      files.append_blank();
      files.replace({{"FZIP", "FULL"}, {"FDN0", "  1"}, {"FNAM", "F" + std::to_string(appended)}});
      ++appended;
      files.commit();
    }
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.info, "write error");
    EXPECT_EQ(e.dos_error, 39);
    ASSERT_EQ(e.operands.size(), 1u);
    bool named = e.operands[0] == "QVFIL.DBF";
    for (const IndexDef& index : table_def("FILES").indexes) named = named || e.operands[0] == index.file;
    EXPECT_TRUE(named) << e.operands[0];
  }
  // The process keeps what it could not write; the files hold whole records.
  EXPECT_EQ(files.reccount(), appended);
  expect_whole_tables(disk.path());
  disk.free_space();
  files.append_blank();
  files.replace("FNAM", "AFTER");
  t->db.close_all();
  expect_whole_tables(disk.path());
  auto again = program();
  again->start_catalogue();
  EXPECT_EQ(again->db.area("FILES").reccount(), appended + 1);
}

// The index files must be built at start-up and the disk has no room for
// them: the line names the first one and 39. Once there is room the next
// start builds them, and every record is there.
TEST_F(FullDisk, StartUpThatCannotWriteItsIndexesNamesTheFirstOne) {
  REQUIRE_SMALL_DISK(disk);
  std::uint32_t records = 0;
  {
    auto t = program();
    EXPECT_EQ(t->run(), -1);  // the first start writes the configuration
    for (int i = 0; i < 2000; ++i) t->add_file("ZIP" + std::to_string(i % 97), "  3", "F.TXT");
    records = t->db.area("FILES").reccount();
  }
  for (const char* index : {"QVFZX.NTX", "QVFDX.NTX", "QVZNX.NTX"}) fs::remove(disk.path() / index);
  disk.fill();
  {
    auto t = program();
    t->keys().push('x', 0);  // the key the handler waits for
    EXPECT_EQ(t->run(), 1);
    const Message m = message_of(t->row(0));
    EXPECT_EQ(m.name, "QVSET") << t->row(0);
    EXPECT_GT(m.line, 1) << t->row(0);
    EXPECT_LT(m.line, 40) << t->row(0);
    EXPECT_EQ(m.tail, "write error QVFZX.NTX (39)") << t->row(0);
  }
  disk.free_space();
  auto t = program();
  EXPECT_EQ(t->run(), -1);  // in the zip list
  EXPECT_EQ(t->db.area("FILES").reccount(), records);
  for (const TableDef& table : catalogue_tables()) {
    t->db.select(table.alias);
    for (const IndexDef& index : table.indexes)
      EXPECT_TRUE(t->db.index_is_current(index.file)) << index.file;
  }
  EXPECT_TRUE(t->db.area("FILES").seek("ZIP96"));
}

TEST_F(FullDisk, ConfigurationAndReindexOnAFullDiskNameTheirFiles) {
  REQUIRE_SMALL_DISK(disk);
  {
    auto t = program();
    t->start_catalogue();
    t->add_free_file();  // so that reindexing packs
    for (int i = 0; i < 300; ++i) t->add_file("Z" + std::to_string(i), "  1", "F.TXT");
  }
  disk.fill();
  struct Case {
    const char* name;
    std::function<void(Harness&)> run;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"QVCFG",
       [](Harness& t) {
         t.keys().push(key::Esc);
         QVCFG(t.app);
       },
       "write error TAMBRIX.CFG (39)"},
      {"QVZRE",
       [](Harness& t) {
         t.keys().push('Y');
         ZipListLoop loop;
         QVZRE(t.app, loop);
       },
       "write error QVFIL.DBF (39)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = program();
    t->start_catalogue();
    try {
      c.run(*t);
      ADD_FAILURE() << "no failure";
      continue;
    } catch (const PlatformError& e) {
      t->keys().push('x');  // for the handler
      handle_failure(t->app, e);
    }
    const Message m = message_of(t->row(0));
    EXPECT_EQ(m.name, c.name) << t->row(0);
    EXPECT_GT(m.line, 1) << t->row(0);
    EXPECT_LT(m.line, 40) << t->row(0);
    EXPECT_EQ(m.tail, c.tail) << t->row(0);
  }
  expect_whole_tables(disk.path());
}

}  // namespace
}  // namespace tbx::test
