// Readers of tables that another database writes and commits meanwhile
// (platform/reader_log.h): they see the tables as of the commit they began
// with, through every record and every order, wait out a commit being
// written while they open the tables, write nothing, and never hold the
// writer up beyond that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/overlay_files.h"
#include "platform/reader_log.h"
#include "storage/table.h"
#include "test_table_fixture.h"

namespace tbx {
namespace {

using testing::slurp;
using testing::walk_forward;
using Recnos = std::vector<std::uint32_t>;

// A reader of the tables in `dir`: its own view of the files, its snapshot.
struct Reader {
  explicit Reader(const testing::ScratchDir& dir) : log(ReaderLog::for_reader(dir.file(kReadersFile))) {
    view.settle_with(log.get());
    db.read_only_view();
  }
  void open(const testing::ScratchDir& dir) {
    log->begin_reading();
    db.use(1, dir.file("T.DBF"), "T", {dir.file("T.NTX")});
    log->opened();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    WorkArea& t = db.current();
    for (t.go_top(); !t.eof(); t.skip(1)) out.push_back(t.field("NAME"));
    return out;
  }
  std::unique_ptr<ReaderLog> log;
  OverlayFileSystem view{host_file_system()};
  Database db{view};
};

struct Writer {
  explicit Writer(const testing::ScratchDir& dir) {
    db.serve_readers(dir.file(kReadersFile));
    db.create_table(dir.file("T.DBF"), {{"NAME", 'C', 6, 0}});
    db.use(1, dir.file("T.DBF"), "T");
    for (const char* name : {"DELTA", "ALPHA", "CHARLY", "BRAVO"}) db.current().append({{"NAME", name}});
    db.create_index(dir.file("T.NTX"), "NAME");
    db.use(1, dir.file("T.DBF"), "T", {dir.file("T.NTX")});
  }
  WorkArea& t() { return db.current(); }
  Database db;
};

TEST(Readers, SeeTheCommitTheyBeganWithWhileTheWriterCommitsMore) {
  testing::ScratchDir dir;
  Writer writer(dir);
  Reader early(dir);
  early.open(dir);
  const std::vector<std::string> before = {"ALPHA ", "BRAVO ", "CHARLY", "DELTA "};
  ASSERT_EQ(early.names(), before);

  // Records rewritten in place, one appended, the index written again: two
  // commits, then a third that folds the index into a whole new file.
  writer.t().go_to(2);
  writer.t().replace("NAME", "ZULU");
  writer.t().append({{"NAME", "ECHO"}});
  writer.t().commit();
  writer.t().go_to(1);
  writer.t().replace("NAME", "AAA");
  writer.t().commit();
  for (int i = 0; i < 3000; ++i) {
    writer.t().go_to(3);
    writer.t().replace("NAME", i % 2 ? "CHARLY" : "CHAR");
  }
  writer.t().commit();

  // The early reader: its snapshot, by record and in order.
  EXPECT_EQ(early.names(), before);
  EXPECT_EQ(early.db.current().reccount(), 4u);
  early.db.current().go_to(2);
  EXPECT_EQ(early.db.current().field("NAME"), "ALPHA ");
  EXPECT_TRUE(early.db.current().seek("DELTA"));
  EXPECT_EQ(early.db.current().recno(), 1u);
  std::uint32_t scanned = 0;
  early.db.current().scan([&](const RecordView& r) {
    EXPECT_EQ(std::string(r.field(0)), r.recno() == 1 ? "DELTA " : r.recno() == 2 ? "ALPHA " : r.recno() == 3 ? "CHARLY" : "BRAVO ");
    return ++scanned > 0;
  });
  EXPECT_EQ(scanned, 4u);

  // A reader that begins now sees the last commit.
  Reader late(dir);
  late.open(dir);
  EXPECT_EQ(late.names(), (std::vector<std::string>{"AAA   ", "BRAVO ", "CHARLY", "ECHO  ", "ZULU  "}));
}

// What a reader does on its own (an index built because it was stale, the
// scratch table emptied, records changed) stays in its memory: the files
// are as the writer left them.
TEST(Readers, WriteNothingToTheFiles) {
  testing::ScratchDir dir;
  {
    Writer writer(dir);
    writer.db.close_all();
  }
  std::filesystem::remove(dir.file("T.NTX"));  // a missing index
  const std::string table = slurp(dir.file("T.DBF"));
  const auto files_before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
  {
    Reader reader(dir);
    reader.log->begin_reading();
    reader.db.use_indexed(1, dir.file("T.DBF"), "T", {{dir.file("T.NTX"), "NAME"}});
    reader.log->opened();
    EXPECT_EQ(reader.names(), (std::vector<std::string>{"ALPHA ", "BRAVO ", "CHARLY", "DELTA "}));
    reader.db.current().go_to(1);
    reader.db.current().replace("NAME", "ZZZ");
    reader.db.current().append({{"NAME", "NEW"}});
    reader.db.commit_all();
    EXPECT_EQ(reader.db.current().reccount(), 5u);
    reader.db.close_all();
  }
  EXPECT_EQ(slurp(dir.file("T.DBF")), table);
  EXPECT_FALSE(std::filesystem::exists(dir.file("T.NTX")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), files_before);
}

// A reader that opens the tables while a commit is being written waits for
// its end and sees it whole; the writer, for its part, is not held up by a
// reader that is reading.
TEST(Readers, WaitOutACommitBeingWrittenAndHoldNoWriterUp) {
  testing::ScratchDir dir;
  Writer writer(dir);
  Reader reading(dir);
  reading.open(dir);

  auto gate = ReaderLog::for_writer(dir.file(kReadersFile));  // another writer's hold on the gate
  ASSERT_TRUE(gate->begin_commit());  // a reader is reading
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    Reader r(dir);
    r.open(dir);
    opened = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(opened);  // it waits while the commit is written
  gate->end_commit();
  opener.join();
  EXPECT_TRUE(opened);

  // The reader still reading holds nothing the writer waits for.
  const auto start = std::chrono::steady_clock::now();
  writer.t().go_to(1);
  writer.t().replace("NAME", "ONE");
  writer.t().commit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(reading.names(), (std::vector<std::string>{"ALPHA ", "BRAVO ", "CHARLY", "DELTA "}));
}

// A reader reads a table and its index where they lie in the host's page
// cache. When another program cuts the files short under it, what the files
// no longer hold is a read error of the table, and an index is built again
// from its table: the reader never ends on a signal.
struct CutTable {
  explicit CutTable(const testing::ScratchDir& dir) {
    Database db;
    db.serve_readers(dir.file(kReadersFile));
    db.create_table(dir.file("T.DBF"), {{"NAME", 'C', 6, 0}});
    db.use(1, dir.file("T.DBF"), "T");
    char name[8];
    for (int i = 1; i <= kRecords; ++i) {
      std::snprintf(name, sizeof name, "N%04d", i);
      db.current().append({{"NAME", name}});
    }
    db.current().commit();
    db.create_index(dir.file("T.NTX"), "NAME");
    db.close_all();
  }
  static constexpr int kRecords = 3000;  // 21 KB of records, eight leaves of entries
};

TEST(Readers, ATableCutShortUnderThemIsAReadError) {
  testing::ScratchDir dir;
  CutTable made(dir);
  Reader reader(dir);
  reader.open(dir);
  WorkArea& t = reader.db.current();
  t.go_to(1);
  ASSERT_EQ(t.field("NAME"), "N0001 ");
  // The first page is left: record 2000 lies three pages further.
  std::filesystem::resize_file(dir.file("T.DBF"), 4096);
  const PlatformError e = testing::expect_platform_error([&] {
    t.go_to(2000);
    (void)t.field("NAME");
  });
  EXPECT_EQ(e.info, "read error");
}

TEST(Readers, AnIndexCutShortUnderThemIsBuiltAgainFromItsTable) {
  testing::ScratchDir dir;
  CutTable made(dir);
  Reader reader(dir);
  reader.open(dir);
  WorkArea& t = reader.db.current();
  // Every page read (and checked) once before the cut: the fence by a seek,
  // the leaves by a walk.
  ASSERT_TRUE(t.seek("N0002"));
  ASSERT_EQ(testing::walk_forward(t).size(), std::size_t{CutTable::kRecords});
  // The header and the first leaf are left: the leaves after it are gone.
  std::filesystem::resize_file(dir.file("T.NTX"), 2 * 4096);
  ASSERT_TRUE(t.seek("N2999"));
  EXPECT_EQ(t.recno(), 2999u);
  t.skip(1);
  EXPECT_EQ(t.field("NAME"), "N3000 ");
}

}  // namespace
}  // namespace tbx
