// Index files on disk: what they hold, when they count as current, and what
// happens to stale, half-written and damaged ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "storage/table.h"
#include "test_table_fixture.h"

namespace tbx {
namespace {

using testing::byte_at;
using testing::expect_platform_error;
using testing::slurp;
using testing::spit;
using testing::u32_at;
using testing::walk_backward;
using testing::walk_forward;
using Recnos = std::vector<std::uint32_t>;

// The fixed part of the file before the expression, the state byte, a page
// of entries and its header, and a change block's header (index_file.h).
constexpr std::size_t kFixed = 96;
constexpr std::size_t kState = 8;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kPageHeader = 8;
constexpr std::size_t kBlockHeader = 16;

std::uint64_t u64_at(const std::string& bytes, std::size_t i) {
  return u32_at(bytes, i) | (std::uint64_t{u32_at(bytes, i + 4)} << 32);
}

// Records: 1 CAB 02, 2 ABE 01, 3 CAB 01, 4 BOX 03; NAME+DISK: 2 4 3 1.
class IndexFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    db.create_table(table, {{"NAME", 'C', 3, 0}, {"DISK", 'C', 2, 0}});
    db.use(1, table, "T");
    for (auto [name, disk] : {std::pair{"CAB", "02"}, {"ABE", "01"}, {"CAB", "01"}, {"BOX", "03"}}) {
      db.current().append_blank();
      db.current().replace("NAME", name);
      db.current().replace("DISK", disk);
    }
    db.create_index(index, "NAME+DISK");
  }

  void reopen() { db.use(1, table, "T", {index}); }
  WorkArea& t() { return db.current(); }

  testing::ScratchDir dir;
  std::string table = dir.file("T.DBF");
  std::string index = dir.file("T.NTX");
  Database db;
};

TEST_F(IndexFiles, LayoutOfAFreshIndex) {
  EXPECT_TRUE(db.index_is_current(index));
  const std::string bytes = slurp(index);
  const std::string expression = "NAME+DISK";
  // The header in the first page, the four entries in the second.
  ASSERT_EQ(bytes.size(), 2 * kPage);
  EXPECT_EQ(bytes.substr(0, 8), "TBXINDX3");
  EXPECT_EQ(byte_at(bytes, kState), 0x00);                   // clean
  EXPECT_EQ(u64_at(bytes, 24), std::filesystem::file_size(table));
  EXPECT_EQ(u32_at(bytes, 48), 4u);                          // table records
  EXPECT_EQ(u32_at(bytes, 52), 4u);                          // entries
  EXPECT_EQ(u64_at(bytes, 56), bytes.size());                // content length
  EXPECT_EQ(byte_at(bytes, 74), 5);                          // key width
  EXPECT_EQ(byte_at(bytes, 76), expression.size());
  EXPECT_EQ(u32_at(bytes, 80), 4u);                          // base entries
  EXPECT_EQ(u32_at(bytes, 84), kPage);                       // page size
  EXPECT_EQ(u64_at(bytes, 88), 2 * kPage);                   // base end
  EXPECT_EQ(bytes.substr(kFixed, expression.size()), expression);
  EXPECT_EQ(bytes.find_first_not_of('\0', kFixed + expression.size()), kPage);
  EXPECT_EQ(u32_at(bytes, kPage), 4u);      // entries in the page
  EXPECT_EQ(u32_at(bytes, kPage + 4), 0u);  // its number
  const std::size_t entries = kPage + kPageHeader;
  EXPECT_EQ(bytes.substr(entries, 9), std::string("ABE01\0\0\0\x02", 9));
  EXPECT_EQ(bytes.substr(entries + 27, 9), std::string("CAB02\0\0\0\x01", 9));
  EXPECT_EQ(bytes.find_first_not_of('\0', entries + 36), 2 * kPage - 8);  // its checksum
}

