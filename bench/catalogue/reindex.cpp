// Reindexing the big catalogue (QVZRE, the R key) against SQLite building the
// same seven indexes over the same rows in a database file, side by side in
// each of five rounds. Every reindex starts from the same catalogue, its free
// records still there: a copy made once is put back before each round.
#include <sqlite3.h>

#include <stdexcept>

#include "bench.h"
#include "browse/browse.h"
#include "core/core.h"

namespace tbx::bench {
namespace {

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
      throw std::runtime_error("sqlite open " + path);
  }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string what = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + what + " in " + sql);
    }
  }
};

const char* const kSqliteIndexes[] = {
    "CREATE INDEX qvfzx ON files(fzip, fdn0)",
    "CREATE INDEX qvfdx ON files(fdn0)",
    "CREATE INDEX qvfnx ON files(upper(fnam), fdn0, fzip)",
    "CREATE INDEX qvdnx ON disks(ddn0)",
    "CREATE INDEX qvznx ON zips(znam, zdn0)",
    "CREATE INDEX qvzdx ON zips(zdn0, znam)",
    "CREATE INDEX qvztx ON zips(ztyp, znam)",
};
const char* const kSqliteIndexNames[] = {"qvfzx", "qvfdx", "qvfnx", "qvdnx",
                                         "qvznx", "qvzdx", "qvztx"};

// The rows of the catalogue's tables as they are now, copied into SQLite
// outside the timing, with a page cache of 256 MiB so that its sort is not
// starved of memory.
std::unique_ptr<Sqlite> sqlite_with_rows(Rig& r, const std::string& path) {
  auto s = std::make_unique<Sqlite>(path);
  s->exec("PRAGMA cache_size = -262144");
  for (const char* alias : {"DISKS", "ZIPS", "FILES"}) {
    WorkArea& area = r.db.area(alias);
    const auto& fields = area.fields();
    std::string create = "CREATE TABLE " + std::string(alias) + " (";
    std::string insert = "INSERT INTO " + std::string(alias) + " VALUES (";
    for (std::size_t f = 0; f < fields.size(); ++f) {
      create += (f ? ", " : "") + fields[f].name + " TEXT";
      insert += f ? ", ?" : "?";
    }
    s->exec(create + ")");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(s->db, (insert + ")").c_str(), -1, &stmt, nullptr);
    s->exec("BEGIN");
    const int order = area.order();
    area.set_order(0);
    for (area.go_top(); !area.eof(); area.skip(1)) {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::string value = area.field(static_cast<int>(f));
        sqlite3_bind_text(stmt, static_cast<int>(f + 1), value.c_str(),
                          static_cast<int>(value.size()), SQLITE_TRANSIENT);
      }
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    area.set_order(order);
    s->exec("COMMIT");
    sqlite3_finalize(stmt);
  }
  return s;
}

// The files of the catalogue in `from` copied into `to`.
void copy_catalogue(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.is_regular_file())
      fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
}

// The member and archive tables the catalogue keeps beside its Part tables
// removed, as in a catalogue from before them (start-up makes them empty).
void remove_exact_tables(const fs::path& dir) {
  for (const char* name : {"QVMBR.DBF", "QVMBR.DBT", "QVMBR.CPG", "QVARC.DBF"}) fs::remove(dir / name);
}

// The two catalogues reindexed: with the member and archive tables beside
// the Part tables, as this program makes them, and with the Part tables alone.
struct Variant {
  const char* benchmark;
  const char* reindex;
  const char* sqlite;
  const char* ratio;
  bool exact;
};
constexpr Variant kVariants[] = {
    {"reindex against SQLite", "reindex command (QVZRE)", "SQLite CREATE INDEX x7, file",
     "reindex / SQLite", true},
    {"reindex against SQLite, Part tables only", "reindex command, Part tables only",
     "SQLite CREATE INDEX x7, file (again)", "reindex / SQLite, Part tables only", false},
};

}  // namespace

void register_reindex_benchmarks() {
  for (const Variant& variant : kVariants) {
  add_benchmark(variant.benchmark, [&variant](benchmark::State& state) {
    const char* const kReindex = variant.reindex;
    const char* const kSqlite = variant.sqlite;
    Catalogue& c = catalogue(kBig);
    const fs::path pristine = scratch_dir() / "reindex-pristine";
    c.rig->db.close_all();
    copy_catalogue(c.dir, pristine);
    const std::string path = (scratch_dir() / "rows.sqlite").string();
    fs::remove(path);
    c.rig = std::make_unique<Rig>();
    QVSET(c.rig->app);
    auto sqlite = sqlite_with_rows(*c.rig, path);
    for (auto _ : state) {
      // The catalogue as it was, opened as start-up opens it.
      c.rig->db.close_all();
      copy_catalogue(pristine, c.dir);
      if (!variant.exact) remove_exact_tables(c.dir);
      catalogue(kBig);
      c.rig = std::make_unique<Rig>();
      QVSET(c.rig->app);
      Rig& r = *c.rig;
      r.h.keys.push('Y');
      ZipListLoop loop;
      loop.DLST = "Filename    ";
      const auto start = Clock::now();
      QVZRE(r.app, loop);
      const double ours = seconds_since(start);
      const auto theirs_start = Clock::now();
      for (const char* sql : kSqliteIndexes) sqlite->exec(sql);
      const double theirs = seconds_since(theirs_start);
      for (const char* name : kSqliteIndexNames) sqlite->exec(std::string("DROP INDEX ") + name);
      note(kReindex, ours);
      note(kSqlite, theirs);
      note(variant.ratio, ours / theirs);
      note_iteration(state, ours + theirs);
    }
    sqlite.reset();
    fs::remove(path);
    // The catalogue as the other benchmarks found it.
    c.rig->db.close_all();
    for (const auto& e : fs::directory_iterator(c.dir)) fs::remove(e.path());
    copy_catalogue(pristine, c.dir);
    fs::remove_all(pristine);
    catalogue(kBig);
    c.rig = std::make_unique<Rig>();
    QVSET(c.rig->app);
  })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  }
}

void print_reindex_summary(const Recorder&) {
  std::printf("\n%-38s %12s\n", "reindex, 1M file records", "median");
  for (const Variant& v : kVariants)
    for (const char* name : {v.reindex, v.sqlite}) std::printf("%-38s %10.3f s\n", name, median(name));
  print_goal("reindex / SQLite CREATE INDEX x7", median("reindex / SQLite"), 0.15);
  print_goal("reindex / SQLite CREATE INDEX x7, Part tables only",
             median("reindex / SQLite, Part tables only"), 0.15);
}

}  // namespace tbx::bench
