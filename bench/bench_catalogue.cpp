// How the catalogue's speed holds up with its size: one key in the zip list
// and in the file list at a million file records against a thousand, and
// reindexing the big catalogue against SQLite building the same six indexes
// over the same rows. Both catalogues are generated once per run into a
// scratch directory through the table engine; the run ends with a table of
// the ratios and the goals (key time within 2x, reindex no slower).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/app.h"
#include "core/catalogue.h"
#include "core/config.h"
#include "core/core.h"
#include "core/text.h"
#include "dos/dos.h"
#include "platform/headless.h"
#include "platform/input.h"
#include "platform/table.h"

namespace fs = std::filesystem;
using namespace tbx;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- the catalogues ------------------------------------------------------------

// Ten zips to a disk and twenty files to a zip, as a well-filled diskette.
struct Sizes {
  const char* label;
  int disks;
  int zips() const { return disks * 10; }
  int files() const { return zips() * 20; }
};
constexpr Sizes kSmall{"1K", 5};
constexpr Sizes kBig{"1M", 5'000};

// Three characters that sort as disk numbers do up to 999 ("  7"); beyond,
// a letter and two base-36 digits, so all 5,000 disks keep distinct keys.
std::string disk_number(int d) {
  if (d + 1 <= 999) return right_aligned(d + 1, 3);
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const int k = d + 1 - 1000;
  return std::string{static_cast<char>('A' + k / 1296), digits[k / 36 % 36], digits[k % 36]};
}

// Distinct eight-letter names whose order has nothing to do with the order
// the zips were catalogued in, so building the name index really sorts.
std::string zip_name(int z, int zips) {
  long p = (static_cast<long>(z) * 7919 + 13) % zips;  // 7919 is prime: a permutation
  std::string name(8, 'A');
  for (int i = 7; i >= 1; --i, p /= 26)
    name[static_cast<std::size_t>(i)] = static_cast<char>('A' + p % 26);
  name[0] = static_cast<char>('B' + z % 20);
  return name;
}

const char* const kTypes[] = {"UTIL", "GAME", "COMM", "    ", "DEV ", "GRAF"};

// One row of each table, field values in field order; generated the same
// way for our tables and for SQLite's.
std::vector<std::string> disk_row(int d) { return {disk_number(d), "1.44M", " 980k", " 444k"}; }
std::vector<std::string> zip_row(int z, int zips) {
  const std::string name = zip_name(z, zips);
  return {" ",
          name,
          disk_number(z / 10),
          kTypes[z % 6],
          "catalogued archive " + name,
          right_aligned(z % 900 + 10, 4) + "k",
          right_aligned(z % 990 + 30, 4) + "k",
          " 20"};
}
std::vector<std::string> file_row(int f, int zips) {
  const int z = f / 20;
  return {zip_name(z, zips),
          disk_number(z / 10),
          "FILE" + right_aligned(f % 20, 2) + ".EXE",
          "  12k",
          "  30k",
          "06-15-93",
          "14:30:22"};
}

// The program record over a catalogue directory, headless.
struct Rig {
  Headless h;
  Input input{h.console};
  Database db;
  dos::Dos dos{dos::default_drives(), 2};
  App app{h.console, input, db, dos};

  Rig() {
    set_default_config(app, true);
    build_colour_strings(app);
    app.DBOX = "\xDB\xDF\xDB\xDB\xDB\xDC\xDB\xDB ";
    app.DN0D = 3;
  }
  // A key script that ran out leaves the procedure stack as it was.
  void after_keys_ran_out() {
    app.procs.clear();
    app.failed_proc.reset();
  }
};

struct Catalogue {
  Sizes sizes;
  fs::path dir;
  std::unique_ptr<Rig> rig;
  double generation_seconds = 0;
};

void enter(const Catalogue& c) { fs::current_path(c.dir); }

void append_rows(Database& db, const TableDef& def, int count,
                 const std::function<std::vector<std::string>(int)>& row_of) {
  db.use(def.area, def.file);
  WorkArea& area = db.current();
  for (int i = 0; i < count; ++i) {
    const std::vector<std::string> row = row_of(i);
    area.append_blank();
    for (std::size_t f = 0; f < row.size(); ++f) area.replace(def.fields[f].name, row[f]);
  }
  db.close(def.area);
}

// Empty tables from start-up, rows appended with no index open, then the
// next start-up builds the six indexes, which no longer match their tables.
void generate(Catalogue& c) {
  const auto start = Clock::now();
  fs::create_directories(c.dir);
  enter(c);
  {
    Rig empty;
    QVSET(empty.app);
    empty.db.close_all();
    const int zips = c.sizes.zips();
    append_rows(empty.db, table_def("DISKS"), c.sizes.disks, disk_row);
    append_rows(empty.db, table_def("ZIPS"), zips, [&](int z) { return zip_row(z, zips); });
    append_rows(empty.db, table_def("FILES"), c.sizes.files(),
                [&](int f) { return file_row(f, zips); });
  }
  c.rig = std::make_unique<Rig>();
  QVSET(c.rig->app);
  c.generation_seconds = seconds_since(start);
}

std::map<std::string, Catalogue> catalogues;

Catalogue& catalogue(const Sizes& s) {
  Catalogue& c = catalogues.at(s.label);
  enter(c);
  return c;
}

// --- keys ----------------------------------------------------------------------

constexpr int kDownsPerRun = 40;  // fewer than the small catalogue's 50 zips

// Down in the zip list with the file panel on, the procedure itself: each
// run of the zip list starts at the top and takes 40 Downs (four of them
// scroll the page). A key's time is from the wait before it to the wait
// after it.
void zip_list_down(benchmark::State& state, const Sizes* sizes) {
  Rig& r = *catalogue(*sizes).rig;
  r.app.XFIL = true;
  std::vector<Clock::time_point> waits;
  waits.reserve(kDownsPerRun + 1);
  r.h.display.on_present = [&](const Screen&) { waits.push_back(Clock::now()); };
  for (auto _ : state) {
    waits.clear();
    for (int i = 0; i < kDownsPerRun; ++i) r.h.keys.push(key::Down);
    try {
      QVZFI(r.app);
    } catch (const KeysExhausted&) {
      r.after_keys_ran_out();
    }
    if (waits.size() != kDownsPerRun + 1) {
      state.SkipWithError("the zip list did not wait for every key");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(waits.back() - waits.front()).count() /
                           kDownsPerRun);
  }
  r.h.display.on_present = nullptr;
}

// The same pass of the zip list's key loop (Down, the bar, the file panel's
// seek and twenty cells, the disk's seek, the values) at zips anywhere in
// the table, so the big catalogue is not measured only at its top.
void zip_list_pass(App& app, WorkArea& zips, WorkArea& files, WorkArea& disks) {
  Screen& s = app.screen;
  zips.skip(1);
  if (zips.eof()) zips.go_top();
  while (!zips.eof() && zips.field("ZNAM") == free_fill(8)) zips.skip(1);
  app.DZIP = zips.field("ZNAM");
  app.DNUM = zips.field("ZDN0");
  const std::string line =
      " " + app.DZIP + " " + app.DNUM + " " + zips.field("ZTYP") + " " + zips.field("ZDES");
  s.set_colour(app.MBCOL);
  s.say(6, 2, line);
  s.set_colour(app.NTCOL);
  files.seek(app.DZIP + app.DNUM);
  for (int col = 2; col <= 44; col += 14) {
    for (int row = 16; row <= 20; ++row) {
      if (!files.eof() && files.field("FZIP") == app.DZIP && files.field("FDN0") == app.DNUM) {
        s.say(row, col, " " + files.field("FNAM"));
        files.skip(1);
      } else {
        s.say(row, col, std::string(13, ' '));
      }
    }
  }
  s.set_colour(app.ERCOL);
  const bool known = disks.seek(app.DNUM);
  s.say(18, 67, known ? disks.field("DSIZ") : "*****");
  s.say(19, 67, known ? disks.field("DUSE") : "*****");
  s.say(20, 67, known ? disks.field("DRMN") : "*****");
  s.say(12, 69, zips.field("ZCSZ"));
  s.say(13, 69, zips.field("ZRSZ"));
  s.say(14, 71, zips.field("ZNOF"));
  s.set_colour(app.NTCOL);
  s.say(6, 2, line);
}

void zip_list_down_anywhere(benchmark::State& state, const Sizes* sizes) {
  Rig& r = *catalogue(*sizes).rig;
  WorkArea& zips = r.db.area("ZIPS");
  WorkArea& files = r.db.area("FILES");
  WorkArea& disks = r.db.area("DISKS");
  zips.set_order(1);
  std::mt19937 random(1);
  std::uniform_int_distribution<std::uint32_t> pick(1, zips.reccount());
  for (auto _ : state) {
    zips.go_to(pick(random));
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) zip_list_pass(r.app, zips, files, disks);
    state.SetIterationTime(seconds_since(start) / 10);
  }
  r.db.select("ZIPS");
}