// Thousands of entries in many pages: a seek reads a few of them, and every
// key is found where the order puts it, forward and back.
TEST(IndexPages, ASeekReadsAFewPagesOfAManyPageIndex) {
  testing::ScratchDir dir;
  const std::string table = dir.file("P.DBF"), index = dir.file("P.NTX");
  constexpr int kRecords = 20000;
  {
    Database db;
    db.create_table(table, {{"NAME", 'C', 8, 0}});
    db.use(1, table, "P");
    for (int i = 0; i < kRecords; ++i) {
      char name[9];
      std::snprintf(name, sizeof name, "N%07d", (i * 7919) % kRecords);  // not in record order
      db.current().append({{"NAME", name}});
    }
    db.create_index(index, "NAME");
  }
  struct CountedReads : FileSystem {
    std::uint64_t bytes = 0;
    struct Counted : File {
      Counted(std::unique_ptr<File> f, std::uint64_t& b) : inner(std::move(f)), bytes(b) {}
      std::size_t read_at(std::uint64_t at, std::span<std::uint8_t> d) override {
        const std::size_t n = inner->read_at(at, d);
        bytes += n;
        return n;
      }
      void write_at(std::uint64_t at, std::span<const std::uint8_t> d) override { inner->write_at(at, d); }
      std::uint64_t size() override { return inner->size(); }
      void truncate(std::uint64_t n) override { inner->truncate(n); }
      void sync() override { inner->sync(); }
      std::unique_ptr<File> inner;
      std::uint64_t& bytes;
    };
    std::unique_ptr<File> open(const std::string& p, OpenMode m) override {
      auto f = host_file_system().open(p, m);
      if (p.ends_with(".NTX")) return std::make_unique<Counted>(std::move(f), bytes);
      return f;
    }
    bool exists(const std::string& p) override { return host_file_system().exists(p); }
    bool remove(const std::string& p) override { return host_file_system().remove(p); }
    void replace(const std::string& a, const std::string& b) override { host_file_system().replace(a, b); }
    std::optional<FileStamp> stamp(const std::string& p) override { return host_file_system().stamp(p); }
  } counted;
  Database db(counted);
  db.use(1, table, "P", {index});
  WorkArea& p = db.current();
  counted.bytes = 0;
  ASSERT_TRUE(p.seek("N0012345"));
  EXPECT_EQ(p.field("NAME"), "N0012345");
  // 20,000 entries of 12 bytes fill 59 pages, and one page of fences above
  // them: a seek reads that page and one leaf.
  EXPECT_LE(counted.bytes, 2 * kPage);
  EXPECT_GT(std::filesystem::file_size(index), 50 * kPage);
  // Every page in order, both ways.
  std::string previous;
  std::uint32_t seen = 0;
  for (p.go_top(); !p.eof(); p.skip(1), ++seen) {
    ASSERT_LT(previous, p.field("NAME"));
    previous = p.field("NAME");
  }
  EXPECT_EQ(seen, static_cast<std::uint32_t>(kRecords));
  EXPECT_EQ(walk_backward(p).size(), static_cast<std::size_t>(kRecords));
  // Long jumps go by rank and land where steps would.
  p.go_top();
  p.skip(12345);
  EXPECT_EQ(p.field("NAME"), "N0012345");
  p.skip(-12000);
  EXPECT_EQ(p.field("NAME"), "N0000345");
}

// A name folded to upper case orders and seeks names in any case as one, and
// follows a changed name; what the file keeps is the folded key.
TEST_F(IndexFiles, UpperCaseKeyPartsFoldNamesForOrderAndSeek) {
  t().go_to(3);
  t().replace("NAME", "cab");
  t().append_blank();
  t().replace("NAME", "\x82TE");  // "éTE" folds to "ÉTE", after every ASCII name
  t().replace("DISK", "04");
  const std::string folded = dir.file("U.NTX");
  db.create_index(folded, "UPPER(NAME)+DISK");
  db.use(1, table, "T", {folded});
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1, 5}));
  EXPECT_TRUE(t().seek("CAB"));
  EXPECT_EQ(t().recno(), 3u);
  EXPECT_EQ(t().field("NAME"), "cab");
  EXPECT_TRUE(t().seek("\x90"));
  EXPECT_EQ(t().recno(), 5u);

  t().go_to(2);
  t().replace("NAME", "zed");
  EXPECT_EQ(walk_forward(t()), (Recnos{4, 3, 1, 2, 5}));
  db.close_all();
  db.use(1, table, "T");
  EXPECT_TRUE(db.index_is_current(folded));
  const std::string bytes = slurp(folded);
  const std::string expression = "UPPER(NAME)+DISK";
  EXPECT_EQ(bytes.substr(kFixed, expression.size()), expression);
  // The move of record 2 went to the end as a change block, folded.
  EXPECT_EQ(bytes.substr(bytes.size() - 10), std::string("\1ZED01\0\0\0\2", 10));
}

TEST_F(IndexFiles, KeyExpressionErrors) {
  PlatformError unknown = expect_platform_error([&] { db.create_index(dir.file("X.NTX"), "NAME+SIZE"); });
  EXPECT_EQ(unknown.kind, ErrorKind::Undef);
  EXPECT_EQ(unknown.operands, std::vector<std::string>{"T->SIZE"});
  for (const char* bad : {"", "NAME++DISK", "NAME+", "NAME DISK", "UPPER(NAME", "UPPER()",
                          "LOWER(NAME)", "UPPER(UPPER(NAME))"}) {
    EXPECT_EQ(expect_platform_error([&] { db.create_index(dir.file("X.NTX"), bad); }).kind,
              ErrorKind::Expr)
        << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("X.NTX")));
  EXPECT_EQ(expect_platform_error([&] { db.use(1, table, "T", {dir.file("NONE.NTX")}); }).dos_error, 2);
}

