// Power lost at any moment of the updates of a box of diskettes: each file
// keeps only what its last flush made durable (support/power_cut.h), then
// the program starts again on what is left. The catalogue it finds is a
// right one: every diskette whose update had finished is whole, no table's
// header counts a record its file does not hold, and the indexes agree with
// the tables. The box was catalogued once before, all of it on the disk, and
// its diskettes now hold other members, as many: their records are rewritten
// in place, so the tables' counts stay and only the stamps in the index
// files can tell an index that missed the last changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "catalog/catalog.h"
#include "core/catalogue.h"
#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "program/diskette_fixture.h"
#include "support/harness.h"
#include "support/power_cut.h"
#include "platform/errors.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDiskettes = 3;

// The archives of diskette d as it was first (`later` false) and as it is
// now: names and members, all different.
std::vector<ZipSpec> archives_of(int d, bool later) {
  std::vector<ZipSpec> zips;
  for (int a = 0; a < 3; ++a) {
    ZipSpec zip{"D" + std::to_string(d) + "A" + std::to_string(a) + ".ZIP", {}};
    for (int m = 0; m < 4 + a; ++m)
      zip.entries.push_back((later ? "N" : "M") + std::to_string(d) + std::to_string(a) +
                            std::to_string(m) + ".TXT");
    zips.push_back(zip);
  }
  return zips;
}

// What the catalogue holds of diskette d: its archives, and its members as
// "ZIP/MEMBER".
struct Held {
  std::set<std::string> zips, members;
};

Held held_of(Database& db, int d) {
  Held out;
  const std::string disk = right_aligned(d, 3);
  WorkArea& zips = db.area("ZIPS");
  for (std::uint32_t r = 1; r <= zips.reccount(); ++r) {
    zips.go_to(r);
    if (zips.field("ZDN0") == disk) out.zips.insert(trimmed_right(zips.field("ZNAM")));
  }
  WorkArea& files = db.area("FILES");
  for (std::uint32_t r = 1; r <= files.reccount(); ++r) {
    files.go_to(r);
    if (files.field("FDN0") == disk)
      out.members.insert(trimmed_right(files.field("FZIP")) + "/" + trimmed_right(files.field("FNAM")));
  }
  return out;
}

Held expected_of(int d, bool later) {
  Held out;
  for (const ZipSpec& zip : archives_of(d, later)) {
    const std::string name = zip.file.substr(0, zip.file.find('.'));
    out.zips.insert(name);
    for (const std::string& m : zip.entries) out.members.insert(name + "/" + m);
  }
  return out;
}

// The key of the record a work area stands on, composed from its fields as
// the key expression says ("ZNAM+ZDN0", "UPPER(FNAM)+FDN0+FZIP").
std::string key_of(WorkArea& area, const std::string& expression) {
  std::string key;
  for (std::size_t at = 0; at <= expression.size();) {
    const std::size_t plus = std::min(expression.find('+', at), expression.size());
    std::string part = expression.substr(at, plus - at);
    const bool upper = part.starts_with("UPPER(");
    if (upper) part = part.substr(6, part.size() - 7);
    std::string value = area.field(part);
    if (upper)
      for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    key += value;
    at = plus + 1;
  }
  return key;
}

// The table's header counts no record its file does not hold.
void expect_counted_records_held(const fs::path& file) {
  const std::string bytes = read_file(file);
  ASSERT_GE(bytes.size(), 32u) << file;
  const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])); };
  const std::size_t count = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  const std::size_t header = byte(8) | byte(9) << 8, record = byte(10) | byte(11) << 8;
  EXPECT_GE(bytes.size(), header + count * record) << file;
}

// Updates diskettes 1..3 from the folders of `box`; returns how many
// finished before the power went.
int update_box(Harness& t, const fs::path& box) {
  int finished = 0;
  for (int d = 1; d <= kDiskettes; ++d) {
    dos::DriveTable table = dos::default_drives();
    table[0] = {dos::DriveMapping::Kind::Folder, (box / std::to_string(d)).string(), false, false};
    t.map_drives(table, 2);
    t.app.DSEL = 1;
    t.app.DDRV = "A:";
    t.app.DPTH = "\\";
    DSK_DAT(t.app);
    t.keys().type(std::to_string(d));
    t.keys().push(key::Enter);
    DiskScreenLoop loop;
    try {
      QVDUP(t.app, loop);
    } catch (const PlatformError&) {
      return finished;  // the power went
    }
    ++finished;
  }
  return finished;
}

