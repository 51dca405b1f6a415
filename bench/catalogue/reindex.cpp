// Reindexing the big catalogue (QVZRE, the R key) against SQLite building the
// same six indexes over the same rows, on disk and in memory.
#include <sqlite3.h>

#include <stdexcept>

#include "bench.h"
#include "browse/browse.h"

namespace tbx::bench {
namespace {

// The command as the user runs it: the free records go, the tables are
// packed and the six indexes built. The first run packs; later ones find
// nothing to remove and only build.
void reindex_command(benchmark::State& state) {
  Rig& r = *catalogue(kBig).rig;
  for (auto _ : state) {
    r.h.keys.push('Y');
    ZipListLoop loop;
    loop.DLST = "Filename    ";
    QVZRE(r.app, loop);
  }
}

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
    "CREATE INDEX qvfzx ON files(fzip, fdn0)", "CREATE INDEX qvfdx ON files(fdn0)",
    "CREATE INDEX qvdnx ON disks(ddn0)",       "CREATE INDEX qvznx ON zips(znam, zdn0)",
    "CREATE INDEX qvzdx ON zips(zdn0, znam)",  "CREATE INDEX qvztx ON zips(ztyp, znam)",
};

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

void sqlite_create_index(benchmark::State& state, bool on_disk) {
  Catalogue& c = catalogue(kBig);
  const std::string path = on_disk ? (c.dir / "rows.sqlite").string() : ":memory:";
  if (on_disk) fs::remove(path);
  auto s = sqlite_with_rows(*c.rig, path);
  for (auto _ : state) {
    for (const char* sql : kSqliteIndexes) s->exec(sql);
    state.PauseTiming();
    for (const char* name : {"qvfzx", "qvfdx", "qvdnx", "qvznx", "qvzdx", "qvztx"})
      s->exec(std::string("DROP INDEX ") + name);
    state.ResumeTiming();
  }
  s.reset();
  if (on_disk) fs::remove(path);
}

}  // namespace

void register_reindex_benchmarks() {
  // SQLite first: it copies the rows of the catalogue before reindexing packs it.
  benchmark::RegisterBenchmark("SQLite CREATE INDEX x6, file", sqlite_create_index, true)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("SQLite CREATE INDEX x6, memory", sqlite_create_index, false)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("reindex command (QVZRE)", reindex_command)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
}

void print_reindex_summary(const Recorder& r) {
  std::printf("\n%-34s %12s\n", "reindex, 1M file records", "time");
  for (const char* name : {"reindex command (QVZRE)", "SQLite CREATE INDEX x6, file",
                           "SQLite CREATE INDEX x6, memory"})
    std::printf("%-34s %10.3f s\n", name, r.get(name));
  const double ours = r.get("reindex command (QVZRE)");
  for (const char* theirs : {"SQLite CREATE INDEX x6, file", "SQLite CREATE INDEX x6, memory"}) {
    const double b = r.get(theirs);
    print_goal((std::string("reindex / ") + theirs).c_str(), ours > 0 && b > 0 ? ours / b : -1, 1);
  }
}

}  // namespace tbx::bench