TEST_F(IndexFiles, AnIndexOfAnotherTableIsRefused) {
  db.create_table(dir.file("O.DBF"), {{"OTHER", 'C', 5, 0}});
  db.use(2, dir.file("O.DBF"));
  db.create_index(dir.file("O.NTX"), "OTHER");
  PlatformError e = expect_platform_error([&] { db.use(1, table, "T", {dir.file("O.NTX")}); });
  EXPECT_EQ(e.kind, ErrorKind::Db);
  EXPECT_EQ(e.operands, std::vector<std::string>{dir.file("O.NTX")});
  db.use(1, table, "T");
  EXPECT_FALSE(db.index_is_current(dir.file("O.NTX")));
}

TEST_F(IndexFiles, CommittedChangesKeepTheIndexCurrent) {
  reopen();
  EXPECT_TRUE(db.index_is_current(index));
  const std::size_t before = slurp(index).size();
  t().go_to(4);
  t().replace("NAME", "AAA");
  // Nothing reaches either file before the commit: they still agree.
  EXPECT_EQ(slurp(index).size(), before);
  EXPECT_EQ(byte_at(slurp(index), kState), 0x00);
  EXPECT_TRUE(db.index_is_current(index));
  t().commit();
  // The move of record 4 went to the end as one block: out, and in again.
  const std::string bytes = slurp(index);
  EXPECT_EQ(byte_at(bytes, kState), 0x00);
  ASSERT_EQ(bytes.size(), before + kBlockHeader + 2 * (1 + 5 + 4));
  EXPECT_EQ(u32_at(bytes, before), 2u);
  EXPECT_EQ(bytes.substr(before + kBlockHeader, 10), std::string("\0BOX03\0\0\0\x04", 10));
  EXPECT_EQ(bytes.substr(before + kBlockHeader + 10, 10), std::string("\1AAA03\0\0\0\x04", 10));
  EXPECT_EQ(u64_at(bytes, 56), bytes.size());
  EXPECT_TRUE(db.index_is_current(index));
  db.close_all();
  db.use(1, table);
  EXPECT_TRUE(db.index_is_current(index));
  reopen();
  EXPECT_EQ(walk_forward(t()), (Recnos{4, 2, 3, 1}));
}

TEST_F(IndexFiles, AnIndexFileReplacedBetweenTwoCommitsGetsTheSecondChange) {
  reopen();
  t().go_to(4);
  t().replace("NAME", "AAA");
  t().commit();  // a change block: the file stays open for the next one
  // Another file of the same bytes takes the index's name (a restore).
  std::filesystem::copy_file(index, index + ".copy");
  std::filesystem::rename(index + ".copy", index);
  t().go_to(1);
  t().replace("NAME", "ZZZ");
  t().commit();
  EXPECT_TRUE(db.index_is_current(index));
  db.close_all();
  reopen();
  EXPECT_TRUE(db.index_is_current(index));
  EXPECT_EQ(walk_forward(t()), (Recnos{4, 2, 3, 1}));
  EXPECT_TRUE(t().seek("ZZZ"));
  EXPECT_EQ(t().recno(), 1u);
}

// Records every write of the table engine, in order.
class LoggingFileSystem : public FileSystem {
 public:
  struct LoggingFile : File {
    LoggingFile(std::unique_ptr<File> f, std::string p, std::vector<std::string>& l)
        : inner(std::move(f)), path(std::move(p)), log(l) {}
    std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
      return inner->read_at(offset, data);
    }
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
      log.push_back("write " + name() + " " + std::to_string(offset));
      inner->write_at(offset, data);
    }
    std::uint64_t size() override { return inner->size(); }
    void truncate(std::uint64_t n) override {
      log.push_back("truncate " + name());
      inner->truncate(n);
    }
    void sync() override {
      log.push_back("sync " + name());
      inner->sync();
    }
    std::string name() const { return std::filesystem::path(path).filename().string(); }
    std::unique_ptr<File> inner;
    std::string path;
    std::vector<std::string>& log;
  };

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
    return std::make_unique<LoggingFile>(host_file_system().open(path, mode), path, log);
  }
  bool exists(const std::string& path) override { return host_file_system().exists(path); }
  bool remove(const std::string& path) override { return host_file_system().remove(path); }
  void replace(const std::string& from, const std::string& to) override {
    log.push_back("replace " + std::filesystem::path(to).filename().string());
    host_file_system().replace(from, to);
  }
  std::optional<FileStamp> stamp(const std::string& path) override {
    return host_file_system().stamp(path);
  }

  std::vector<std::string> log;
};

