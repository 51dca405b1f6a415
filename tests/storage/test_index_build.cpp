// Several indexes of one table built together (each on a thread of its own
// once the table is large), from one pass over it or from the records its
// pack keeps: the files are those a build of each alone writes, every order
// is the model's, and a failed write on the way leaves index files that are
// either current for the table or built again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "storage/table.h"
#include "test_table_fixture.h"

namespace tbx {
namespace {

using testing::slurp;
using testing::walk_forward;
using Recnos = std::vector<std::uint32_t>;

// Enough records for threads and for more than one sorted run of each
// index (8 MiB of runs shared by three indexes hold about 40,000 entries).
constexpr std::uint32_t kRecords = 70'000;

struct Row {
  std::string name, num, tag;
};

// NAME repeats in mixed case (its index folds it); NUM rises with the
// record number (its index comes in order); TAG and NAME together differ
// in more than the sixteen bytes a sort looks at first.
Row row_of(std::uint32_t i) {
  char name[11], num[7], tag[21];
  std::snprintf(name, sizeof name, "%c%05u", i % 2 ? 'a' : 'A', (i * 7919u) % 40'000u);
  std::snprintf(num, sizeof num, "%06u", i / 3);
  std::snprintf(tag, sizeof tag, "T%03u-%010u", (i * 31u) % 977u, (i * 2654435761u) % 1000u);
  return {name, num, tag};
}

std::vector<IndexFile> indexes_of(const testing::ScratchDir& dir) {
  return {
      {dir.file("BYNAME.NTX"), "UPPER(NAME)+NUM"},
      {dir.file("BYNUM.NTX"), "NUM"},
      {dir.file("BYTAG.NTX"), "TAG+NAME"},
  };
}

std::string padded(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

// The record order each index must give: by key, equal keys by record.
Recnos model_order(const std::vector<Row>& rows, const std::string& expression) {
  std::vector<std::pair<std::string, std::uint32_t>> keyed;
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    std::string key;
    if (expression == "NUM") key = padded(row.num, 6);
    else if (expression == "TAG+NAME") key = padded(row.tag, 20) + padded(row.name, 10);
    else {
      std::string upper = padded(row.name, 10);
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      key = upper + padded(row.num, 6);
    }
    keyed.emplace_back(key, r + 1);
  }
  std::sort(keyed.begin(), keyed.end());
  Recnos order;
  for (const auto& k : keyed) order.push_back(k.second);
  return order;
}

// An index file's bytes but for what stamps the table (size, time, inode,
// its checksum) and the header checksum over them.
std::string unstamped(const std::string& path) {
  std::string bytes = slurp(path);
  if (bytes.size() < 73) return bytes;
  std::fill(bytes.begin() + 16, bytes.begin() + 48, '\0');
  std::fill(bytes.begin() + 64, bytes.begin() + 73, '\0');
  return bytes;
}

// A table of kRecords rows, every `free_every`-th marked for removal (none
// when 0), committed; returns the rows that stay, and in `all` every row.
std::vector<Row> make_table(Database& db, const std::string& table, std::uint32_t free_every,
                            std::vector<Row>* all = nullptr) {
  db.create_table(table, {{"NAME", 'C', 10, 0}, {"NUM", 'C', 6, 0}, {"TAG", 'C', 20, 0}});
  db.use(1, table, "T");
  WorkArea& t = db.current();
  std::vector<Row> kept;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    const Row r = row_of(i);
    t.append({{"NAME", r.name}, {"NUM", r.num}, {"TAG", r.tag}});
    if (all != nullptr) all->push_back(r);
    if (free_every != 0 && i % free_every == 3) t.delete_record();
    else kept.push_back(r);
  }
  db.commit_all();
  return kept;
}

TEST(IndexBuild, IndexesBuiltTogetherAreWhatEachBuiltAloneIsInTheModelsOrder) {
  for (const bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "from the pack" : "from a pass over the table");
    testing::ScratchDir dir;
    const std::string table = dir.file("T.DBF");
    const std::vector<IndexFile> files = indexes_of(dir);
    Database db;
    const std::vector<Row> rows = make_table(db, table, pack ? 7 : 0);
    db.current().reindex(files, pack);

    WorkArea& t = db.current();
    ASSERT_EQ(t.reccount(), rows.size());
    ASSERT_EQ(t.index_count(), 3);
    EXPECT_EQ(t.order(), 1);
    EXPECT_EQ(t.recno(), model_order(rows, files[0].key).front());
    std::map<std::string, std::string> together;
    for (int order = 1; order <= 3; ++order) {
      const IndexFile& f = files[static_cast<std::size_t>(order - 1)];
      EXPECT_TRUE(db.index_is_current(f.path)) << f.key;
      t.set_order(order);
      EXPECT_EQ(walk_forward(t), model_order(rows, f.key)) << f.key;
      together[f.key] = unstamped(f.path);
    }
    // Each built alone, one pass for each, over the same table.
    for (const IndexFile& f : files) {
      db.create_index(dir.file("ALONE.NTX"), f.key);
      EXPECT_TRUE(unstamped(dir.file("ALONE.NTX")) == together[f.key]) << f.key;
    }
  }
}

TEST(IndexBuild, AFailedWriteWhileBuildingTogetherLeavesIndexesThatAgreeWithTheTable) {
  testing::ScratchDir dir;
  const std::string table = dir.file("T.DBF");
  const std::vector<IndexFile> files = indexes_of(dir);
  std::vector<Row> all, kept;
  {
    Database db;
    kept = make_table(db, table, 7, &all);
  }
  const std::string pristine = slurp(table);
  // Writes at the start, in the middle of the runs and of the bases, and
  // at the end, with and without the pack.
  for (const bool pack : {false, true}) {
    long total = 0;
    {
      testing::spit(table, pristine);
      FaultyFileSystem counting(host_file_system());
      Database db(counting);
      db.use_indexed(1, table, "T", files);
      const long before = counting.writes_done();
      db.current().reindex(files, pack);
      total = counting.writes_done() - before;
    }
    ASSERT_GT(total, 20);
    for (const long n : {0L, 3L, total / 3, 2 * total / 3, total - 1}) {
      SCOPED_TRACE(std::string(pack ? "pack, " : "") + "write " + std::to_string(n));
      testing::spit(table, pristine);
      for (const IndexFile& f : files) std::filesystem::remove(f.path);
      FaultyFileSystem faulty(host_file_system());
      bool failed = false;
      {
        Database db(faulty);
        db.use_indexed(1, table, "T", files);
        faulty.fail_after(n);
        try {
          db.current().reindex(files, pack);
        } catch (const PlatformError& e) {
          failed = true;
          EXPECT_TRUE(e.info == "write error" || e.info == "open error") << e.info;
          ASSERT_EQ(e.operands.size(), 1u);
          const bool known = e.operands[0] == table ||
                             std::any_of(files.begin(), files.end(),
                                         [&](const IndexFile& f) { return f.path == e.operands[0]; });
          EXPECT_TRUE(known) << e.operands[0];
        }
        // The disk takes writes again: what the closing commits gets written.
        faulty.reset();
      }
      EXPECT_TRUE(failed) << "the build needs more writes than this";
      // What is left opens: the table as before or packed, every index
      // current for it or built again, in the model's order.
      Database again;
      ASSERT_NO_THROW(again.use_indexed(1, table, "T", files));
      const std::uint32_t count = again.current().reccount();
      ASSERT_TRUE(count == all.size() || count == kept.size()) << count;
      const std::vector<Row>& rows = count == all.size() ? all : kept;
      for (int order = 1; order <= 3; ++order) {
        again.current().set_order(order);
        EXPECT_EQ(walk_forward(again.current()), model_order(rows, files[order - 1].key)) << order;
      }
    }
  }
}

}  // namespace
}  // namespace tbx
