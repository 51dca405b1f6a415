// The media collectors keep, as a user catalogues them: `tambrix update` of
// 200 diskette images each kept in a ZIP of its own (and, beside it, each
// gzip-compressed) against `tambrix update` of the same 200 bare images.
// Every iteration times the bare run and the wrapped runs one after the
// other, in turn first, so that both meet the machine in the same state; the
// table gives the median of the ratios of each iteration (of the wall time,
// and of the processor time the runs took) and the goal.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child.h"

namespace fs = std::filesystem;

namespace {

using tbx::bench::shell;

constexpr int kDiskettes = 200;
constexpr int kArchives = 10;
constexpr int kEntries = 20;

fs::path scratch;
std::vector<std::string> bare, zipped, gzipped;

// What a run took: wall time, and the processor time of the process (user
// and system), which the load of a shared machine disturbs less.
struct Took {
  double wall = 0, cpu = 0;
};

// Runs a program to its end with its output thrown away.
Took run(const std::vector<std::string>& args) {
  const tbx::bench::ChildRun r = tbx::bench::run_child(args);
  if (r.status != 0) throw std::runtime_error(args[0] + " " + args[3] + " failed");
  return {r.wall, r.cpu};
}

// 200 diskettes of 10 archives of 20 deflated text members, each as a bare
// 1.44M image made by mkfs.fat and mcopy, zipped by zip and gzipped by gzip.
void make_diskettes() {
  const fs::path box = scratch / "box";
  fs::create_directories(box);
  const std::string script = (scratch / "make.py").string();
  std::ofstream(script) << "import os, sys, zipfile\n"
                           "box = sys.argv[1]\n"
                           "for d in range(" << kDiskettes << "):\n"
                           "    folder = os.path.join(box, 'd%03d' % d)\n"
                           "    os.makedirs(folder)\n"
                           "    for a in range(" << kArchives << "):\n"
                           "        with zipfile.ZipFile(os.path.join(folder, 'A%03d_%d.ZIP' % (d, a)), 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "            for e in range(" << kEntries << "):\n"
                           "                z.writestr(zipfile.ZipInfo('FILE%02d.TXT' % e, (1993, 6, 15, 14, 30, 22)), 'text %d %d %d ' % (d, a, e) * 40)\n";
  shell("/usr/bin/python3 " + script + " " + box.string());
  for (int d = 0; d < kDiskettes; ++d) {
    char name[16];
    std::snprintf(name, sizeof name, "d%03d", d);
    const std::string folder = (box / name).string();
    const std::string image = folder + ".img";
    shell("/usr/sbin/mkfs.fat -C " + image + " 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " +
          image + " " + folder + "/*.ZIP :: && zip -q -j " + folder + ".zip " + image +
          " && gzip -c " + image + " > " + image + ".gz");
    bare.push_back(image);
    zipped.push_back(folder + ".zip");
    gzipped.push_back(image + ".gz");
  }
}

Took update(const std::vector<std::string>& media) {
  static int n = 0;
  const fs::path catalogue = scratch / ("catalogue" + std::to_string(n++));
  fs::create_directories(catalogue);
  std::vector<std::string> args{TAMBRIX_BINARY, "-C", catalogue.string(), "update", "--quiet"};
  args.insert(args.end(), media.begin(), media.end());
  const Took took = run(args);
  fs::remove_all(catalogue);
  return took;
}

std::map<std::string, std::vector<double>> ratios, cpu_ratios;

// One iteration: the bare images and the wrapped ones, side by side.
void side_by_side(benchmark::State& state, const std::vector<std::string>* wrapped,
                  const char* label) {
  int i = 0;
  for (auto _ : state) {
    Took ours, theirs;
    if (i++ % 2 == 0) {
      theirs = update(bare);
      ours = update(*wrapped);
    } else {
      ours = update(*wrapped);
      theirs = update(bare);
    }
    state.SetIterationTime(ours.wall);
    ratios[label].push_back(ours.wall / theirs.wall);
    cpu_ratios[label].push_back(ours.cpu / theirs.cpu);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

void summary() {
  std::printf("\n%-48s %7s %9s  %s\n", "", "ratio", "cpu ratio", "goal (on the ratio)");
  for (const auto& [what, goal] : std::vector<std::pair<std::string, double>>{
           {"update 200 zipped images / 200 bare images", 1.3},
           {"update 200 gzipped images / 200 bare images", 1.3}}) {
    const double r = median(ratios[what]), c = median(cpu_ratios[what]);
    if (r <= 0) continue;
    std::printf("%-48s %7.2f %9.2f  <= %.1f: %s\n", what.c_str(), r, c, goal,
                r <= goal ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string dir = (fs::temp_directory_path() / "tambrix-bench-media-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  scratch = dir;
  int status = 0;
  try {
    std::fprintf(stderr, "making %d diskette images, zipped and gzipped...\n", kDiskettes);
    make_diskettes();
    static const char* kZipped = "update 200 zipped images / 200 bare images";
    static const char* kGzipped = "update 200 gzipped images / 200 bare images";
    benchmark::RegisterBenchmark("update 200 zipped images", side_by_side, &zipped, kZipped)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
    benchmark::RegisterBenchmark("update 200 gzipped images", side_by_side, &gzipped, kGzipped)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
    benchmark::RunSpecifiedBenchmarks();
    summary();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    status = 1;
  }
  // TAMBRIX_BENCH_KEEP=1 keeps the images, to look into.
  if (const char* keep = std::getenv("TAMBRIX_BENCH_KEEP"); keep && *keep == '1')
    std::fprintf(stderr, "kept in %s\n", scratch.c_str());
  else
    fs::remove_all(scratch);
  benchmark::Shutdown();
  return status;
}
