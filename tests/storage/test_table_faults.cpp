// A write that fails, or a kill, at every possible point of a session: the
// call reports a PlatformError, and what is left on disk is a table that
// opens and index files that are either current and right, or not current.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "storage/table.h"
#include "test_table_fixture.h"

namespace tbx {
namespace {

using testing::walk_forward;

struct Files {
  explicit Files(const testing::ScratchDir& d)
      : table(d.file("T.DBF")), by_name(d.file("N.NTX")), by_disk(d.file("D.NTX")) {}
  std::string table, by_name, by_disk;
};

void make_catalogue(const Files& f) {
  Database db;
  db.create_table(f.table, {{"NAME", 'C', 4, 0}, {"DISK", 'C', 2, 0}});
  db.use(1, f.table);
  for (const char* name : {"EEE", "BBB", "DDD", "AAA", "CCC"}) {
    db.current().append_blank();
    db.current().replace("NAME", name);
    db.current().replace("DISK", name + 1);
  }
  db.create_index(f.by_name, "NAME");
  db.create_index(f.by_disk, "DISK+NAME");
}

void session(Database& db, const Files& f) {
  db.use(1, f.table, "T", {f.by_name, f.by_disk});
  WorkArea& t = db.current();
  t.go_to(2);
  t.replace("NAME", "ZZZ");
  t.append_blank();
  t.replace("NAME", "FFF");
  t.replace("DISK", "99");
  t.go_to(1);
  t.delete_record();
  t.commit();
  t.pack();
  t.go_top();
  t.replace("DISK", "00");
  t.commit();
  t.append_blank();
  db.create_index(f.by_disk, "DISK");
  t.zap();
  t.append_blank();
  db.close_all();
}

// What a fresh build from the table gives for `expression`.
std::vector<std::uint32_t> rebuilt_order(Database& db, const testing::ScratchDir& dir,
                                         const Files& f, const std::string& expression) {
  db.use(1, f.table, "T");
  db.create_index(dir.file("FRESH.NTX"), expression);
  db.use(1, f.table, "T", {dir.file("FRESH.NTX")});
  return walk_forward(db.current());
}

// The table opens, and an index file that says it is current holds what a
// fresh build from the table gives.
void check_left_on_disk(const testing::ScratchDir& dir, const Files& f) {
  Database check;
  ASSERT_NO_THROW(check.use(1, f.table, "T"));
  EXPECT_LE(check.current().reccount(), 6u);
  for (const std::string& path : {f.by_name, f.by_disk}) {
    check.use(1, f.table, "T");
    if (!check.index_is_current(path)) continue;
    check.use(1, f.table, "T", {path});
    const std::string expression = check.current().index_key(1);
    const auto loaded = walk_forward(check.current());
    EXPECT_EQ(loaded, rebuilt_order(check, dir, f, expression)) << path;
  }
}

TEST(TableFaults, AFailedWriteAtAnyPointLeavesFilesThatOpen) {
  long completed_at = -1;
  for (long n = 0; n < 400 && completed_at < 0; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    testing::ScratchDir dir;
    const Files f(dir);
    make_catalogue(f);

    FaultyFileSystem faulty(host_file_system());
    faulty.fail_after(n);
    bool failed = false;
    {
      Database db(faulty);
      try {
        session(db, f);
      } catch (const PlatformError& e) {
        failed = true;
        const bool write = e.kind == ErrorKind::Db && e.info == "write error" && e.dos_error == 39;
        const bool create = e.kind == ErrorKind::Open && e.info == "open error" && e.dos_error == 39;
        EXPECT_TRUE(write || create) << e.info;
        ASSERT_EQ(e.operands.size(), 1u);
        EXPECT_TRUE(e.operands[0] == f.table || e.operands[0] == f.by_name ||
                    e.operands[0] == f.by_disk)
            << e.operands[0];
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a PlatformError: " << e.what();
      }
      // The faults stay on while the Database goes: like a program that
      // stops at the failure, nothing more reaches the disk.
    }
    if (!failed) completed_at = n;

    check_left_on_disk(dir, f);
  }
  EXPECT_GT(completed_at, 10) << "the session should need many writes";
}

TEST(TableFaults, AKillAtAnyWriteLeavesFilesThatOpen) {
  bool completed = false;
  for (long n = 0; n < 400 && !completed; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    testing::ScratchDir dir;
    const Files f(dir);
    make_catalogue(f);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultyFileSystem faulty(host_file_system());
      faulty.exit_after(n, 3);
      try {
        Database db(faulty);
        session(db, f);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);  // the session needed fewer writes than n
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    completed = WEXITSTATUS(status) == 0;
    check_left_on_disk(dir, f);
  }
  EXPECT_TRUE(completed);
}

TEST(TableFaults, ACountThatFailsAfterTheRecordLeavesTheOldCount) {
  testing::ScratchDir dir;
  const Files f(dir);
  {
    Database db;
    db.create_table(f.table, {{"NAME", 'C', 4, 0}});
  }
  FaultyFileSystem faulty(host_file_system());
  Database db(faulty);
  db.use(1, f.table);
  db.current().append_blank();
  faulty.fail_after(1);  // the record and its 0x1A, not the count
  PlatformError e = testing::expect_platform_error([&] { db.current().commit(); });
  EXPECT_EQ(e.info, "write error");
  EXPECT_EQ(e.operands, std::vector<std::string>{f.table});
  EXPECT_EQ(testing::u32_at(testing::slurp(f.table), 4), 0u);
  // The record is still this process's, and the next commit counts it.
  EXPECT_EQ(db.current().reccount(), 1u);
  faulty.reset();
  db.current().replace("NAME", "OK");
  db.close_all();
  db.use(1, f.table);
  EXPECT_EQ(db.current().reccount(), 1u);
  EXPECT_EQ(db.current().field("NAME"), "OK  ");
  EXPECT_EQ(testing::slurp(f.table).size(), 32 + 32 + 1 + 5 + 1u);
}

}  // namespace
}  // namespace tbx
