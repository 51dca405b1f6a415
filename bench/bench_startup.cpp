// Start-up to the zip list: QVMAN from a fresh program record (nothing of
// the catalogue in memory) until the zip list waits for its first key,
// against `cat` reading the same catalogue's table and index files once, in
// the same run.
#include "bench.h"
#include "core/core.h"

namespace tbx::bench {
namespace {

void start_up(benchmark::State& state, const Shape* shape) {
  catalogue(*shape);
  for (auto _ : state) {
    Rig r;
    r.record_waits();
    const auto start = Clock::now();
    try {
      QVMAN(r.app);
    } catch (const KeysExhausted&) {
      r.after_keys_ran_out();
    }
    if (r.waits.empty() || r.app.procs.size() > 0) {
      state.SkipWithError("the zip list did not wait for a key");
      break;
    }
    // The last wait is the zip list's: the one that found no key.
    note_iteration(state, std::chrono::duration<double>(r.waits.back() - start).count());
  }
}

std::vector<std::string> catalogue_files() {
  std::vector<std::string> out;
  for (const TableDef& table : catalogue_tables()) {
    out.push_back(table.file);
    for (const IndexDef& index : table.indexes) out.push_back(index.file);
  }
  return out;
}

void cat_files(benchmark::State& state, const Shape* shape) {
  catalogue(*shape);
  std::vector<std::string> argv = {"cat"};
  for (const std::string& f : catalogue_files()) argv.push_back(f);
  for (auto _ : state) {
    const auto start = Clock::now();
    if (run_process(argv) != 0) {
      state.SkipWithError("cat failed");
      break;
    }
    note_iteration(state, seconds_since(start));
  }
}

}  // namespace

void register_startup_benchmarks() {
  for (const Shape* s : {&kSmall, &kBig}) {
    const std::string label = std::string("/") + s->label;
    add_benchmark("start-up to the zip list (QVMAN)" + label, [s](benchmark::State& st) { start_up(st, s); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(7);
    add_benchmark("cat tables and indexes" + label, [s](benchmark::State& st) { cat_files(st, s); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(7);
  }
}

void print_startup_summary(const Recorder& r) {
  std::printf("\n%-34s %12s %12s\n", "start-up", kSmall.label, kBig.label);
  for (const char* name : {"start-up to the zip list (QVMAN)", "cat tables and indexes"}) {
    std::printf("%-34s %9.2f ms %9.2f ms\n", name, r.get(std::string(name) + "/1K") * 1e3,
                r.get(std::string(name) + "/1M") * 1e3);
  }
  const double ours = r.get("start-up to the zip list (QVMAN)/1M");
  const double cat = r.get("cat tables and indexes/1M");
  print_goal("start-up at 1M / cat of its files", ours > 0 && cat > 0 ? ours / cat : -1, 3);
}

}  // namespace tbx::bench
