// Start-up to the zip list: QVMAN from a fresh program record (nothing of
// the catalogue in memory) until the zip list waits for its first key,
// against `cat` reading the same catalogue's table and index files once,
// side by side in each iteration.
#include "bench.h"
#include "core/core.h"

namespace tbx::bench {
namespace {

// The seconds from the start of QVMAN to the zip list's first wait; -1
// when it did not get there.
double start_up(const Shape& shape) {
  catalogue(shape);
  Rig r;
  r.record_waits();
  const auto start = Clock::now();
  try {
    QVMAN(r.app);
  } catch (const KeysExhausted&) {
    r.after_keys_ran_out();
  }
  if (r.waits.empty() || !r.app.procs.empty()) return -1;
  // The last wait is the zip list's: the one that found no key.
  return std::chrono::duration<double>(r.waits.back() - start).count();
}

double cat_files(const Shape& shape) {
  catalogue(shape);
  std::vector<std::string> argv = {"cat"};
  for (const TableDef& table : catalogue_tables()) {
    argv.push_back(table.file);
    for (const IndexDef& index : table.indexes) argv.push_back(index.file);
  }
  const auto start = Clock::now();
  if (run_process(argv) != 0) return -1;
  return seconds_since(start);
}

constexpr const char* kName = "start-up to the zip list (QVMAN)";
constexpr const char* kCat = "cat tables and indexes";

}  // namespace

void register_startup_benchmarks() {
  add_benchmark(kName, [](benchmark::State& state) {
    for (auto _ : state) {
      double total = 0;
      for (const Shape* s : {&kSmall, &kBig}) {
        const double ours = start_up(*s);
        const double cat = cat_files(*s);
        if (ours <= 0 || cat <= 0) {
          state.SkipWithError("start-up or cat failed");
          return;
        }
        note(std::string(kName) + "/" + s->label, ours);
        note(std::string(kCat) + "/" + s->label, cat);
        note(std::string("start-up / cat/") + s->label, ours / cat);
        total += ours + cat;
      }
      note_iteration(state, total);
    }
  })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(9);
}

void print_startup_summary(const Recorder&) {
  std::printf("\n%-34s %12s %12s\n", "start-up (median)", kSmall.label, kBig.label);
  for (const char* name : {kName, kCat}) {
    std::printf("%-34s %9.2f ms %9.2f ms\n", name, median(std::string(name) + "/1K") * 1e3,
                median(std::string(name) + "/1M") * 1e3);
  }
  print_goal("start-up at 1M / cat of its files", median("start-up / cat/1M"), 3);
}

}  // namespace tbx::bench
