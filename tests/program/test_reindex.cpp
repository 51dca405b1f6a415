// Reindex: the confirmation, the progress line, which records go, the
// rebuilt indexes, stopping between tables, and a process killed at any
// write of the run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "browse/browse.h"
#include "core/catalogue.h"
#include "platform/cp437.h"
#include "support/harness.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

const std::string kFree3 = free_fill(3);

// The fields of a key expression ("ZNAM+ZDN0", "UPPER(FNAM)+FDN0") of the
// current record, joined.
std::string key_of(const WorkArea& area, std::string_view expression) {
  std::string key;
  while (!expression.empty()) {
    const auto plus = expression.find('+');
    const std::string_view part = expression.substr(0, plus);
    if (part.starts_with("UPPER(") && part.ends_with(")"))
      key += cp437::to_upper(area.field(part.substr(6, part.size() - 7)));
    else
      key += area.field(part);
    expression = plus == std::string_view::npos ? "" : expression.substr(plus + 1);
  }
  return key;
}

// A table as the engine shows it, in record order.
struct TableRows {
  std::vector<std::string> rows;  // all fields of a record, joined
  std::vector<bool> deleted;
  std::vector<std::string> test_field;         // the field reindexing looks at
  std::vector<std::vector<std::string>> keys;  // [order - 1][record - 1]
};

const char* test_field_of(const TableDef& def) {
  const std::string alias = def.alias;
  return alias == "FILES" ? "FDN0" : alias == "DISKS" ? "DDN0" : "ZDN0";
}

// Reads the table in record order; leaves order and position as they were.
TableRows read_rows(WorkArea& area, const TableDef& def) {
  const int order = area.order();
  const std::uint32_t recno = area.recno();
  TableRows t;
  t.keys.resize(def.indexes.size());
  area.set_order(0);
  for (area.go_top(); !area.eof(); area.skip(1)) {
    std::string row;
    for (std::size_t i = 0; i < area.fields().size(); ++i) row += area.field(static_cast<int>(i));
    t.rows.push_back(row);
    t.deleted.push_back(area.deleted());
    t.test_field.push_back(area.field(test_field_of(def)));
    for (std::size_t k = 0; k < def.indexes.size(); ++k)
      t.keys[k].push_back(key_of(area, def.indexes[k].key));
  }
  area.set_order(order);
  area.go_to(recno);
  return t;
}

// Every order of the table iterates by key, equal keys by record number, and
// a seek of each key lands on its first record in that order.
void expect_indexes_agree(WorkArea& area, const TableDef& def, const TableRows& t,
                          const std::string& what) {
  const int order = area.order();
  const std::uint32_t recno = area.recno();
  ASSERT_EQ(area.index_count(), static_cast<int>(def.indexes.size())) << what;
  for (std::size_t k = 0; k < def.indexes.size(); ++k) {
    const auto& keys = t.keys[k];
    std::vector<std::uint32_t> expected(keys.size());
    for (std::size_t r = 0; r < keys.size(); ++r) expected[r] = static_cast<std::uint32_t>(r + 1);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a - 1] < keys[b - 1]; });
    area.set_order(static_cast<int>(k + 1));
    std::vector<std::uint32_t> actual;
    for (area.go_top(); !area.eof() && actual.size() <= keys.size(); area.skip(1))
      actual.push_back(area.recno());
    EXPECT_EQ(actual, expected) << what << " " << def.indexes[k].file;
    std::map<std::string, std::uint32_t> first;
    for (std::uint32_t r : expected) first.emplace(keys[r - 1], r);
    for (const auto& [key, r] : first) {
      EXPECT_TRUE(area.seek(key)) << what << " " << def.indexes[k].file;
      EXPECT_EQ(area.recno(), r) << what << " " << def.indexes[k].file;
    }
  }
  area.set_order(order);
  area.go_to(recno);
}

// The index files on disk are whole and current for their tables, as a new
// start of the program would find them.
void expect_index_files_current(const std::string& what) {
  Database check;
  for (const char* alias : {"FILES", "DISKS", "ZIPS"}) {
    const TableDef& def = table_def(alias);
    check.use(def.area, def.file);
    for (const IndexDef& index : def.indexes)
      EXPECT_TRUE(check.index_is_current(index.file)) << what << " " << index.file;
  }
  check.close_all();
}

