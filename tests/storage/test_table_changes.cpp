// Changing a table: every index follows at once, the pointer stays on its
// record, and pack and zap leave a table and indexes that agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "storage/table.h"
#include "test_table_fixture.h"

namespace tbx {
namespace {

using testing::slurp;
using testing::walk_backward;
using testing::walk_forward;
using Recnos = std::vector<std::uint32_t>;

class Changes : public ::testing::Test {
 protected:
  void SetUp() override {
    db.create_table(table, {{"NAME", 'C', 6, 0}, {"DISK", 'C', 3, 0}});
    db.use(1, table, "T");
    for (const char* name : {"DELTA", "ALPHA", "CHARLY", "BRAVO"}) {
      t().append_blank();
      t().replace("NAME", name);
      t().replace("DISK", std::string("00") + name[0]);
    }
    db.create_index(by_name, "NAME");
    db.create_index(by_disk, "DISK+NAME");
    db.use(1, table, "T", {by_name, by_disk});
  }

  WorkArea& t() { return db.current(); }

  testing::ScratchDir dir;
  std::string table = dir.file("T.DBF");
  std::string by_name = dir.file("N.NTX");
  std::string by_disk = dir.file("D.NTX");
  Database db;
};

TEST_F(Changes, ReplaceMovesTheKeyAndKeepsThePointer) {
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1}));
  t().seek("BRAVO");
  t().replace("NAME", "ZULU");
  EXPECT_EQ(t().recno(), 4u);
  EXPECT_EQ(t().field("NAME"), "ZULU  ");
  t().skip(1);  // the position follows the new key: ZULU is last
  EXPECT_TRUE(t().eof());
  t().skip(-1);
  EXPECT_EQ(t().recno(), 4u);
  t().skip(-1);
  EXPECT_EQ(t().recno(), 1u);  // DELTA
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 3, 1, 4}));
  t().set_order(2);  // DISK+NAME follows NAME changes too
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1}));
  t().go_to(4);
  t().replace("DISK", "000");
  t().skip(1);
  EXPECT_EQ(t().recno(), 2u);
  EXPECT_EQ(walk_backward(t()), (Recnos{1, 3, 2, 4}));
}

TEST_F(Changes, EqualKeysAfterReplaceStayInRecordOrder) {
  for (std::uint32_t r : {3u, 1u, 4u}) {
    t().go_to(r);
    t().replace("NAME", "ALPHA");
  }
  EXPECT_EQ(walk_forward(t()), (Recnos{1, 2, 3, 4}));
  t().seek("ALPHA");
  EXPECT_EQ(t().recno(), 1u);
}

TEST_F(Changes, ValuesAreCutOrPaddedAndReachTheFileAtTheCommit) {
  t().go_to(2);
  const std::size_t record_start = 32 + 2 * 32 + 1 + 10;
  const std::string before = slurp(table).substr(record_start, 10);
  t().replace("NAME", "ABCDEFGHIJ");
  t().replace("DISK", "7");
  EXPECT_EQ(t().field("NAME"), "ABCDEF");
  EXPECT_EQ(t().field("DISK"), "7  ");
  EXPECT_EQ(slurp(table).substr(record_start, 10), before);
  t().commit();
  EXPECT_EQ(slurp(table).substr(record_start, 10), " ABCDEF7  ");
}

TEST_F(Changes, AppendBlankIsCurrentAndInEveryIndex) {
  t().go_to(3);
  t().append_blank();
  EXPECT_EQ(t().recno(), 5u);
  EXPECT_EQ(t().reccount(), 5u);
  EXPECT_EQ(t().field("NAME"), "      ");
  EXPECT_FALSE(t().eof());
  t().skip(1);  // a blank key sorts first
  EXPECT_EQ(t().recno(), 2u);
  t().set_order(2);
  EXPECT_EQ(walk_forward(t()), (Recnos{5, 2, 4, 3, 1}));
  EXPECT_TRUE(t().seek("   "));
  EXPECT_EQ(t().recno(), 5u);
}

