// An index read from its pages where it lies, with the changes since its
// base in memory: walks, seeks and long jumps agree with a plain sorted list
// of the same entries, across commits and reopenings; builds larger than
// one sorted run; and a page found damaged while the table changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include "storage/table.h"
#include "test_table_fixture.h"

namespace tbx {
namespace {

using testing::slurp;
using testing::spit;
using testing::walk_backward;
using testing::walk_forward;
using Recnos = std::vector<std::uint32_t>;

constexpr std::size_t kPage = 4096;

// The record numbers of a table in the order of NAME, then record number:
// what the index must give.
Recnos model_order(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  for (std::size_t i = 0; i < names.size(); ++i) entries.emplace_back(names[i], i + 1);
  std::sort(entries.begin(), entries.end());
  Recnos out;
  for (const auto& e : entries) out.push_back(e.second);
  return out;
}

std::string name_of(std::mt19937& random) {
  char name[7];
  std::snprintf(name, sizeof name, "%06u", static_cast<unsigned>(random() % 3000));  // many alike
  return name;
}

// Thousands of entries over many pages; then rounds of changes (names
// replaced, records appended), each committed as blocks at the end of the
// file, some reopened so that the blocks are replayed, until the blocks are
// folded into a whole file again. After every round the order is the model's,
// forward and back, and a jump of any length lands where the model says.
TEST(IndexPages, WalksSeeksAndJumpsMatchASortedListThroughChangesAndReopenings) {
  testing::ScratchDir dir;
  const std::string table = dir.file("R.DBF"), index = dir.file("R.NTX");
  std::mt19937 random(7);
  std::vector<std::string> names;
  auto db = std::make_unique<Database>();
  db->create_table(table, {{"NAME", 'C', 6, 0}});
  db->use(1, table, "R");
  for (int i = 0; i < 3000; ++i) {
    names.push_back(name_of(random));
    db->current().append({{"NAME", names.back()}});
  }
  db->create_index(index, "NAME");
  db->use(1, table, "R", {index});
  ASSERT_GT(std::filesystem::file_size(index), 5 * kPage);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WorkArea& r = db->current();
    for (int change = 0; change < 150; ++change) {
      if (random() % 4 == 0) {
        names.push_back(name_of(random));
        r.append({{"NAME", names.back()}});
      } else {
        const auto recno = static_cast<std::uint32_t>(1 + random() % names.size());
        r.go_to(recno);
        names[recno - 1] = name_of(random);
        r.replace("NAME", names[recno - 1]);
      }
    }
    const Recnos expected = model_order(names);
    ASSERT_EQ(walk_forward(r), expected);
    Recnos back = walk_backward(r);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, expected);
    for (int jump = 0; jump < 20; ++jump) {
      const auto from = static_cast<long>(random() % expected.size());
      const auto by = static_cast<long>(random() % expected.size()) - from;
      r.go_top();
      r.skip(from);
      ASSERT_EQ(r.recno(), expected[static_cast<std::size_t>(from)]) << "to " << from;
      r.skip(by);
      ASSERT_EQ(r.recno(), expected[static_cast<std::size_t>(from + by)]) << from << " by " << by;
    }
    const std::string sought = name_of(random);
    const auto at = std::find_if(expected.begin(), expected.end(),
                                 [&](std::uint32_t n) { return names[n - 1] >= sought; });
    EXPECT_EQ(r.seek(sought), at != expected.end() && names[*at - 1] == sought);
    if (r.found()) {
      EXPECT_EQ(r.recno(), *at);
    }
    r.commit();
    EXPECT_TRUE(db->index_is_current(index));
    if (round % 3 == 2) {
      db = std::make_unique<Database>();
      db->use(1, table, "R", {index});
      ASSERT_EQ(walk_forward(db->current()), expected);
    }
  }
}