std::uint64_t inode_of(const char* file) { return host_file_system().stamp(file).value().inode; }

// Appends a record with these field values, in field order.
void append_row(WorkArea& area, const std::string& row) {
  area.append_blank();
  std::size_t at = 0;
  for (const FieldDef& f : area.fields()) {
    area.replace(f.name, row.substr(at, static_cast<std::size_t>(f.length)));
    at += static_cast<std::size_t>(f.length);
  }
}

struct Reindex : Harness {
  Reindex() { start_catalogue(); }
  explicit Reindex(FileSystem& files) : Harness(files) { start_catalogue(); }

  ZipListLoop loop;

  // Runs the command with the keys given; false when they ran out.
  bool reindex(std::initializer_list<int> script) {
    for (int k : script) keys().push(k);
    if (loop.DLST.empty()) loop.DLST = "Filename    ";
    try {
      QVZRE(app, loop);
      return true;
    } catch (const KeysExhausted&) {
      return false;
    }
  }
  TableRows rows(const char* alias) { return read_rows(db.area(alias), table_def(alias)); }
  std::uint32_t count(const char* alias) { return db.area(alias).reccount(); }
  std::vector<std::string> zip_names() {
    std::vector<std::string> names;
    for (const std::string& row : rows("ZIPS").rows) names.push_back(trimmed(row.substr(1, 8)));
    return names;
  }
  static std::string trimmed(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }
  // Some text on the rows the command uses, to see it restored.
  void mark_screen() {
    screen().set_colour(app.TSCOL);
    for (int r : {10, 22, 23, 24}) screen().say(r, 0, "before the command " + std::to_string(r));
  }
};

TEST(Reindex, ConfirmationAsksAndOnlyYesEnterNoAndEscAnswer) {
  struct Case {
    int key;
    bool reindexes;
  };
  for (const Case c : {Case{'N', false}, Case{'n', false}, Case{key::Esc, false}, Case{'Y', true},
                       Case{'y', true}, Case{key::Enter, true}}) {
    Reindex t;
    t.add_free_zip();
    t.add_zip("KEPT", "  1");
    t.mark_screen();
    const SavedScreen before = t.screen().save();
    std::vector<Screen> shown;
    t.h.display.on_present = [&](const Screen& s) { shown.push_back(s); };
    t.db.select("DISKS");
    ASSERT_TRUE(t.reindex({'x', key::PgDn, c.key})) << c.key;

    ASSERT_EQ(shown.size(), 3u) << c.key;  // one wait for each key
    const Screen& s = shown[0];
    EXPECT_EQ(s.text(22), " Reindex Databases" + std::string(62, ' '));
    EXPECT_EQ(s.text(23), std::string(80, ' '));
    EXPECT_EQ(s.text(24), std::string(40, ' ') + "Continue ?     Yes  No       ESC cancel" + " ");
    const Attr normal = Harness::colour(t.app.NTCOL);
    const Attr error = Harness::colour(t.app.ERCOL);
    EXPECT_EQ(s.at(22, 1).attr, normal);
    EXPECT_EQ(s.at(24, 40).attr, normal);
    for (int col : {55, 60, 69, 70, 71}) EXPECT_EQ(s.at(24, col).attr, error) << col;
    for (int col : {56, 61, 73}) EXPECT_EQ(s.at(24, col).attr, normal) << col;
    EXPECT_EQ(shown[2].text(24), s.text(24));
    // The attention tone, then the error tone for each of the two other keys.
    const std::vector<std::pair<double, double>> attention{{500, 1}, {500, 1}};
    auto tones = t.h.speaker.tones();
    ASSERT_GE(tones.size(), 6u);
    EXPECT_EQ(std::vector(tones.begin(), tones.begin() + 2), attention);
    const std::vector<std::pair<double, double>> error_tones{
        {220, 2.75}, {130.8, 2.75}, {220, 2.75}, {130.8, 2.75}};
    EXPECT_EQ(std::vector(tones.begin() + 2, tones.begin() + 6), error_tones);

    EXPECT_EQ(t.count("ZIPS"), c.reindexes ? 1u : 2u) << c.key;
    EXPECT_EQ(t.db.current().alias(), "ZIPS");
    EXPECT_TRUE(t.screen().save().cells == before.cells) << c.key;
  }
}