TEST_F(Changes, PackRemovesDeletedRecordsKeepingTheOthersInOrder) {
  t().go_to(2);
  t().delete_record();
  EXPECT_TRUE(t().deleted());
  t().go_to(4);
  t().delete_record();
  // Deleted records stay visible until the pack.
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 4, 3, 1}));
  t().pack();
  EXPECT_EQ(t().reccount(), 2u);
  EXPECT_EQ(t().recno(), 2u);  // at the top: CHARLY, now record 2
  t().set_order(0);
  EXPECT_EQ(walk_forward(t()), (Recnos{1, 2}));
  t().go_to(1);
  EXPECT_EQ(t().field("NAME"), "DELTA ");
  EXPECT_FALSE(t().deleted());
  t().set_order(2);
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 1}));
  t().pack();  // nothing to remove
  EXPECT_EQ(t().reccount(), 2u);
  db.close_all();
  EXPECT_EQ(std::filesystem::file_size(table), 32 + 2 * 32 + 1 + 2 * 10 + 1u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  db.use(1, table, "T", {by_name, by_disk});
  EXPECT_TRUE(db.index_is_current(by_name));
  EXPECT_EQ(walk_forward(t()), (Recnos{2, 1}));
}

TEST_F(Changes, RecallTakesTheMarkOffSoPackKeepsTheRecord) {
  t().go_to(3);
  t().delete_record();
  db.close_all();
  db.use(1, table, "T", {by_name, by_disk});
  t().go_to(3);
  EXPECT_TRUE(t().deleted());  // the mark is in the file
  t().recall();
  EXPECT_FALSE(t().deleted());
  t().pack();
  EXPECT_EQ(t().reccount(), 4u);
  t().go_to(3);
  EXPECT_EQ(t().field("NAME"), "CHARLY");
}

TEST_F(Changes, ZapEmptiesTableAndIndexes) {
  t().zap();
  EXPECT_EQ(t().reccount(), 0u);
  EXPECT_TRUE(t().eof());
  EXPECT_TRUE(t().bof());
  EXPECT_FALSE(t().seek(""));
  t().append_blank();
  t().replace("NAME", "NEW");
  EXPECT_EQ(walk_forward(t()), (Recnos{1}));
  db.close_all();
  EXPECT_EQ(std::filesystem::file_size(table), 32 + 2 * 32 + 1 + 10 + 1u);
}

// Random changes and moves, checked against a plain list of records: after
// each round every order must walk as a sort of that list would.
TEST_F(Changes, RandomChangesAgreeWithAModel) {
  struct Row {
    std::string name, disk;
    bool deleted = false;
  };
  std::vector<Row> rows;
  db.use(1, table, "T", {by_name, by_disk});
  t().zap();
  std::mt19937 rng(11);
  const auto pick = [&](const char* letters, std::size_t width) {
    std::string s;
    const std::size_t n = 1 + rng() % width;
    for (std::size_t i = 0; i < n; ++i) s += letters[rng() % std::strlen(letters)];
    return s;
  };
  const auto padded = [](std::string s, std::size_t w) {
    s.resize(w, ' ');
    return s;
  };
  const auto expected_order = [&](int order) {
    Recnos r(rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i) r[i] = i + 1;
    const auto key = [&](std::uint32_t n) {
      const Row& row = rows[n - 1];
      return order == 1 ? padded(row.name, 6) : padded(row.disk, 3) + padded(row.name, 6);
    };
    if (order > 0) std::stable_sort(r.begin(), r.end(), [&](auto a, auto b) { return key(a) < key(b); });
    return r;
  };
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 60; ++i) {
      const int what = static_cast<int>(rng() % 10);
      if (what < 3 || rows.empty()) {
        t().append_blank();
        rows.push_back({"", ""});
      } else {
        t().set_order(static_cast<int>(rng() % 3));
        t().go_to(static_cast<std::uint32_t>(1 + rng() % rows.size()));
        t().skip(static_cast<long>(rng() % 5) - 2);
      }
      if (t().eof()) continue;
      Row& row = rows[t().recno() - 1];
      if (what == 9) {
        t().delete_record();
        row.deleted = true;
      } else {
        const std::uint32_t before = t().recno();
        row.name = pick("AB\x82", 7).substr(0, 6);
        switch (rng() % 3) {
          case 0:
            t().replace("NAME", row.name);
            break;
          case 1:
            t().replace("NAME", row.name);
            row.disk = pick("01", 3);
            t().replace("DISK", row.disk);
            break;
          default:
            row.disk = pick("01", 3);
            t().replace({{"DISK", row.disk}, {"NAME", row.name}});
            break;
        }
        ASSERT_EQ(t().recno(), before);
      }
    }
    if (round % 10 == 9) {
      t().pack();
      std::erase_if(rows, [](const Row& r) { return r.deleted; });
    }
    if (round % 4 == 1) t().commit();  // a block of changes at the end of each index file
    if (round % 7 == 3) {
      db.close_all();  // reopening loads the written index files
      db.use(1, table, "T", {by_name, by_disk});
      ASSERT_TRUE(db.index_is_current(by_name));
    }
    for (int order = 0; order <= 2; ++order) {
      t().set_order(order);
      const Recnos want = expected_order(order);
      ASSERT_EQ(walk_forward(t()), want) << "round " << round << " order " << order;
      ASSERT_EQ(walk_backward(t()), Recnos(want.rbegin(), want.rend()));
    }
  }
}

}  // namespace
}  // namespace tbx