// The table and its index opened through a LoggingFileSystem.
struct Logged {
  Logged(const std::string& table, const std::string& index) { db.use(1, table, "T", {index}); }
  LoggingFileSystem fs;
  Database db{fs};
};

// Changes stay in memory; the commit flags the index dirty, writes the
// table (each run of changed records in one write, the records appended in
// one, the header once), makes the table durable, and then writes the index,
// which needs no flush of its own: its flag and the table's stamp tell a
// start after a crash that it must be built again.
TEST_F(IndexFiles, TheCommitFlagsTheIndexWritesAndSyncsTheTableThenWritesTheIndex) {
  db.close_all();
  Logged logged(table, index);
  LoggingFileSystem& fs = logged.fs;
  WorkArea& a = logged.db.current();
  a.go_to(2);
  a.replace("NAME", "ZZZ");
  a.append_blank();
  a.go_to(1);
  a.delete_record();
  EXPECT_TRUE(fs.log.empty());
  const std::uint64_t index_size = std::filesystem::file_size(index);
  a.commit();
  const std::size_t record1 = 32 + 64 + 1, record5 = record1 + 4 * 6;
  const std::vector<std::string> commit = {"write T.NTX 8",
                                           "write T.DBF " + std::to_string(record1),
                                           "write T.DBF " + std::to_string(record5),
                                           "write T.DBF 1",
                                           "sync T.DBF",
                                           "write T.NTX " + std::to_string(index_size),
                                           "write T.NTX 0"};
  EXPECT_EQ(fs.log, commit);
  // A commit with nothing to write writes nothing.
  fs.log.clear();
  a.commit();
  EXPECT_TRUE(fs.log.empty());
}

// A scratch table filled and emptied again before a commit (the list of an
// archive's members during an update) leaves nothing to write.
TEST(ScratchTable, FilledAndEmptiedBeforeTheCommitWritesNothing) {
  testing::ScratchDir dir;
  const std::string table = dir.file("S.DBF");
  {
    Database db;
    db.create_table(table, {{"NAME", 'C', 4, 0}});
  }
  LoggingFileSystem fs;
  Database db(fs);
  db.use(1, table, "S");
  for (int i = 0; i < 3; ++i) db.current().append({{"NAME", "X"}});
  db.current().zap();
  db.commit_all();
  EXPECT_TRUE(fs.log.empty()) << ::testing::PrintToString(fs.log);
}

TEST_F(IndexFiles, SeveralFieldsReplacedTogetherAreOneWriteOfTheRecord) {
  db.close_all();
  Logged logged(table, index);
  LoggingFileSystem& fs = logged.fs;
  WorkArea& a = logged.db.current();
  a.go_to(2);
  a.replace({{"NAME", "ZZZ"}, {"DISK", "09"}});
  EXPECT_EQ(a.field("NAME"), "ZZZ");
  EXPECT_EQ(a.field("DISK"), "09");
  a.commit();
  const std::size_t record2 = 32 + 64 + 1 + 6;
  const auto table_writes = [&] {
    std::vector<std::string> out;
    for (const std::string& line : fs.log)
      if (line.starts_with("write T.DBF")) out.push_back(line);
    return out;
  };
  EXPECT_EQ(table_writes(), (std::vector<std::string>{"write T.DBF " + std::to_string(record2),
                                                      "write T.DBF 1"}));
  // Values that are there already change nothing, and the commit writes nothing.
  fs.log.clear();
  a.replace({{"DISK", "09"}, {"NAME", "ZZZ"}});
  a.commit();
  EXPECT_TRUE(fs.log.empty());
  logged.db.close_all();
  reopen();
  EXPECT_EQ(walk_forward(t()), (Recnos{4, 3, 1, 2}));
}

