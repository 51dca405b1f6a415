// Keys in the zip list and the file list at a million file records against a
// thousand, through the procedures themselves (QVZFI, QVFIA) with scripted
// keys. A key's time is from the wait before it to the wait after it, so the
// redraws a key causes (a page scrolled, the file panel) are in it. Every
// iteration runs the same keys on both catalogues, one after the other, and
// notes the ratio of the two.
#include <random>

#include "bench.h"
#include "browse/browse.h"
#include "core/text.h"

namespace tbx::bench {
namespace {

// Runs `procedure` on the keys; the mean time of a key, or -1 when the
// procedure did not wait for every key.
template <class Procedure>
double time_keys(Rig& r, const std::vector<int>& keys, Procedure procedure) {
  for (int k : keys) r.h.keys.push(k);
  r.record_waits();
  try {
    procedure();
  } catch (const KeysExhausted&) {
    r.after_keys_ran_out();
  }
  r.h.display.on_present = nullptr;
  if (r.waits.size() != keys.size() + 1) return -1;
  return std::chrono::duration<double>(r.waits.back() - r.waits.front()).count() /
         static_cast<double>(keys.size());
}

// Forty Downs from the top of the zip list, with the file panel on: four of
// them scroll the page.
double zip_list_down(const Shape& shape, std::mt19937&) {
  Rig& r = *catalogue(shape).rig;
  r.app.XFIL = true;
  r.db.area("ZIPS").set_order(1);
  r.db.area("ZIPS").go_top();
  r.db.select("ZIPS");
  return time_keys(r, std::vector<int>(40, key::Down), [&] { QVZFI(r.app); });
}

// The zip list opened anywhere in the table (the list starts at the record
// it stands on, as after a find): twenty Downs and twenty Ups, some of them
// scrolling, so a large catalogue is not measured only at its top.
double zip_list_anywhere(const Shape& shape, std::mt19937& random) {
  Rig& r = *catalogue(shape).rig;
  r.app.XFIL = true;
  WorkArea& zips = r.db.area("ZIPS");
  std::vector<int> keys(20, key::Down);
  keys.insert(keys.end(), 20, key::Up);
  zips.set_order(1);
  zips.go_top();
  zips.skip(std::uniform_int_distribution<long>(0, static_cast<long>(zips.reccount()) - 30)(random));
  r.db.select("ZIPS");
  return time_keys(r, keys, [&] { QVZFI(r.app); });
}

// The file panel of the 500-member archive: Rights page through it column
// by column (each twentieth member scrolls the grid), then End, Home and
// Downs.
double file_list_keys(const Shape& shape, std::mt19937&) {
  Rig& r = *catalogue(shape).rig;
  App& app = r.app;
  WorkArea& zips = r.db.area("ZIPS");
  std::vector<int> keys(99, key::Right);
  keys.push_back(key::End);
  keys.push_back(key::Home);
  keys.insert(keys.end(), 19, key::Down);
  zips.set_order(2);
  zips.go_top();  // disk 1 holds the big archive first in disk order
  while (!zips.eof() && zips.field("ZNOF") != right_aligned(kBigArchiveMembers, 3)) zips.skip(1);
  r.db.select("ZIPS");
  app.DZIP = zips.field("ZNAM");
  app.DNUM = zips.field("ZDN0");
  ZipListLoop loop;
  loop.DLST = "Filename    ";
  loop.DROW = 5;
  const double seconds = time_keys(r, keys, [&] { QVFIA(app, loop); });
  zips.set_order(1);
  return seconds;
}

using KeyRun = double (*)(const Shape&, std::mt19937&);

struct KeyBenchmark {
  const char* name;
  KeyRun run;
  int iterations;
};

constexpr KeyBenchmark kKeyBenchmarks[] = {
    {"zip list Down (QVZFI)", zip_list_down, 300},
    {"zip list anywhere (QVZFI)", zip_list_anywhere, 300},
    {"file list paging (QVFIA)", file_list_keys, 100},
};

std::string ratio_name(const char* name) { return std::string(name) + ": 1M / 1K"; }

}  // namespace

void register_key_benchmarks() {
  for (const KeyBenchmark& b : kKeyBenchmarks) {
    add_benchmark(b.name, [b](benchmark::State& state) {
      std::mt19937 random(1);
      for (auto _ : state) {
        const double small = b.run(kSmall, random);
        const double big = b.run(kBig, random);
        if (small <= 0 || big <= 0) {
          state.SkipWithError("the procedure did not wait for every key");
          break;
        }
        note(std::string(b.name) + "/1K", small);
        note(std::string(b.name) + "/1M", big);
        note(ratio_name(b.name), big / small);
        note_iteration(state, small + big);
      }
    })
        ->UseManualTime()
        ->Iterations(b.iterations);
  }
}

void print_key_summary(const Recorder&) {
  std::printf("\n%-34s %12s %12s\n", "one key (median)", kSmall.label, kBig.label);
  for (const KeyBenchmark& b : kKeyBenchmarks) {
    std::printf("%-34s %9.2f us %9.2f us\n", b.name, median(std::string(b.name) + "/1K") * 1e6,
                median(std::string(b.name) + "/1M") * 1e6);
    print_goal(ratio_name(b.name).c_str(), median(ratio_name(b.name)), 1.2);
  }
}

}  // namespace tbx::bench