namespace tbx {
namespace {

// A table of `records` committed records of some 200 bytes, each NAMEd by
// its number, in use in work area 1.
WorkArea& numbered_table(Database& db, const std::string& table, std::uint32_t records) {
  db.create_table(table, {{"NAME", 'C', 6, 0}, {"NOTE", 'C', 200, 0}});
  db.use(1, table, "N");
  WorkArea& area = db.current();
  for (std::uint32_t i = 1; i <= records; ++i) area.append({{"NAME", std::to_string(i)}});
  area.commit();
  return area;
}

// A scan reads the table in record order, a large run at a time, and sees
// what this process changed and appended before any commit; it stops when
// asked and leaves the position where it was.
TEST(Scan, EveryRecordInRecordOrderWithTheChangesNotYetCommitted) {
  testing::ScratchDir dir;
  Database db;
  constexpr std::uint32_t kRecords = 12000;  // 2.4 MB: three runs of the scan
  WorkArea& s = numbered_table(db, dir.file("S.DBF"), kRecords);
  s.go_to(5000);
  s.replace("NAME", "FIVE");
  s.delete_record();
  s.append({{"NAME", "LAST"}});
  s.go_to(77);
  std::uint32_t seen = 0;
  const int name = s.field_index("NAME");
  s.scan([&](const RecordView& r) {
    ++seen;
    EXPECT_EQ(r.recno(), seen);
    const std::string want = seen == 5000 ? "FIVE" : seen == kRecords + 1 ? "LAST" : std::to_string(seen);
    EXPECT_EQ(std::string(r.field(name)), want + std::string(6 - want.size(), ' '));
    EXPECT_EQ(r.deleted(), seen == 5000);
    return true;
  });
  EXPECT_EQ(seen, kRecords + 1);
  EXPECT_EQ(s.recno(), 77u);
  seen = 0;
  s.scan([&](const RecordView&) { return ++seen < 10; });
  EXPECT_EQ(seen, 10u);
}

// read_each gives each record asked for once, in the order asked, with the
// same changes a scan sees: neighbours read in one run, far ones alone, the
// same record asked twice given once, those past the end left out.
TEST(Scan, ReadEachGivesTheRecordsAskedForWithTheirChanges) {
  testing::ScratchDir dir;
  Database db;
  WorkArea& e = numbered_table(db, dir.file("E.DBF"), 3000);
  e.go_to(20);
  e.replace("NAME", "TWENTY");
  const int name = e.field_index("NAME");
  // The record the area stands on, as read_each gives it.
  ASSERT_TRUE(e.record());
  EXPECT_EQ(e.record()->recno(), 20u);
  EXPECT_EQ(std::string(e.record()->field(name)), "TWENTY");
  e.go_bottom();
  e.skip(1);
  EXPECT_FALSE(e.record());  // at the end
  e.append({{"NAME", "LAST"}});
  e.go_to(77);
  const std::vector<std::uint32_t> asked{0, 1, 2, 20, 20, 21, 40, 700, 2999, 3001, 3002, 9000};
  std::vector<std::string> seen;
  e.read_each(asked, [&](const RecordView& r) {
    std::string text(r.field(name));
    text.erase(text.find_last_not_of(' ') + 1);
    seen.push_back(std::to_string(r.recno()) + "=" + text);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1=1", "2=2", "20=TWENTY", "21=21", "40=40", "700=700",
                                            "2999=2999", "3001=LAST"}));
  EXPECT_EQ(e.recno(), 77u);
  seen.clear();
  e.read_each(asked, [&](const RecordView& r) {
    seen.push_back(std::to_string(r.recno()));
    return seen.size() < 3;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "20"}));
}