// Records appended with their values are one write of them all, with the
// 0x1A after them; the header's count follows once.
TEST_F(IndexFiles, RecordsAppendedWithTheirValuesAreOneWriteOfThemAll) {
  db.close_all();
  Logged logged(table, index);
  LoggingFileSystem& fs = logged.fs;
  WorkArea& a = logged.db.current();
  a.append_blank();
  a.append({{"DISK", "05"}, {"NAME", "AAA"}});
  EXPECT_EQ(a.recno(), 6u);
  EXPECT_EQ(a.field("NAME"), "AAA");
  EXPECT_EQ(a.field("DISK"), "05");
  a.commit();
  const std::size_t record5 = 32 + 64 + 1 + 4 * 6;
  std::vector<std::string> table_writes;
  for (const std::string& line : fs.log)
    if (line.starts_with("write T.DBF")) table_writes.push_back(line);
  EXPECT_EQ(table_writes, (std::vector<std::string>{"write T.DBF " + std::to_string(record5),
                                                    "write T.DBF 1"}));
  EXPECT_EQ(slurp(table).size(), record5 + 2 * 6 + 1);
  EXPECT_EQ(u32_at(slurp(table), 4), 6u);
  logged.db.close_all();
  reopen();
  EXPECT_EQ(walk_forward(t()), (Recnos{5, 6, 2, 4, 3, 1}));  // the blank one first
}

// Commits append blocks of changes that the next opening replays; once they
// would outgrow their share of the file, it is written whole again.
TEST_F(IndexFiles, ChangeBlocksAreReplayedAndFoldedIntoAWholeFileInTime) {
  reopen();
  const std::size_t whole = slurp(index).size();
  std::size_t size = whole;
  for (const char* name : {"ZED", "AAA", "MID"}) {
    t().go_to(1);
    t().replace("NAME", name);
    t().commit();
    const std::string bytes = slurp(index);
    EXPECT_EQ(bytes.size(), size + kBlockHeader + 2 * 10) << name;
    size = bytes.size();
    EXPECT_TRUE(db.index_is_current(index)) << name;
  }
  db.close_all();
  reopen();
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1}));  // MID sorts after CAB
  // Thousands of changes: more than the blocks may hold.
  for (int i = 0; i < 4000; ++i) {
    t().go_to(static_cast<std::uint32_t>(1 + i % 4));
    t().replace("DISK", std::to_string(10 + i % 90));
  }
  t().commit();
  EXPECT_EQ(slurp(index).size(), whole);
  db.close_all();
  reopen();
  EXPECT_TRUE(db.index_is_current(index));
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1}));
}

// Many small commits, each in a run of its own, as a run of the program
// per diskette makes them: the blocks of earlier runs count towards the
// file's share as the blocks of this one do, so the file is written whole
// again in time instead of growing with every run.
TEST(IndexFolding, ChangesOfManyRunsAreFoldedAsThoseOfOneRun) {
  testing::ScratchDir dir;
  constexpr std::uint32_t kRecords = 1000;
  constexpr int kRuns = 40;
  const auto name_of = [](std::uint32_t recno, int run) {
    char text[16];
    std::snprintf(text, sizeof text, "N%03d%04u", run, recno);
    return std::string(text);
  };
  // The same table twice: changed run by run in one session, and in a
  // session of its own per run.
  std::vector<std::string> tables, indexes;
  for (const char* name : {"ONE", "MANY"}) {
    tables.push_back(dir.file(std::string(name) + ".DBF"));
    indexes.push_back(dir.file(std::string(name) + ".NTX"));
    Database db;
    db.create_table(tables.back(), {{"NAME", 'C', 8, 0}});
    db.use(1, tables.back(), "T");
    for (std::uint32_t r = 1; r <= kRecords; ++r) db.current().append({{"NAME", name_of(r, 999)}});
    db.create_index(indexes.back(), "NAME");
    db.close_all();
  }
  const std::uintmax_t whole = std::filesystem::file_size(indexes[0]);
  // A run renames every record: its changes are many and all distinct.
  const auto run_changes = [&](WorkArea& area, int run) {
    for (std::uint32_t r = 1; r <= kRecords; ++r) {
      area.go_to(r);
      area.replace("NAME", name_of(kRecords + 1 - r, run));
    }
    area.commit();
  };
  Database one;
  one.use(1, tables[0], "T", {indexes[0]});
  std::uintmax_t largest = 0, first_block = 0, size = 0;
  for (int run = 0; run < kRuns; ++run) {
    run_changes(one.current(), run);
    largest = std::max<std::uintmax_t>(largest, std::filesystem::file_size(indexes[0]));
    Database many;
    many.use(1, tables[1], "T", {indexes[1]});
    run_changes(many.current(), run);
    many.close_all();
    size = std::filesystem::file_size(indexes[1]);
    if (run == 0) first_block = size - whole;
    ASSERT_LE(size, largest) << "after run " << run;
  }
  one.close_all();
  ASSERT_GT(first_block, 0u);
  EXPECT_LT(size, whole + kRuns / 4 * first_block);
  // What a fresh open sees: the names of the last run, in order, current.
  Database db;
  db.use(1, tables[1], "T");
  EXPECT_TRUE(db.index_is_current(indexes[1]));
  db.use(1, tables[1], "T", {indexes[1]});
  Recnos expected(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) expected[i] = kRecords - i;
  EXPECT_EQ(walk_forward(db.current()), expected);
}

