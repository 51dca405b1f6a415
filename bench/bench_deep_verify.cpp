// verify --deep as a user runs it, side by side with Info-ZIP's `unzip -tq`
// over the same 200 deflated archives of one folder diskette (a single unzip
// process given the wildcard, as a user would test a folder). Each round
// times both, one after the other; the run ends with the median of the
// rounds' ratios and its goal.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child.h"

namespace fs = std::filesystem;

namespace {


constexpr int kArchives = 200;
constexpr int kMembers = 12;
constexpr int kRounds = 7;
constexpr double kGoal = 1.0;

// Runs a program to its end with its output thrown away; its wall time.
double run(const std::vector<std::string>& args, const fs::path& cwd) {
  const tbx::bench::ChildRun r = tbx::bench::run_child(args, cwd);
  if (r.status != 0)
    throw std::runtime_error(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed");
  return r.wall;
}

// 200 archives of text and program-like bytes, deflated by Python's zipfile
// (zlib), some 60 KiB of data each.
void make_archives(const fs::path& floppy) {
  fs::create_directories(floppy);
  const fs::path script = floppy.parent_path() / "make.py";
  std::ofstream(script) << "import os, random, sys, zipfile\n"
                           "random.seed(7)\n"
                           "words = [''.join(random.choice('abcdefghij') for _ in range(random.randint(2, 9))) for _ in range(500)]\n"
                           "for a in range(" << kArchives << "):\n"
                           "    with zipfile.ZipFile(os.path.join(sys.argv[1], 'A%03d.ZIP' % a), 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "        for m in range(" << kMembers << "):\n"
                           "            text = ' '.join(random.choice(words) for _ in range(800))\n"
                           "            code = bytes(random.randrange(256) if random.random() < 0.3 else 0 for _ in range(1500))\n"
                           "            z.writestr('M%02d.DAT' % m, text.encode() + code)\n";
  if (std::system(("/usr/bin/python3 " + script.string() + " " + floppy.string()).c_str()) != 0)
    throw std::runtime_error("cannot make the archives");
}

}  // namespace

int main() {
  std::string dir = (fs::temp_directory_path() / "tambrix-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path scratch = dir, floppy = scratch / "floppy", catalogue = scratch / "catalogue";
  int status = 0;
  try {
    std::fprintf(stderr, "making %d deflated archives...\n", kArchives);
    make_archives(floppy);
    fs::create_directories(catalogue);
    const std::vector<std::string> ours{TAMBRIX_BINARY, "-C", catalogue.string(), "verify", "--deep",
                                        "--disk", "1", floppy.string()};
    const std::vector<std::string> theirs{"unzip", "-tq", (floppy / "*.ZIP").string()};
    run(ours, scratch);  // the catalogue is created by the first run
    std::vector<double> ratios;
    double ours_total = 0, theirs_total = 0;
    for (int round = 0; round < kRounds; ++round) {
      const double a = run(ours, scratch), b = run(theirs, scratch);
      ours_total += a;
      theirs_total += b;
      ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("\n%-46s %10s %10s %7s  %s\n", "", "ours", "yardstick", "ratio", "goal");
    const double median = ratios[ratios.size() / 2];
    std::printf("%-46s %8.3f s %8.3f s %7.2f  <= %.1f: %s\n", "verify --deep 200 archives / unzip -tq",
                ours_total / kRounds, theirs_total / kRounds, median, kGoal,
                median <= kGoal ? "met" : "NOT met");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(scratch);
  return status;
}