// Records of 207 bytes: a pack reads this table in two chunks.
TEST(Pack, KeepsChangesMadeOutOfRecordOrderAcrossItsChunks) {
  testing::ScratchDir dir;
  Database db;
  WorkArea& w = numbered_table(db, dir.file("W.DBF"), 2500);
  // Changed in place last chunk first, one record marked between them.
  for (const auto& [recno, note] : std::vector<std::pair<std::uint32_t, const char*>>{
           {2400, "third"}, {10, "first"}, {1500, "second"}}) {
    w.go_to(recno);
    w.replace("NOTE", note);
  }
  w.go_to(5);
  w.delete_record();
  w.pack();
  ASSERT_EQ(w.reccount(), 2499u);
  const auto rtrim = [](std::string v) {
    v.erase(v.find_last_not_of(' ') + 1);
    return v;
  };
  // Each record after the one removed moved down by one.
  for (const auto& [recno, note] : std::vector<std::pair<std::uint32_t, std::string>>{
           {9, "first"}, {1499, "second"}, {2399, "third"}, {4, ""}, {2499, ""}}) {
    w.go_to(recno);
    EXPECT_EQ(rtrim(w.field("NOTE")), note) << recno;
  }
  w.go_to(4);
  EXPECT_EQ(rtrim(w.field("NAME")), "4");
  w.go_to(5);
  EXPECT_EQ(rtrim(w.field("NAME")), "6");
}


}  // namespace
}  // namespace tbx

namespace tbx {
namespace {

// In a table larger than the pages kept, records far apart are read alone
// and kept a while: a change committed to one is what it reads next.
TEST(RecordsReadAlone, ShowTheirCommittedChanges) {
  testing::ScratchDir dir;
  const std::string table = dir.file("R.DBF");
  Database db;
  db.create_table(table, {{"NAME", 'C', 8, 0}, {"PAD", 'C', 200, 0}});
  db.use(1, table, "R");
  WorkArea& r = db.current();
  for (int i = 1; i <= 30000; ++i) r.append({{"NAME", "N" + std::to_string(i)}});  // 6 MB
  r.commit();
  db.use(1, table, "R");
  WorkArea& again = db.current();
  for (std::uint32_t far : {25000u, 3u, 17000u, 25000u}) {
    again.go_to(far);
    std::string name = "N" + std::to_string(far);
    EXPECT_EQ(again.field("NAME"), name + std::string(8 - name.size(), ' '));
  }
  again.go_to(17000);
  again.replace("NAME", "CHANGED");
  again.commit();
  again.go_to(3);
  again.go_to(17000);
  again.skip(0);  // read again
  EXPECT_EQ(again.field("NAME"), "CHANGED ");
  db.use(1, table, "R");
  db.current().go_to(17000);
  EXPECT_EQ(db.current().field("NAME"), "CHANGED ");
}

// A table the pages kept can hold, read here and there all over (the
// archives of a search's matches), is read whole: what it reads next is
// every change committed since, and the records appended after it.
TEST(RecordsReadAlone, ATableReadAllOverSeesItsCommittedChanges) {
  testing::ScratchDir dir;
  const std::string table = dir.file("W.DBF");
  Database db;
  db.create_table(table, {{"NAME", 'C', 8, 0}, {"PAD", 'C', 200, 0}});
  db.use(1, table, "W");
  for (int i = 1; i <= 2000; ++i) db.current().append({{"NAME", "N" + std::to_string(i)}});  // 100 pages
  db.current().commit();
  db.use(1, table, "W");
  WorkArea& w = db.current();
  auto name_at = [&](std::uint32_t recno) {
    w.go_to(recno);
    std::string name = w.field("NAME");
    return name.substr(0, name.find(' '));
  };
  for (std::uint32_t i = 0; i < 100; ++i) {
    const std::uint32_t recno = i * 797 % 2000 + 1;
    ASSERT_EQ(name_at(recno), "N" + std::to_string(recno));
  }
  w.go_to(1500);
  w.replace("NAME", "CHANGED");
  w.commit();
  EXPECT_EQ(name_at(3), "N3");
  EXPECT_EQ(name_at(1500), "CHANGED");
  for (std::uint32_t i = 0; i < 100; ++i) name_at(i * 797 % 2000 + 1);
  w.append({{"NAME", "NEW"}});
  w.commit();
  EXPECT_EQ(name_at(1499), "N1499");
  EXPECT_EQ(name_at(2001), "NEW");
  EXPECT_EQ(name_at(1500), "CHANGED");
}

}  // namespace
}  // namespace tbx