TEST_F(IndexFiles, ADamagedChangeBlockMakesTheIndexStale) {
  reopen();
  t().go_to(1);
  t().replace("NAME", "ZED");
  db.close_all();
  const std::string good = slurp(index);
  const std::size_t block = good.size() - kBlockHeader - 2 * 10;
  const auto poked = [&](std::size_t at, char with) {
    std::string b = good;
    b[at] = with;
    return b;
  };
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"change count", poked(block, 3)},
           {"checksum", poked(block + 9, 0x55)},
           {"a key in it", poked(block + kBlockHeader + 2, 'Q')},
           {"an erase turned insert", poked(block + kBlockHeader, 1)},
           {"cut short", good.substr(0, good.size() - 3)}}) {
    spit(index, bytes);
    db.use(1, table, "T");
    EXPECT_FALSE(db.index_is_current(index)) << what;
    reopen();
    EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1})) << what;
    db.close_all();
  }
}

// Killed before its commit, a process leaves both files as the last commit
// left them; killed inside the commit after the table was made durable, an
// index that is not current, which the next opening builds again.
TEST_F(IndexFiles, AKillBeforeOrInsideTheCommitLeavesFilesThatAgreeOrAStaleIndex) {
  db.close_all();
  const auto killed = [&](long writes_of_the_commit) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Changes, then the end of the process without any cleanup.
      FaultyFileSystem faulty(host_file_system());
      Database doomed(faulty);
      doomed.use(1, table, "T", {index});
      doomed.current().go_to(4);
      doomed.current().replace("NAME", "AAA");
      doomed.current().append_blank();
      doomed.current().replace("NAME", "ZZZ");
      if (writes_of_the_commit < 0) ::_exit(0);
      faulty.exit_after(writes_of_the_commit, 0);
      doomed.current().commit();
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  };

  killed(-1);
  db.use(1, table, "T");
  EXPECT_EQ(t().reccount(), 4u);
  EXPECT_TRUE(db.index_is_current(index));
  reopen();
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1}));
  db.close_all();

  // The flag, record 4, record 5 with the 0x1A, the header, the sync: then
  // the end, before the index's block.
  killed(5);
  db.use(1, table, "T");
  EXPECT_EQ(t().reccount(), 5u);
  EXPECT_FALSE(db.index_is_current(index));
  reopen();  // rebuilt from the table as it is
  EXPECT_EQ(walk_forward(t()), (Recnos{4, 2, 3, 1, 5}));
  t().commit();
  EXPECT_TRUE(db.index_is_current(index));
}

// Changes that other programs might make to the table after the index was
// written; each must make the index stale, and opening it must rebuild it.
TEST_F(IndexFiles, ChangesBehindTheEnginesBackMakeTheIndexStale) {
  const std::size_t record1 = 32 + 64 + 1;
  struct Case {
    const char* what;
    std::function<void()> change;
    Recnos order;
    bool same_tick = false;  // the index is written in the tick of the table's last change
  };
  // File systems with coarse times (FAT: two seconds) give the table's last
  // change and the index written after it the same time: here the table's
  // time is set ahead, which the index's own time then does not pass.
  const struct timespec ahead = {::time(nullptr) + 60, 0};
  const struct timespec ahead_times[2] = {ahead, ahead};
  const std::vector<Case> cases = {
      {"a field rewritten in place at once",
       [&] {
         std::string b = slurp(table);
         b.replace(record1 + 1, 3, "AAA");
         spit(table, b);
       },
       {1, 2, 4, 3}},
      {"a field rewritten within the same clock tick",
       [&] {
         // A change that leaves size, time and inode as they were.
         std::string b = slurp(table);
         b.replace(record1 + 1, 3, "AAA");
         spit(table, b);
         ASSERT_EQ(::utimensat(AT_FDCWD, table.c_str(), ahead_times, 0), 0);
       },
       {1, 2, 4, 3},
       true},
      {"a record added",
       [&] {
         std::string b = slurp(table);
         b.insert(b.size() - 1, " AAA09");
         b[4] = 5;
         spit(table, b);
       },
       {5, 2, 4, 3, 1}},
      {"only the modification time",
       [&] {
         struct utimbuf times {1000000000, 1000000000};
         ASSERT_EQ(::utime(table.c_str(), &times), 0);
       },
       {2, 4, 3, 1}},
      {"the same bytes in a new file",
       [&] {
         // The old file stays until the new one exists, so its inode
         // number cannot be handed out again.
         const std::string b = slurp(table);
         std::filesystem::rename(table, table + ".old");
         spit(table, b);
         std::filesystem::remove(table + ".old");
       },
       {2, 4, 3, 1}},
  };
  db.close_all();
  const std::string table_bytes = slurp(table), index_bytes = slurp(index);
  for (const Case& c : cases) {
    spit(table, table_bytes);
    if (c.same_tick) {
      ASSERT_EQ(::utimensat(AT_FDCWD, table.c_str(), ahead_times, 0), 0);
    }
    db.use(1, table, "T");
    db.create_index(index, "NAME+DISK");
    ASSERT_TRUE(db.index_is_current(index)) << c.what;
    // The table's checksum is taken only when the times cannot tell.
    EXPECT_EQ(byte_at(slurp(index), 72), c.same_tick ? 1 : 0) << c.what;
    db.close_all();
    c.change();
    db.use(1, table, "T");
    EXPECT_FALSE(db.index_is_current(index)) << c.what;
    reopen();
    EXPECT_EQ(walk_forward(t()), c.order) << c.what;
    db.close_all();
    db.use(1, table, "T");
    EXPECT_TRUE(db.index_is_current(index)) << c.what << " (written at close)";
    db.close_all();
  }
}