// More entries than one sorted run holds (8 MB with what sorting them
// takes) are sorted in runs kept in scratch files and merged: the order is
// whole, equal keys in record order.
TEST(IndexPages, ABuildLargerThanOneRunMergesItsRuns) {
  testing::ScratchDir dir;
  const std::string table = dir.file("B.DBF"), index = dir.file("B.NTX");
  constexpr std::uint32_t kRecords = 240'000;  // 240,000 entries of 24 bytes: three runs
  Database db;
  db.create_table(table, {{"NAME", 'C', 20, 0}});
  db.use(1, table, "B");
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    char name[21];
    std::snprintf(name, sizeof name, "K%05u", (i * 7919u) % 50'000u);  // each name about 5 times
    db.current().append({{"NAME", name}});
  }
  db.create_index(index, "NAME");
  db.use(1, table, "B", {index});
  WorkArea& b = db.current();
  std::string previous_name;
  std::uint32_t previous_recno = 0, seen = 0;
  for (b.go_top(); !b.eof(); b.skip(1), ++seen) {
    const std::string name = b.key();
    ASSERT_TRUE(previous_name < name || (previous_name == name && previous_recno < b.recno()))
        << previous_name << " " << previous_recno << " then " << name << " " << b.recno();
    previous_name = name;
    previous_recno = b.recno();
  }
  EXPECT_EQ(seen, kRecords);
  EXPECT_TRUE(db.index_is_current(index));
  // 1,420 leaves under two levels of fences: seeks find the first of each
  // name, the first record that holds it.
  for (std::uint32_t name : {0u, 1u, 12345u, 31337u, 49999u}) {
    char key[21];
    std::snprintf(key, sizeof key, "K%05u", name);
    ASSERT_TRUE(b.seek(key)) << key;
    std::uint32_t first = 0;
    while ((first * 7919u) % 50'000u != name) ++first;
    EXPECT_EQ(b.recno(), first + 1) << key;
  }
  EXPECT_FALSE(b.seek("K5"));
}

// A page of an index found damaged while the table changes: the index is
// built from the table, which holds the change, and the change is not
// applied twice (an entry for every record, none twice).
TEST(IndexPages, ADamagedPageMetInAChangeIsBuiltAgainWithTheChangeOnce) {
  testing::ScratchDir dir;
  const std::string table = dir.file("D.DBF"), by_name = dir.file("N.NTX"),
                    by_disk = dir.file("K.NTX");
  {
    Database db;
    db.create_table(table, {{"NAME", 'C', 8, 0}, {"DISK", 'C', 3, 0}});
    db.use(1, table, "D");
    for (int i = 0; i < 2000; ++i)
      db.current().append({{"NAME", "N" + std::to_string(i)}, {"DISK", std::to_string(i % 7)}});
    db.create_index(by_name, "NAME");
    db.create_index(by_disk, "DISK");
  }
  // A byte of the by-name index's last page: the header still says current.
  std::string bytes = slurp(by_name);
  const std::size_t last_page = bytes.size() - kPage;
  bytes[last_page + 20] = static_cast<char>(bytes[last_page + 20] ^ 0x20);
  spit(by_name, bytes);

  Database db;
  db.use(1, table, "D", {by_disk, by_name});  // by disk controls: the damaged one is not read
  WorkArea& d = db.current();
  d.append({{"NAME", "ZZZZZZZZ"}, {"DISK", "9"}});  // its entry goes into the damaged page
  d.go_to(5);
  d.replace("NAME", "ZZZZZZZY");
  d.set_order(2);
  const Recnos order = walk_forward(d);
  EXPECT_EQ(order.size(), 2001u);
  EXPECT_EQ(std::set<std::uint32_t>(order.begin(), order.end()).size(), 2001u);
  EXPECT_EQ(order.back(), 2001u);
  EXPECT_EQ(order[order.size() - 2], 5u);
  d.commit();
  EXPECT_TRUE(db.index_is_current(by_name));
  db.close_all();
  db.use(1, table, "D", {by_name});
  EXPECT_EQ(walk_forward(db.current()), order);
}

}  // namespace
}  // namespace tbx