// Down in the file list panel, the procedure itself: the panel view opened
// on an archive picked at random, then nineteen Downs over its members. A
// key's time is from the wait before it to the wait after it.
constexpr int kFileDowns = 19;

void file_list_down(benchmark::State& state, const Sizes* sizes) {
  Rig& r = *catalogue(*sizes).rig;
  App& app = r.app;
  WorkArea& zips = r.db.area("ZIPS");
  zips.set_order(1);
  std::mt19937 random(2);
  std::uniform_int_distribution<std::uint32_t> pick(1, zips.reccount());
  std::vector<Clock::time_point> waits;
  waits.reserve(kFileDowns + 1);
  r.h.display.on_present = [&](const Screen&) { waits.push_back(Clock::now()); };
  for (auto _ : state) {
    zips.go_to(pick(random));
    r.db.select("ZIPS");
    app.DZIP = zips.field("ZNAM");
    app.DNUM = zips.field("ZDN0");
    ZipListLoop loop;
    loop.DLST = "Filename    ";
    loop.DROW = 5;
    waits.clear();
    for (int i = 0; i < kFileDowns; ++i) r.h.keys.push(key::Down);
    try {
      QVFIA(app, loop);
    } catch (const KeysExhausted&) {
      r.after_keys_ran_out();
    }
    if (waits.size() != kFileDowns + 1) {
      state.SkipWithError("the file list did not wait for every key");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(waits.back() - waits.front()).count() /
                           kFileDowns);
  }
  r.h.display.on_present = nullptr;
  r.db.select("ZIPS");
}