// The host's files, with a call after each file is put in place, so that a
// test sees the screen as it was at that moment of the run.
class WatchedFiles final : public HostFiles {
 public:
  std::function<void(const std::string& to)> on_replace;
  void replace(const std::string& from, const std::string& to) override {
    host_file_system().replace(from, to);
    if (on_replace) on_replace(to);
  }
};

TEST(Reindex, StatusLineNamesEachTableAndTheLastCannotBeCancelled) {
  WatchedFiles files;
  Reindex t(files);
  t.add_free_file();
  t.add_file("A", "  1", "A.TXT");
  t.add_zip("A", "  1");
  t.add_disk("  1");
  std::map<std::string, Screen> at_index;  // the screen when the table's first index was written
  files.on_replace = [&](const std::string& to) {
    if (to == "QVFZX.NTX" || to == "QVDNX.NTX" || to == "QVZNX.NTX")
      at_index.insert_or_assign(to, t.screen());
  };
  t.h.speaker.clear();
  ASSERT_TRUE(t.reindex({'Y'}));

  const Attr normal = Harness::colour(t.app.NTCOL);
  const Attr error = Harness::colour(t.app.ERCOL);
  struct Step {
    const char* index;
    const char* heading;
    bool cancel_shown;
  };
  for (const Step& step :
       {Step{"QVFZX.NTX", "Reindexing FILES", true}, Step{"QVDNX.NTX", "Reindexing DISKS", true},
        Step{"QVZNX.NTX", "Reindexing ZIPS ", false}}) {
    ASSERT_TRUE(at_index.count(step.index)) << step.index;
    const Screen& s = at_index.at(step.index);
    EXPECT_EQ(s.text(22), std::string(" STATUS: ") + step.heading + std::string(53, ' ') + "\x04 ");
    EXPECT_EQ(s.at(22, 1).attr, normal);
    EXPECT_EQ(s.at(22, 9).attr, error);
    EXPECT_EQ(s.at(22, 78).attr, error);
    EXPECT_EQ(s.text(23), std::string(80, ' '));
    EXPECT_EQ(s.text(24), std::string(69, ' ') +
                              (step.cancel_shown ? "ESC cancel" : std::string(10, ' ')) + " ");
    EXPECT_EQ(s.at(24, 0).attr, normal);
  }
  // One attention tone for the question and one for each table.
  EXPECT_EQ(t.h.speaker.tones().size(), 8u);
}

TEST(Reindex, WithoutFreeRecordsOnlyTheIndexFilesAreWrittenAnew) {
  Reindex t;
  t.add_zip("BETA", "  2", "GAME");
  t.add_zip("ALPHA", "  1", "UTIL");
  t.add_file("BETA", "  2", "B.EXE");
  t.add_file("ALPHA", "  1", "A.EXE");
  t.add_disk("  2");
  t.add_disk("  1");
  t.db.commit_all();
  std::map<std::string, TableRows> before;
  std::map<std::string, std::uint64_t> inode;
  for (const TableDef& def : catalogue_tables()) {
    if (def.indexes.empty()) continue;
    before[def.alias] = t.rows(def.alias);
    inode[def.alias] = inode_of(def.file);
    // Nothing but a rebuild can make these whole again.
    for (const IndexDef& index : def.indexes) write_file(t.dir / index.file, "not an index");
  }
  ASSERT_TRUE(t.reindex({'Y'}));

  for (const auto& [alias, rows] : before) {
    const TableDef& def = table_def(alias.c_str());
    EXPECT_EQ(t.rows(alias.c_str()).rows, rows.rows) << alias;
    EXPECT_EQ(inode_of(def.file), inode.at(alias)) << alias << " was rewritten";
    expect_indexes_agree(t.db.area(alias), def, rows, alias);
  }
  expect_index_files_current("after the run");
}