TEST(PowerCut, AtAnyMomentOfTheUpdatesTheNextStartFindsARightCatalogue) {
  ScratchDir boxes;
  const fs::path first = boxes / "first", now = boxes / "now";
  for (int d = 1; d <= kDiskettes; ++d) {
    write_zips(first / std::to_string(d), archives_of(d, false));
    write_zips(now / std::to_string(d), archives_of(d, true));
  }
  // The box catalogued as it was, everything on the disk; then the program
  // opens it through the file layer that can lose power.
  const auto prepared = [&](PowerCutFiles& power, Harness& t) {
    power.watch(t.dir.path());
    {
      Harness before(t.dir.path());
      before.start_catalogue();
      ASSERT_EQ(update_box(before, first), kDiskettes);
    }
    t.start_catalogue();
  };

  // How many writes the updates take.
  long total = 0;
  {
    PowerCutFiles power;
    Harness t(power);
    prepared(power, t);
    const long before = power.writes();
    ASSERT_EQ(update_box(t, now), kDiskettes);
    total = power.writes() - before;
  }
  ASSERT_GT(total, 20);

  // Every moment in the first diskette's update, then moments chosen at
  // random among the rest.
  std::vector<long> moments;
  for (long n = 0; n < std::min<long>(total, 30); ++n) moments.push_back(n);
  std::mt19937 random(11);
  for (int i = 0; i < 25; ++i) moments.push_back(static_cast<long>(random() % static_cast<unsigned>(total)));
  for (long n : moments) {
    SCOPED_TRACE("power cut before write " + std::to_string(n) + " of " + std::to_string(total));
    PowerCutFiles power;
    Harness t(power);
    prepared(power, t);
    power.cut_after(n);
    const int finished = update_box(t, now);
    ASSERT_TRUE(power.cut() || finished == kDiskettes);
    power.restore();

    Harness again(t.dir.path());
    again.start_catalogue();
    for (const TableDef& table : catalogue_tables()) expect_counted_records_held(t.dir / table.file);
    for (int d = 1; d <= kDiskettes; ++d) {
      const Held held = held_of(again.db, d);
      const Held later = expected_of(d, true), earlier = expected_of(d, false);
      if (d <= finished) {
        EXPECT_EQ(held.zips, later.zips) << "diskette " << d;
        EXPECT_EQ(held.members, later.members) << "diskette " << d;
      } else if (d > finished + 1) {
        EXPECT_EQ(held.members, earlier.members) << "diskette " << d;
      } else {
        // The diskette cut short: its members of then or of now, nothing else.
        for (const std::string& m : held.members)
          EXPECT_TRUE(later.members.count(m) || earlier.members.count(m)) << "diskette " << d << " " << m;
      }
    }
    // The indexes agree with the tables: each order gives every record once,
    // under the key its fields make, in the order of the keys.
    for (const TableDef& table : catalogue_tables()) {
      WorkArea& area = again.db.area(table.alias);
      for (std::size_t k = 0; k < table.indexes.size(); ++k) {
        area.set_order(static_cast<int>(k) + 1);
        std::set<std::uint32_t> seen;
        std::string previous;
        for (area.go_top(); !area.eof(); area.skip(1)) {
          seen.insert(area.recno());
          const std::string key = area.key();
          EXPECT_EQ(key, key_of(area, table.indexes[k].key)) << table.indexes[k].file;
          EXPECT_LE(previous, key) << table.indexes[k].file;
          previous = key;
        }
        EXPECT_EQ(seen.size(), area.reccount()) << table.indexes[k].file;
        again.db.select(table.alias);
        EXPECT_TRUE(again.db.index_is_current(table.indexes[k].file)) << table.indexes[k].file;
      }
    }
  }
}

}  // namespace
}  // namespace tbx::test
