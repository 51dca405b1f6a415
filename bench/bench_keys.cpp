// Keys in the zip list and the file list at a million file records against a
// thousand, through the procedures themselves (QVZFI, QVFIA) with scripted
// keys. A key's time is from the wait before it to the wait after it, so the
// redraws a key causes (a page scrolled, the file panel) are in it.
#include <random>

#include "bench.h"
#include "browse/browse.h"
#include "core/text.h"

namespace tbx::bench {
namespace {

// Runs `procedure` on the keys and notes the mean time of a key; false when
// the procedure did not wait for every key.
template <class Procedure>
bool time_keys(benchmark::State& state, Rig& r, const std::vector<int>& keys,
               Procedure procedure) {
  for (int k : keys) r.h.keys.push(k);
  r.record_waits();
  try {
    procedure();
  } catch (const KeysExhausted&) {
    r.after_keys_ran_out();
  }
  r.h.display.on_present = nullptr;
  if (r.waits.size() != keys.size() + 1) {
    state.SkipWithError("the procedure did not wait for every key");
    return false;
  }
  note_iteration(state,
                 std::chrono::duration<double>(r.waits.back() - r.waits.front()).count() /
                     static_cast<double>(keys.size()));
  return true;
}

// Forty Downs from the top of the zip list, with the file panel on: four of
// them scroll the page.
void zip_list_down(benchmark::State& state, const Shape* shape) {
  Rig& r = *catalogue(*shape).rig;
  r.app.XFIL = true;
  const std::vector<int> keys(40, key::Down);
  for (auto _ : state) {
    r.db.area("ZIPS").set_order(1);
    r.db.area("ZIPS").go_top();
    r.db.select("ZIPS");
    if (!time_keys(state, r, keys, [&] { QVZFI(r.app); })) break;
  }
}

// The zip list opened anywhere in the table (the list starts at the record
// it stands on, as after a find): twenty Downs and twenty Ups, some of them
// scrolling, so a large catalogue is not measured only at its top.
void zip_list_anywhere(benchmark::State& state, const Shape* shape) {
  Rig& r = *catalogue(*shape).rig;
  r.app.XFIL = true;
  WorkArea& zips = r.db.area("ZIPS");
  std::vector<int> keys(20, key::Down);
  keys.insert(keys.end(), 20, key::Up);
  std::mt19937 random(1);
  std::uniform_int_distribution<long> pick(0, static_cast<long>(zips.reccount()) - 30);
  for (auto _ : state) {
    zips.set_order(1);
    zips.go_top();
    zips.skip(pick(random));
    r.db.select("ZIPS");
    if (!time_keys(state, r, keys, [&] { QVZFI(r.app); })) break;
  }
}

// The file panel of the 500-member archive: Rights page through it column
// by column (each twentieth member scrolls the grid), then End, Home and
// Downs.
void file_list_keys(benchmark::State& state, const Shape* shape) {
  Rig& r = *catalogue(*shape).rig;
  App& app = r.app;
  WorkArea& zips = r.db.area("ZIPS");
  std::vector<int> keys(99, key::Right);
  keys.push_back(key::End);
  keys.push_back(key::Home);
  keys.insert(keys.end(), 19, key::Down);
  for (auto _ : state) {
    zips.set_order(2);
    zips.go_top();  // disk 1 holds the big archive first in disk order
    while (!zips.eof() && zips.field("ZNOF") != right_aligned(kBigArchiveMembers, 3)) zips.skip(1);
    r.db.select("ZIPS");
    app.DZIP = zips.field("ZNAM");
    app.DNUM = zips.field("ZDN0");
    ZipListLoop loop;
    loop.DLST = "Filename    ";
    loop.DROW = 5;
    if (!time_keys(state, r, keys, [&] { QVFIA(app, loop); })) break;
  }
  zips.set_order(1);
}

}  // namespace

void register_key_benchmarks() {
  for (const Shape* s : {&kSmall, &kBig}) {
    const std::string label = std::string("/") + s->label;
    // A fixed number of iterations: the same count keeps both sizes alike.
    add_benchmark("zip list Down (QVZFI)" + label, [s](benchmark::State& st) { zip_list_down(st, s); })
        ->UseManualTime()
        ->Iterations(300);
    add_benchmark("zip list anywhere (QVZFI)" + label, [s](benchmark::State& st) { zip_list_anywhere(st, s); })
        ->UseManualTime()
        ->Iterations(300);
    add_benchmark("file list paging (QVFIA)" + label, [s](benchmark::State& st) { file_list_keys(st, s); })
        ->UseManualTime()
        ->Iterations(100);
  }
}

void print_key_summary(const Recorder& r) {
  std::printf("\n%-34s %12s %12s\n", "one key", kSmall.label, kBig.label);
  for (const char* key :
       {"zip list Down (QVZFI)", "zip list anywhere (QVZFI)", "file list paging (QVFIA)"}) {
    const double small = r.get(std::string(key) + "/" + kSmall.label);
    const double big = r.get(std::string(key) + "/" + kBig.label);
    std::printf("%-34s %9.2f us %9.2f us\n", key, small * 1e6, big * 1e6);
    print_goal((std::string(key) + ": 1M / 1K").c_str(), small > 0 ? big / small : -1, 1.2);
  }
}

}  // namespace tbx::bench