// --- reindexing -------------------------------------------------------------------

// The command as the user runs it: no free records, so nothing is packed;
// the six indexes are built and the tables reopened with them.
void reindex_command(benchmark::State& state) {
  Rig& r = *catalogue(kBig).rig;
  for (auto _ : state) {
    r.h.keys.push('Y');
    ZipListLoop loop;
    loop.DLST = "Filename    ";
    QVZRE(r.app, loop);
  }
}

// The engine's part with the pack done anyway: each table copied whole
// (there is nothing to remove), its indexes built, the table reopened.
void pack_and_index(benchmark::State& state) {
  Rig& r = *catalogue(kBig).rig;
  for (auto _ : state) {
    for (const char* alias : {"FILES", "DISKS", "ZIPS"}) {
      const TableDef& def = table_def(alias);
      r.db.use(def.area, def.file);
      r.db.current().pack();
      std::vector<std::string> index_files;
      for (const IndexDef& index : def.indexes) {
        r.db.create_index(index.file, index.key);
        index_files.push_back(index.file);
      }
      r.db.use(def.area, def.file, def.alias, index_files);
    }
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

void load_table(Sqlite& s, const TableDef& def, int count,
                const std::function<std::vector<std::string>(int)>& row_of) {
  std::string create = "CREATE TABLE " + std::string(def.alias) + " (";
  std::string insert = "INSERT INTO " + std::string(def.alias) + " VALUES (";
  for (std::size_t f = 0; f < def.fields.size(); ++f) {
    create += (f ? ", " : "") + def.fields[f].name + " TEXT";
    insert += f ? ", ?" : "?";
  }
  s.exec(create + ")");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(s.db, (insert + ")").c_str(), -1, &stmt, nullptr);
  s.exec("BEGIN");
  for (int i = 0; i < count; ++i) {
    const std::vector<std::string> row = row_of(i);
    for (std::size_t f = 0; f < row.size(); ++f)
      sqlite3_bind_text(stmt, static_cast<int>(f + 1), row[f].c_str(),
                        static_cast<int>(row[f].size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  s.exec("COMMIT");
  sqlite3_finalize(stmt);
}

// SQLite with the rows of the big catalogue, loaded outside the timing,
// with a page cache of 256 MiB so that its sort is not starved of memory.
std::unique_ptr<Sqlite> sqlite_with_rows(const std::string& path) {
  auto s = std::make_unique<Sqlite>(path);
  s->exec("PRAGMA cache_size = -262144");
  const int zips = kBig.zips();
  load_table(*s, table_def("DISKS"), kBig.disks, disk_row);
  load_table(*s, table_def("ZIPS"), zips, [&](int z) { return zip_row(z, zips); });
  load_table(*s, table_def("FILES"), kBig.files(), [&](int f) { return file_row(f, zips); });
  return s;
}

void sqlite_create_index(benchmark::State& state, bool on_disk) {
  enter(catalogues.at(kBig.label));
  const std::string path =
      on_disk ? (catalogues.at(kBig.label).dir / "rows.sqlite").string() : ":memory:";
  if (on_disk) fs::remove(path);
  auto s = sqlite_with_rows(path);
  for (auto _ : state) {
    for (const char* sql : kSqliteIndexes) s->exec(sql);
    state.PauseTiming();
    for (const char* name : {"qvfzx", "qvfdx", "qvdnx", "qvznx", "qvzdx", "qvztx"})
      s->exec(std::string("DROP INDEX ") + name);
    state.ResumeTiming();
  }
}

// --- the table of ratios ---------------------------------------------------------

// Keeps each benchmark's time per iteration, in seconds, for the summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: the output is often kept in a file.
  Recorder() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds[run.run_name.function_name] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_summary(const Recorder& r) {
  const auto get = [&](const std::string& name) {
    const auto it = r.seconds.find(name);
    return it == r.seconds.end() ? -1.0 : it->second;
  };
  std::printf("\nCatalogues: %s files %d in %.1f s, %s files %d in %.2f s\n", kBig.label,
              kBig.files(), catalogues.at(kBig.label).generation_seconds, kSmall.label,
              kSmall.files(), catalogues.at(kSmall.label).generation_seconds);
  std::printf("\n%-34s %12s %12s %8s  %s\n", "one key", "1K files", "1M files", "1M/1K", "goal");
  for (const char* key : {"zip list Down (QVZFI)", "zip list Down, anywhere", "file list Down (QVFIA)"}) {
    const double small = get(std::string(key) + "/1K");
    const double big = get(std::string(key) + "/1M");
    if (small <= 0 || big <= 0) continue;
    std::printf("%-34s %9.2f us %9.2f us %8.2f  %s\n", key, small * 1e6, big * 1e6, big / small,
                big / small <= 2 ? "<= 2: met" : "<= 2: NOT met");
  }
  std::printf("\n%-34s %12s %12s %8s  %s\n", "reindex, 1M files", "ours", "SQLite", "ours/SQL",
              "goal");
  struct Yardstick {
    const char* name;
    const char* short_name;
  };
  for (const char* ours : {"reindex command (QVZRE)", "pack + 6 indexes"}) {
    for (const Yardstick theirs :
         {Yardstick{"SQLite CREATE INDEX x6, file", "SQLite on disk"},
          Yardstick{"SQLite CREATE INDEX x6, memory", "SQLite in memory"}}) {
      const double a = get(ours);
      const double b = get(theirs.name);
      if (a <= 0 || b <= 0) continue;
      std::printf("%-34s %10.3f s %10.3f s %8.2f  %s, against %s\n", ours, a, b, a / b,
                  a <= b ? "<= 1: met" : "<= 1: NOT met", theirs.short_name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const fs::path previous = fs::current_path();
  std::string scratch = (fs::temp_directory_path() / "tambrix-bench-XXXXXX").string();
  if (!::mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  int status = 0;
  try {
    for (const Sizes* s : {&kSmall, &kBig}) {
      Catalogue& c = catalogues[s->label];
      c.sizes = *s;
      c.dir = fs::path(scratch) / s->label;
      std::fprintf(stderr, "generating %d file records...\n", s->files());
      generate(c);
    }
    for (const Sizes* s : {&kSmall, &kBig}) {
      const std::string label = std::string("/") + s->label;
      // A fixed number of iterations: the time reported is a key's, an
      // iteration takes many keys, and the same count keeps both sizes alike.
      benchmark::RegisterBenchmark(("zip list Down (QVZFI)" + label).c_str(), zip_list_down, s)
          ->UseManualTime()
          ->Iterations(500);
      benchmark::RegisterBenchmark(("zip list Down, anywhere" + label).c_str(),
                                   zip_list_down_anywhere, s)
          ->UseManualTime()
          ->Iterations(2000);
      benchmark::RegisterBenchmark(("file list Down (QVFIA)" + label).c_str(), file_list_down, s)
          ->UseManualTime()
          ->Iterations(2000);
    }
    benchmark::RegisterBenchmark("reindex command (QVZRE)", reindex_command)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("pack + 6 indexes", pack_and_index)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("SQLite CREATE INDEX x6, file", sqlite_create_index, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("SQLite CREATE INDEX x6, memory", sqlite_create_index, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    print_summary(recorder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    status = 1;
  }
  for (auto& [label, c] : catalogues) c.rig.reset();
  fs::current_path(previous);
  fs::remove_all(scratch);
  benchmark::Shutdown();
  return status;
}