TEST(Reindex, FreeRecordsGoAndTheRestKeepTheirOrderAndIndexes) {
  Reindex t;
  // Free records among the real ones, and files of one zip with equal keys,
  // whose order in the index is their record order.
  t.add_zip("MIDDLE", "  2", "UTIL", "second");
  t.add_free_zip();
  t.add_zip("ZULU", "  1", "GAME", "third");
  t.add_free_zip();
  t.add_free_zip();
  t.add_zip("ALPHA", "  1", "UTIL", "first");
  for (int n = 0; n < 20; ++n) {
    if (n % 2 == 0) t.add_free_file();
    t.add_file(n % 3 == 0 ? "ZULU" : "ALPHA", "  1", "F" + std::to_string(20 - n) + ".TXT");
  }
  t.add_disk("  2");
  t.add_disk("  1");
  const std::uint64_t disks_inode = inode_of("QVDSK.DBF");
  const TableRows disks = t.rows("DISKS");
  std::map<std::string, std::vector<std::string>> expected;
  for (const char* alias : {"ZIPS", "FILES", "DISKS"}) {
    const TableRows r = t.rows(alias);
    for (std::size_t i = 0; i < r.rows.size(); ++i)
      if (r.test_field[i] != kFree3) expected[alias].push_back(r.rows[i]);
  }
  t.db.area("ZIPS").set_order(2);
  t.loop.DLST = "Disk Number ";
  t.mark_screen();
  const SavedScreen screen = t.screen().save();
  ASSERT_TRUE(t.reindex({'Y'}));

  // Back on the zip list's terms: ZIPS current, name order, first record.
  EXPECT_EQ(t.db.current().alias(), "ZIPS");
  WorkArea& zips = t.db.area("ZIPS");
  EXPECT_EQ(zips.order(), 1);
  EXPECT_EQ(zips.field("ZNAM"), "ALPHA   ");
  EXPECT_EQ(zips.recno(), 3u);
  EXPECT_EQ(t.loop.DLST, "Filename    ");
  EXPECT_TRUE(t.screen().save().cells == screen.cells);

  EXPECT_EQ(t.count("ZIPS"), 3u);
  EXPECT_EQ(t.count("FILES"), 20u);
  EXPECT_EQ(t.rows("DISKS").rows, disks.rows);
  EXPECT_EQ(inode_of("QVDSK.DBF"), disks_inode) << "a table without free records is not packed";

  // The same records appended one by one, their indexes kept up to date
  // record by record, iterate alike in every order.
  Harness one_by_one;
  one_by_one.start_catalogue();
  for (const char* alias : {"ZIPS", "FILES", "DISKS"}) {
    const TableDef& def = table_def(alias);
    const TableRows after = t.rows(alias);
    EXPECT_EQ(after.rows, expected[alias]) << alias;
    EXPECT_TRUE(std::none_of(after.deleted.begin(), after.deleted.end(), [](bool d) { return d; }))
        << alias;
    expect_indexes_agree(t.db.area(alias), def, after, alias);
    WorkArea& ours = t.db.area(alias);
    WorkArea& theirs = one_by_one.db.area(alias);
    for (const std::string& row : expected[alias]) append_row(theirs, row);
    for (int order = 1; order <= static_cast<int>(def.indexes.size()); ++order) {
      ours.set_order(order);
      theirs.set_order(order);
      std::vector<std::uint32_t> a, b;
      for (ours.go_top(); !ours.eof(); ours.skip(1)) a.push_back(ours.recno());
      for (theirs.go_top(); !theirs.eof(); theirs.skip(1)) b.push_back(theirs.recno());
      EXPECT_EQ(a, b) << alias << " order " << order;
    }
    ours.set_order(1);
  }
  {
    ScratchDir here(t.dir.path());
    expect_index_files_current("after the run");
  }
}

TEST(Reindex, DetachedZipsGoOnlyWhenTheyLeadTheOrderInForce) {
  struct Case {
    int order;
    std::vector<std::string> kept;  // in record order
  };
  const Case cases[] = {
      // By name: ALPHA follows the free records directly, OMEGA does not.
      {1, {"BETA", "GAMMA", "OMEGA"}},
      // By disk: every detached record sorts right behind the free ones.
      {2, {"BETA", "GAMMA"}},
      // By type: OMEGA, without a type, comes first after the free records.
      {3, {"BETA", "ALPHA", "GAMMA"}},
  };
  for (const Case& c : cases) {
    Reindex t;
    t.add_free_zip();
    t.add_zip("BETA", "  1", "UTIL");
    t.add_zip("ALPHA", kFree3, "UTIL", "kept by the user");
    t.add_free_zip();
    t.add_zip("GAMMA", "  2", "GAME");
    t.add_zip("OMEGA", kFree3, "", "detached too");
    t.db.area("ZIPS").set_order(c.order);
    ASSERT_TRUE(t.reindex({'Y'}));
    EXPECT_EQ(t.zip_names(), c.kept) << "order " << c.order;
    expect_indexes_agree(t.db.area("ZIPS"), table_def("ZIPS"), t.rows("ZIPS"), "ZIPS");
  }
}

