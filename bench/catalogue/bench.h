// What the benchmarks share: the program record over a catalogue directory
// (headless: scripted keys, a virtual clock, a display that records when the
// program waits), catalogues generated through the table engine, folders of
// real zip archives, child processes timed from outside, and the table of
// times every benchmark reports into.
//
// Every benchmark goes through the program's own procedures as a key press
// does (QVZFI, QVFIA, QVDUP, QVMAN, QVZRE), never through a copy of their
// loops; the yardsticks beside them run in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/catalogue.h"
#include "dos/dos.h"
#include "terminal/headless.h"
#include "terminal/input.h"
#include "storage/table.h"

namespace tbx::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);

// The program record over the current directory, headless. Drive A: is a
// removable folder drive when a folder is given.
struct Rig {
  explicit Rig(const fs::path& drive_a = {});
  Headless h;
  Input input{h.console};
  Database db;
  dos::Dos dos;
  App app{h.console, input, db, dos};
  // The times of the waits for a key since the last clear, in order.
  std::vector<Clock::time_point> waits;
  void record_waits();
  // A key script that ran out leaves the procedure stack as it was.
  void after_keys_ran_out();
};

// --- the catalogues ------------------------------------------------------------

// A catalogue as diskettes leave it after some have been re-catalogued: a
// tenth of the file records free, in runs after each diskette's records;
// numeric disk numbers only; the first zip has 500 members (the file list's
// archive), every other one `files_per_zip`.
struct Shape {
  const char* label;
  int file_records;   // in all, free ones included
  int files_per_zip;  // of every zip but the first
  int zips_per_disk;
  int free_files() const { return file_records / 10; }
  int zips() const;
  int disks() const;
};
inline constexpr int kBigArchiveMembers = 500;
inline constexpr Shape kSmall{"1K", 1'000, 8, 10};
inline constexpr Shape kBig{"1M", 1'000'000, 20, 50};

struct Catalogue {
  Shape shape;
  fs::path dir;
  std::unique_ptr<Rig> rig;  // the catalogue open, as start-up leaves it
  double generation_seconds = 0;
};

// Writes the catalogue into `dir` through the table engine, then opens it
// with QVSET, which builds the index files.
void generate(Catalogue& c);
// The catalogues of this run by label; made current directory on access.
Catalogue& catalogue(const Shape& s);
std::map<std::string, Catalogue>& catalogues();
fs::path scratch_dir();

// --- archives and processes -----------------------------------------------------

// `count` zip archives of `entries` stored members each, written by the
// system Python's zipfile module into `dir` (made if missing).
void write_archives(const fs::path& dir, int count, int entries);
// Runs argv (argv[0] found on PATH) with stdout and stderr to /dev/null and
// returns its exit status; throws when it cannot be started.
int run_process(const std::vector<std::string>& argv);
// Runs argv as run_process does, and returns what it wrote on standard
// output; throws when it cannot be started or fails.
std::string process_output(const std::vector<std::string>& argv);
// The archives of a folder, sorted by name.
std::vector<fs::path> archives_in(const fs::path& dir);

// --- the table of times -----------------------------------------------------------

// Keeps each benchmark's time per iteration, in seconds: the median of its
// iterations when it recorded them (see note_iteration), else its mean.
class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder();
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override;
  double get(const std::string& name) const;
};

// Registers a benchmark whose iterations note their own times.
benchmark::internal::Benchmark* add_benchmark(const std::string& name,
                                              std::function<void(benchmark::State&)> body);
// Sets the iteration's manual time and keeps it for the median.
void note_iteration(benchmark::State& state, double seconds);

// Values noted by name while the benchmarks run: the times of what one
// iteration measures side by side, and their ratios, taken within the same
// iteration so that a machine busy with other work slows both alike.
void note(const std::string& name, double value);
// The median of what was noted under `name`; -1 when nothing was.
double median(const std::string& name);

// Registration of each group of benchmarks, and its lines of the summary.
void register_key_benchmarks();
void register_update_benchmarks();
void register_startup_benchmarks();
void register_reindex_benchmarks();
void print_key_summary(const Recorder& r);
void print_update_summary(const Recorder& r);
void print_startup_summary(const Recorder& r);
void print_reindex_summary(const Recorder& r);

// One line of a summary: a ratio against its goal.
void print_goal(const char* what, double ratio, double goal);

}  // namespace tbx::bench