// The host's files with every modification time the same: a file system
// whose clock ticks so coarsely that a table and the index written after it
// carry one time.
class OneTickFileSystem final : public LoggingFileSystem {
 public:
  std::optional<FileStamp> stamp(const std::string& path) override {
    auto st = LoggingFileSystem::stamp(path);
    if (st) st->mtime_ns = 1'600'000'000'000'000'000;
    return st;
  }
};

// An index written in the tick of its table's last change, whole or as a
// change block, still tells a later change of the table in that tick.
TEST_F(IndexFiles, AnIndexWrittenInItsTablesTickStillSeesALaterChange) {
  db.close_all();
  const std::size_t record1 = 32 + 64 + 1;
  struct Case {
    bool block;        // the index's last write is a change block (record 4 renamed BOY)
    const char* name;  // then written into record 1 by another program
    Recnos order;
  };
  for (const Case& c : {Case{false, "AAA", {1, 2, 4, 3}}, Case{true, "ZZZ", {2, 4, 3, 1}}}) {
    const char* what = c.block ? "a change block" : "written whole";
    OneTickFileSystem fs;
    Database one_tick(fs);
    one_tick.use(1, table, "T");
    one_tick.create_index(index, "NAME+DISK");
    if (c.block) {
      one_tick.use(1, table, "T", {index});
      one_tick.current().go_to(4);
      one_tick.current().replace("NAME", "BOY");
      one_tick.current().commit();
    }
    one_tick.close_all();
    one_tick.use(1, table, "T");
    ASSERT_TRUE(one_tick.index_is_current(index)) << what;
    one_tick.close_all();
    // Another program rewrites record 1 in place: size, inode and (here)
    // time stay as they were.
    std::string b = slurp(table);
    b.replace(record1 + 1, 3, c.name);
    spit(table, b);
    one_tick.use(1, table, "T");
    EXPECT_FALSE(one_tick.index_is_current(index)) << what;
    one_tick.use(1, table, "T", {index});
    EXPECT_EQ(walk_forward(one_tick.current()), c.order) << what;
    one_tick.close_all();
  }
}