TEST(Reindex, TablesOfFreeRecordsOnlyEndEmpty) {
  Reindex t;
  t.add_free_zip();
  t.add_free_zip();
  t.add_free_disk();
  t.add_free_file();
  ASSERT_TRUE(t.reindex({'Y'}));
  for (const char* alias : {"ZIPS", "FILES", "DISKS"}) {
    EXPECT_EQ(t.count(alias), 0u) << alias;
    EXPECT_EQ(t.db.area(alias).index_count(), static_cast<int>(table_def(alias).indexes.size()))
        << alias;
  }
  EXPECT_TRUE(t.db.area("ZIPS").eof());
}

TEST(Reindex, EscTypedAheadStopsBetweenTablesButNotDuringTheLast) {
  struct Case {
    const char* what;
    std::vector<int> typed_ahead;  // after the Y
    int tables_done;               // FILES, DISKS, ZIPS
    std::size_t keys_left;
  };
  const Case cases[] = {
      {"Esc while the files are done", {key::Esc}, 1, 0},
      {"Esc after another key", {'x', key::Esc}, 2, 0},
      {"Esc during the zips", {'x', key::Down, key::Esc}, 3, 1},
      {"other keys only", {'x', 'x', 'x'}, 3, 1},
  };
  for (const Case& c : cases) {
    Reindex t;
    t.add_free_file();
    t.add_file("B", "  1", "B.TXT");
    t.add_free_disk();
    t.add_disk("  1");
    t.add_free_zip();
    t.add_zip("B", "  1");
    t.add_zip("A", "  1");
    WorkArea& zips = t.db.area("ZIPS");
    zips.set_order(2);
    zips.go_to(2);
    t.loop.DLST = "Disk Number ";
    t.keys().push('Y');
    for (int k : c.typed_ahead) t.keys().push(k);
    ASSERT_TRUE(t.reindex({})) << c.what;

    EXPECT_EQ(t.count("FILES"), 1u) << c.what;
    EXPECT_EQ(t.count("DISKS"), c.tables_done >= 2 ? 1u : 2u) << c.what;
    EXPECT_EQ(t.count("ZIPS"), c.tables_done >= 3 ? 2u : 3u) << c.what;
    EXPECT_EQ(t.keys().pending(), c.keys_left) << c.what;
    EXPECT_EQ(t.db.current().alias(), "ZIPS") << c.what;
    for (const char* alias : {"FILES", "DISKS"}) {
      EXPECT_EQ(t.db.area(alias).index_count(), static_cast<int>(table_def(alias).indexes.size()))
          << c.what << " " << alias;
      EXPECT_EQ(t.db.area(alias).order(), 1) << c.what << " " << alias;
    }
    if (c.tables_done < 3) {
      // The zip list carries on as it was.
      EXPECT_EQ(zips.order(), 2) << c.what;
      EXPECT_EQ(zips.recno(), 2u) << c.what;
      EXPECT_EQ(t.loop.DLST, "Disk Number ") << c.what;
    } else {
      EXPECT_EQ(zips.order(), 1) << c.what;
      EXPECT_EQ(zips.field("ZNAM"), "A       ") << c.what;
      EXPECT_EQ(t.loop.DLST, "Filename    ") << c.what;
    }
  }
}

// --- a process killed at any write ------------------------------------------

constexpr int kKilled = 77;
constexpr int kCompleted = 0;

// What one table must hold after any kill: its records of before or after.
struct Expected {
  std::vector<std::string> before, after;
};

// Runs start-up and the reindex in a child process that ends at the n-th
// write of the reindex; returns how the child ended (kKilled, kCompleted, or
// else). The copied tables have new inodes, so start-up rebuilds their
// indexes first: the countdown starts after it.
int run_child(const fs::path& dir, long n) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 3;
    try {
      Harness c(dir, true, true);
      c.start_catalogue();
      c.faulty.exit_after(n - 1, kKilled);
      ZipListLoop loop;
      loop.DLST = "Filename    ";
      c.keys().push('Y');
      QVZRE(c.app, loop);
      c.db.close_all();
      status = kCompleted;
    } catch (...) {
      status = 2;
    }
    std::_Exit(status);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Which state a table is in after a kill (0 before, 1 after); checks that