namespace tbx {
namespace {

// An index sought all over (a search looking up the archive of each match)
// is read whole; each page is still checked when it is first used, and a
// damaged one is met as it would be alone: the index is built again and
// every seek still finds its record.
TEST(IndexPages, AnIndexSoughtAllOverStillMeetsItsDamage) {
  testing::ScratchDir dir;
  const std::string table = dir.file("A.DBF"), index = dir.file("A.NTX");
  constexpr int kRecords = 20000;  // 60 pages
  auto name_of = [](int i) {
    char name[9];
    std::snprintf(name, sizeof name, "N%07d", i);
    return std::string(name);
  };
  {
    Database db;
    db.create_table(table, {{"NAME", 'C', 8, 0}});
    db.use(1, table, "A");
    for (int i = 0; i < kRecords; ++i) db.current().append({{"NAME", name_of((i * 7919) % kRecords)}});
    db.create_index(index, "NAME");
  }
  std::string bytes = slurp(index);
  const std::size_t leaf = 31 * kPage;  // leaf 30, past the header page
  bytes[leaf + 20] = static_cast<char>(bytes[leaf + 20] ^ 0x20);
  spit(index, bytes);

  Database db;
  db.use(1, table, "A", {index});
  WorkArea& a = db.current();
  // Seeks all over but the damaged leaf (names 10200 to 10539), then into it.
  auto seek = [&](int i) {
    const std::string name = name_of(i);
    ASSERT_TRUE(a.seek(name)) << name;
    ASSERT_EQ(a.field("NAME"), name);
  };
  for (int i = 0; i < 200; ++i) {
    const int n = (i * 3307) % kRecords;
    if (n / 1000 != 10) seek(n);
  }
  seek(10201);  // the damaged entry
  EXPECT_EQ(walk_forward(a).size(), static_cast<std::size_t>(kRecords));
}

}  // namespace
}  // namespace tbx

namespace tbx {
namespace {

// Free records (every field 0x04) taken from the top of an order one after
// another, as an update re-uses them: the run of taken ones at the top is
// passed at once, and stays right when a record further down was taken first.
TEST(IndexPages, FreeRecordsTakenFromTheTopOneAfterAnother) {
  testing::ScratchDir dir;
  const std::string table = dir.file("F.DBF"), index = dir.file("F.NTX");
  Database db;
  db.create_table(table, {{"NAME", 'C', 6, 0}});
  db.use(1, table, "F");
  const std::string free6(6, '\x04');
  for (int i = 0; i < 300; ++i) db.current().append({{"NAME", i % 3 == 2 ? "REAL" : free6}});
  db.create_index(index, "NAME");
  db.use(1, table, "F", {index});
  WorkArea& f = db.current();
  // The free records in record order: 1, 2, 4, 5, 7, ...
  std::vector<std::uint32_t> free_ones;
  for (std::uint32_t r = 1; r <= 300; ++r)
    if (r % 3 != 0) free_ones.push_back(r);
  // One far down is taken first: the run from the top will reach it.
  f.go_to(free_ones[60]);
  f.replace("NAME", "TAKEN");
  for (std::size_t i = 0; i < free_ones.size(); ++i) {
    if (i == 60) continue;
    f.go_top();
    ASSERT_EQ(f.recno(), free_ones[i]) << i;
    ASSERT_EQ(f.field("NAME"), free6);
    f.replace("NAME", "T" + std::to_string(i));
  }
  f.go_top();
  EXPECT_EQ(f.field("NAME"), "REAL  ");
  EXPECT_EQ(walk_forward(f).size(), 300u);
  f.commit();
  db.use(1, table, "F", {index});
  db.current().go_top();
  EXPECT_EQ(db.current().field("NAME"), "REAL  ");
}

}  // namespace
}  // namespace tbx