TEST_F(IndexFiles, DamagedIndexFilesAreRebuiltOrRefusedWithoutACrash) {
  db.close_all();
  const std::string good = slurp(index);
  const std::size_t expression_end = kFixed + 9;
  const std::size_t entries = kPage + kPageHeader;
  struct Case {
    const char* what;
    std::string bytes;
    bool rebuildable;  // the key expression is still readable
  };
  const auto poked = [&](std::size_t at, char with) {
    std::string b = good;
    b[at] = with;
    return b;
  };
  // A checksum or stamp depends on the file's time and inode: a fixed byte
  // may already be the one there, a flipped one never is.
  const auto flipped = [&](std::size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x55);
    return b;
  };
  // Entries out of order in a page whose checksum was made again after:
  // only the order of the entries tells.
  const auto swapped = [&](std::size_t first, std::size_t second) {
    std::string b = good;
    constexpr std::size_t kEntry = 9;
    std::swap_ranges(b.begin() + static_cast<long>(entries + first * kEntry),
                     b.begin() + static_cast<long>(entries + (first + 1) * kEntry),
                     b.begin() + static_cast<long>(entries + second * kEntry));
    const std::uint64_t sum = XXH3_64bits(b.data() + kPage, kPage - 8);
    for (int i = 0; i < 8; ++i) b[2 * kPage - 8 + static_cast<std::size_t>(i)] = static_cast<char>(sum >> (8 * i));
    return b;
  };
  std::string garbage(good.size(), '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"cut in the fixed part", good.substr(0, 30), false},
      {"cut before the expression ends", good.substr(0, expression_end - 1), false},
      {"cut after the expression", good.substr(0, expression_end), true},
      {"cut inside an entry", good.substr(0, entries + 5), true},
      {"last byte missing", good.substr(0, good.size() - 1), true},
      {"one byte longer", good + "x", true},
      {"key byte changed", poked(entries + 1, 'Z'), true},
      {"record number changed", poked(entries + 8, 9), true},
      {"stamp changed", flipped(30), true},
      {"entry count changed", poked(52, 3), true},
      {"header checksum changed", flipped(17), true},
      {"base end changed", flipped(90), true},
      {"page number changed", flipped(kPage + 4), true},
      {"page checksum changed", flipped(2 * kPage - 1), true},
      {"first two entries swapped", swapped(0, 1), true},
      {"last two entries swapped", swapped(2, 3), true},
      {"unknown state", poked(kState, 7), false},
      {"expression length beyond the file", poked(77, 0x70), false},
      {"expression with a foreign character", poked(kFixed + 4, '*'), false},
      {"magic", poked(0, 'X'), false},
      {"garbage", garbage, false},
  };
  for (const Case& c : cases) {
    spit(index, c.bytes);
    db.use(1, table, "T");
    EXPECT_FALSE(db.index_is_current(index)) << c.what;
    if (c.rebuildable) {
      reopen();
      EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1})) << c.what;
      db.close_all();
      EXPECT_EQ(slurp(index).size(), good.size()) << c.what;
      db.use(1, table, "T");
      EXPECT_TRUE(db.index_is_current(index)) << c.what << ": written whole at close";
    } else {
      PlatformError e = expect_platform_error([&] { reopen(); });
      EXPECT_EQ(e.kind, ErrorKind::Open) << c.what;
      EXPECT_EQ(e.dos_error, 11) << c.what;
      EXPECT_EQ(e.operands, std::vector<std::string>{index}) << c.what;
    }
  }
}

// The files of one archive share one key of 11 bytes, and a rebuild must
// leave them in the order they were stored: many more of them than a sort
// keeps in place by chance, and longer keys than the first bytes compared.
TEST(IndexRebuild, ManyEqualLongKeysKeepRecordOrder) {
  testing::ScratchDir dir;
  const std::string table = dir.file("F.DBF"), index = dir.file("F.NTX");
  Database db;
  db.create_table(table, {{"FZIP", 'C', 8, 0}, {"FDN0", 'C', 3, 0}, {"FNAM", 'C', 12, 0}});
  db.use(1, table, "F");
  WorkArea& f = db.current();
  Recnos big;
  for (int n = 0; n < 60; ++n) {
    // Forty members of BIG among the files of the archives around it.
    const bool member = n % 3 != 1;
    const char* zip = member ? "BIG" : n % 2 ? "ALPHA" : "ZULU";
    f.append_blank();
    f.replace("FZIP", zip);
    f.replace("FDN0", "  7");
    f.replace("FNAM", "F" + std::to_string(60 - n) + ".TXT");
    if (member) big.push_back(f.recno());
  }
  ASSERT_EQ(big.size(), 40u);
  const auto members_in_order = [&](const char* what) {
    Recnos out;
    ASSERT_TRUE(f.seek("BIG       7")) << what;
    for (; !f.eof() && f.field("FZIP") == "BIG     "; f.skip(1)) out.push_back(f.recno());
    EXPECT_EQ(out, big) << what;
  };

  db.create_index(index, "FZIP+FDN0");
  db.use(1, table, "F", {index});
  members_in_order("built");
  EXPECT_TRUE(db.index_is_current(index));

  // A stale index is rebuilt when the table is opened.
  db.close_all();
  struct utimbuf times {1000000000, 1000000000};
  ASSERT_EQ(::utime(table.c_str(), &times), 0);
  db.use(1, table, "F");
  ASSERT_FALSE(db.index_is_current(index));
  db.use(1, table, "F", {index});
  members_in_order("rebuilt at opening");
}

TEST_F(IndexFiles, RebuildingAnOpenIndexReplacesItInMemory) {
  reopen();
  t().go_to(3);
  db.create_index(index, "DISK");
  EXPECT_EQ(t().index_key(1), "DISK");
  EXPECT_EQ(t().recno(), 3u);
  t().skip(1);
  EXPECT_EQ(t().recno(), 1u);  // DISK order: 2 (01), 3 (01), 1 (02), 4 (03)
  EXPECT_TRUE(db.index_is_current(index));
}

}  // namespace
}  // namespace tbx