// only records marked for removal carry the deletion mark and that every
// index agrees with the table.
int check_table(Harness& v, const char* alias, const Expected& e, const std::string& what) {
  const TableDef& def = table_def(alias);
  const TableRows t = read_rows(v.db.area(alias), def);
  const int state = t.rows == e.before ? 0 : t.rows == e.after ? 1 : -1;
  EXPECT_NE(state, -1) << what << ": " << alias
                       << " holds neither the records of before nor of after";
  for (std::size_t i = 0; i < t.rows.size(); ++i)
    EXPECT_TRUE(!t.deleted[i] || t.test_field[i] == kFree3)
        << what << ": " << alias << " record " << i + 1;
  expect_indexes_agree(v.db.area(alias), def, t, what + " " + alias);
  return state;
}

TEST(ReindexKill, AKillAtAnyWriteLeavesEveryTableWholeBeforeOrAfter) {
  const char* const kAliases[] = {"FILES", "DISKS", "ZIPS"};
  std::map<std::string, Expected> expected;
  Harness base;
  base.start_catalogue();
  for (int n = 0; n < 12; ++n) {
    if (n % 3 == 1) base.add_free_zip();
    base.add_zip("ZIP" + std::to_string(12 - n), n % 4 == 0 ? "  2" : "  1",
                 n % 2 ? "UTIL" : "GAME");
  }
  base.add_zip("ZZDETACH", kFree3, "UTIL", "stays: not among the leading records by name");
  for (int n = 0; n < 40; ++n) {
    if (n % 4 == 2) base.add_free_file();
    base.add_file("ZIP" + std::to_string(n % 12 + 1), n % 5 == 0 ? "  2" : "  1",
                  "F" + std::to_string(n));
  }
  base.add_free_disk();
  base.add_disk("  2");
  base.add_free_disk();
  base.add_disk("  1");
  for (const char* alias : kAliases) {
    const TableRows r = read_rows(base.db.area(alias), table_def(alias));
    expected[alias].before = r.rows;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      const bool leading = std::string(alias) == "ZIPS" ? r.rows[i].substr(1, 8) == free_fill(8)
                                                        : r.test_field[i] == kFree3;
      if (!leading) expected[alias].after.push_back(r.rows[i]);
    }
    ASSERT_NE(expected[alias].before.size(), expected[alias].after.size()) << alias;
  }
  base.db.close_all();

  const fs::path run = base.dir / "run";
  std::map<std::string, std::array<int, 2>> states_seen;
  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 5000) << "the run never completed";
    fs::remove_all(run);
    fs::create_directory(run);
    for (const auto& entry : fs::directory_iterator(base.dir.path()))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), run / entry.path().filename());
    const int ended = run_child(run, n);
    ASSERT_TRUE(ended == kKilled || ended == kCompleted)
        << "write " << n << ": child ended with " << ended;

    const std::string what = "killed at write " + std::to_string(n);
    Harness v(run);
    v.start_catalogue();
    expect_index_files_current(what);
    for (const char* alias : kAliases) {
      const int state = check_table(v, alias, expected[alias], what);
      if (state >= 0) ++states_seen[alias][static_cast<std::size_t>(state)];
      if (ended == kCompleted) {
        EXPECT_EQ(state, 1) << alias;
      }
    }
    // The catalogue a kill left behind takes the next reindex.
    ZipListLoop loop;
    v.keys().push('Y');
    QVZRE(v.app, loop);
    for (const char* alias : kAliases)
      EXPECT_EQ(check_table(v, alias, expected[alias], what + ", run again"), 1) << alias;
    if (HasFailure() || ended == kCompleted) break;
  }
  // The kills reached every table before and after its packing.
  for (const char* alias : kAliases) {
    EXPECT_GT(states_seen[alias][0], 0) << alias;
    EXPECT_GT(states_seen[alias][1], 0) << alias;
  }
  RecordProperty("writes", static_cast<int>(n));
}

}  // namespace
}  // namespace tbx::test