namespace tbx {
namespace {

// A commit that changes no key of an index still stamps it again; it first
// reads the change blocks it would vouch for, so a damaged one is not
// stamped as current but built again.
TEST(IndexPages, AnIndexWhoseBlocksWereNeverReadIsNotStampedOverDamage) {
  testing::ScratchDir dir;
  const std::string table = dir.file("S.DBF"), by_name = dir.file("N.NTX"), by_disk = dir.file("D.NTX");
  {
    Database db;
    db.create_table(table, {{"NAME", 'C', 6, 0}, {"DISK", 'C', 3, 0}});
    db.use(1, table, "S");
    for (int i = 0; i < 50; ++i) db.current().append({{"NAME", "N" + std::to_string(i)}, {"DISK", std::to_string(i % 5)}});
    db.create_index(by_name, "NAME");
    db.create_index(by_disk, "DISK");
    db.use(1, table, "S", {by_name, by_disk});
    db.current().go_to(7);
    db.current().replace("DISK", "9");  // a change block at the end of D.NTX
    db.close_all();
  }
  std::string bytes = slurp(by_disk);
  bytes[bytes.size() - 3] ^= 0x01;  // in the block: its checksum fails
  spit(by_disk, bytes);

  Database db;
  db.use(1, table, "S", {by_name, by_disk});  // by name: the disk index is not read
  db.current().go_to(3);
  db.current().replace("NAME", "RENAMED");  // no key of the disk index changes
  db.current().commit();
  db.select(1);
  EXPECT_TRUE(db.index_is_current(by_disk));
  db.current().set_order(2);
  std::vector<std::string> disks;
  for (db.current().go_top(); !db.current().eof(); db.current().skip(1)) disks.push_back(db.current().field("DISK"));
  EXPECT_EQ(disks.size(), 50u);
  EXPECT_TRUE(std::is_sorted(disks.begin(), disks.end()));
  EXPECT_EQ(std::count(disks.begin(), disks.end(), "9  "), 1);
}

}  // namespace
}  // namespace tbx

namespace tbx {
namespace {

// Changes beyond what blocks may hold are merged into a base written whole
// again: entries inserted between the base's, base entries erased, in many
// pages; the order after reopening is the model's.
TEST(IndexPages, AWholeRewriteMergesTheChangesIntoTheBase) {
  testing::ScratchDir dir;
  const std::string table = dir.file("W.DBF"), index = dir.file("W.NTX");
  Database db;
  db.create_table(table, {{"NAME", 'C', 8, 0}});
  db.use(1, table, "W");
  std::vector<std::string> names;
  const auto name_of = [](int n) {
    char s[9];
    std::snprintf(s, sizeof s, "N%07d", n);
    return std::string(s);
  };
  for (int i = 0; i < 3000; ++i) {
    names.push_back(name_of(2 * i));  // even numbers: room between them
    db.current().append({{"NAME", names.back()}});
  }
  db.create_index(index, "NAME");
  db.use(1, table, "W", {index});
  WorkArea& w = db.current();
  const std::uintmax_t whole_before = std::filesystem::file_size(index);
  // Two of every three names moved between others, some of them twice:
  // more changes than the blocks may hold, so the commit writes the file
  // whole, merging kept, erased and inserted entries in every page.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3000; ++i) {
      if (i % 3 == 0) continue;
      w.go_to(static_cast<std::uint32_t>(i + 1));
      names[static_cast<std::size_t>(i)] = name_of(2 * ((i * 7 + round * 11) % 3000) + 1);
      w.replace("NAME", names[static_cast<std::size_t>(i)]);
    }
  }
  for (int i = 0; i < 500; ++i) {
    names.push_back(name_of(6000 + i));
    w.append({{"NAME", names.back()}});
  }
  w.commit();
  EXPECT_LT(std::filesystem::file_size(index), whole_before + 60 * 1024);  // no long blocks
  EXPECT_TRUE(db.index_is_current(index));
  db.use(1, table, "W", {index});
  std::vector<std::string> walked;
  for (db.current().go_top(); !db.current().eof(); db.current().skip(1)) walked.push_back(db.current().field("NAME"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(walked, names);
}

}  // namespace
}  // namespace tbx
