// What keeping every member exactly costs, measured side by side in each
// iteration and printed as the median of the ratios:
// - the disk update (QVDUP, tones off) of a folder of 200 archives of 50
//   entries into an empty catalogue, with the member and archive tables
//   against without them (their work areas closed, so the update writes the
//   Part tables alone);
// - `tambrix find '*DOOM*'` over a catalogue of 1,000,000 members, the real
//   binary timed from outside, against `grep -c DOOM` over the member
//   table's file (QVMBR.DBF).
// The catalogue is written through the program's own procedures for the
// member table; its names are of every kind: 8.3 names, names of exactly 12
// characters, long names with paths, names outside ASCII, and a few DOOMs.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child.h"
#include "catalog/catalog.h"
#include "core/app.h"
#include "core/catalogue.h"
#include "core/config.h"
#include "core/core.h"
#include "core/members.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "dos/dos.h"
#include "terminal/headless.h"
#include "terminal/input.h"
#include "storage/table.h"

namespace fs = std::filesystem;
using namespace tbx;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time of this process so far: what the load of a shared
// machine disturbs less than the wall time.
double processor_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double last_processor_seconds = 0;

fs::path scratch;

constexpr int kArchives = 200;
constexpr int kEntries = 50;
constexpr int kMembers = 1'000'000;
constexpr int kMembersPerZip = 20;
constexpr int kZipsPerDisk = 50;

// The program record over the current directory, headless; drive A: a
// removable folder when one is given.
struct Rig {
  explicit Rig(const fs::path& drive_a = {}) : dos(drives(drive_a), 2) {
    set_default_config(app, true);
    build_colour_strings(app);
    app.DBOX = "\xDB\xDF\xDB\xDB\xDB\xDC\xDB\xDB ";
    app.DN0D = 3;
    app.XTON = false;
  }
  static dos::DriveTable drives(const fs::path& drive_a) {
    dos::DriveTable table = dos::default_drives();
    if (!drive_a.empty())
      table[0] = {dos::DriveMapping::Kind::Folder, fs::weakly_canonical(drive_a).string(), false, false};
    return table;
  }
  Headless h;
  Input input{h.console};
  Database db;
  dos::Dos dos;
  App app{h.console, input, db, dos};
};

int run(const std::vector<std::string>& argv, const fs::path& cwd = scratch) {
  return bench::run_child(argv, cwd).status;
}

// --- the update -------------------------------------------------------------------

fs::path archives_dir() { return scratch / "archives"; }

void write_archives() {
  fs::create_directories(archives_dir());
  const std::string script =
      "import sys, zipfile\n"
      "for a in range(int(sys.argv[2])):\n"
      "    with zipfile.ZipFile('%s/A%06d.ZIP' % (sys.argv[1], a), 'w') as z:\n"
      "        for e in range(int(sys.argv[3])):\n"
      "            info = zipfile.ZipInfo('src/module%02d/file_%03d_%03d.c' % (e % 7, a, e),\n"
      "                                   (1993, 6, 15, 14, 30, 22))\n"
      "            z.writestr(info, b'x' * (100 + e))\n";
  if (run({"/usr/bin/python3", "-c", script, archives_dir().string(), std::to_string(kArchives),
           std::to_string(kEntries)}) != 0)
    throw std::runtime_error("python3 could not write the archives");
}

// QVDUP of the archive folder into a fresh catalogue; the seconds it took.
double update(bool exact) {
  const fs::path dir = scratch / "update";
  fs::current_path(scratch);
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  double seconds = -1;
  {
    Rig r(archives_dir());
    QVSET(r.app);
    if (!exact) {
      r.db.close(kMembersArea);
      r.db.close(kArchivesArea);
    }
    r.app.DSEL = 1;
    r.app.DDRV = "A:";
    r.app.DPTH = "\\";
    DSK_DAT(r.app);
    r.h.keys.type("7");
    r.h.keys.push(key::Enter);
    DiskScreenLoop loop;
    const auto start = Clock::now();
    const double cpu = processor_seconds();
    QVDUP(r.app, loop);
    seconds = since(start);
    last_processor_seconds = processor_seconds() - cpu;
    if (r.db.area("FILES").reccount() != static_cast<std::uint32_t>(kArchives * kEntries)) seconds = -1;
  }
  fs::current_path(scratch);
  return seconds;
}

// --- the catalogue of a million members --------------------------------------------

fs::path big_dir() { return scratch / "million"; }

// The name of member m: of every kind a collection holds.
std::string member_path(int m) {
  const unsigned h = static_cast<unsigned>(m) * 2654435761u;
  if (m % 997 == 0) return "games/doom/DOOMED" + std::to_string(m % 100) + ".WAD";
  if (m % 1009 == 0) return "XDOOM" + std::to_string(m % 1000) + ".EXE";
  switch (h % 20) {
    case 0:  // twelve characters: FNAM may hold them cut
      return "LONGNAM" + std::to_string(h % 10) + ".TXT";
    case 1: case 2:  // cut in FNAM
      return "LONGFILENAME" + std::to_string(m % 1000) + ".TXT";
    case 3: case 4: case 5:
      return "docs/chapter-" + std::to_string(h % 40) + "/notes for release " + std::to_string(m % 500) + ".txt";
    case 6:
      return "r\xc3\xa9sum\xc3\xa9-" + std::to_string(m % 300) + ".doc";
    default:
      return "FILE" + right_aligned(m % 10000, 4) + (h % 3 == 0 ? ".EXE" : h % 3 == 1 ? ".DOC" : ".PCX");
  }
}

void make_big_catalogue() {
  fs::create_directories(big_dir());
  fs::current_path(big_dir());
  {
    Rig r;
    QVSET(r.app);
    WorkArea& files = r.db.area("FILES");
    WorkArea& zips = r.db.area("ZIPS");
    WorkArea& disks = r.db.area("DISKS");
    const int archives = kMembers / kMembersPerZip;
    for (int z = 0; z < archives; ++z) {
      const std::string disk = right_aligned(z / kZipsPerDisk % 999 + 1, 3);
      const std::string zip = padded("Z" + std::to_string(z), 8);
      if (z % kZipsPerDisk == 0 && z / kZipsPerDisk < 999)
        disks.append({{"DDN0", disk}, {"DSIZ", "1.44M"}, {"DUSE", " 980k"}, {"DRMN", " 444k"}});
      ArchiveFacts archive{40000, kMembersPerZip, 0};
      for (int e = 0; e < kMembersPerZip; ++e) {
        const int m = z * kMembersPerZip + e;
        MemberFacts facts{member_path(m), 1000u + static_cast<unsigned>(m % 5000),
                          2000u + static_cast<unsigned>(m % 7000), static_cast<std::uint32_t>(m) * 7919u,
                          8, 0x1ACF, 0x73CB};
        archive.total += facts.uncompressed;
        files.append({{"FZIP", zip},
                      {"FDN0", disk},
                      {"FNAM", part_name_of(facts.path)},
                      {"FCSZ", size_text(facts.compressed)},
                      {"FRSZ", size_text(facts.uncompressed)},
                      {"FDAT", "06-15-93"},
                      {"FTIM", "14:30:22"}});
        store_member(r.app, files.recno(), disk, zip, static_cast<std::uint64_t>(e + 1), facts);
      }
      zips.append({{"ZNAM", zip}, {"ZDN0", disk}, {"ZCSZ", size_text(archive.size)},
                   {"ZRSZ", size_text(archive.total)}, {"ZNOF", right_aligned(kMembersPerZip, 3)}});
      store_archive(r.app, zips.recno(), disk, zip, archive);
    }
    r.db.commit_all();
    r.db.close_all();
  }
  fs::current_path(scratch);
  // The indexes are built once here, not in the first timed find.
  run({TAMBRIX_BINARY, "-C", big_dir().string(), "export", "disks"});
}

double find_doom() {
  const auto start = Clock::now();
  if (run({TAMBRIX_BINARY, "-C", big_dir().string(), "find", "*DOOM*"}) != 0) return -1;
  return since(start);
}

double grep_doom() {
  const auto start = Clock::now();
  if (run({"grep", "-c", "DOOM", (big_dir() / kMembersTable).string()}) > 1) return -1;
  return since(start);
}

// --- the table of ratios ---------------------------------------------------------

std::map<std::string, std::vector<double>> noted;

void note(const std::string& what, double value) { noted[what].push_back(value); }

double median(const std::string& what) {
  std::vector<double> v = noted[what];
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void side_by_side(benchmark::State& state, double (*ours)(), double (*theirs)(), const char* name) {
  for (auto _ : state) {
    const double a = ours();
    const double a_cpu = last_processor_seconds;
    const double b = theirs();
    const double b_cpu = last_processor_seconds;
    if (a <= 0 || b <= 0) {
      state.SkipWithError("a run failed");
      return;
    }
    note(std::string(name) + " ours", a);
    note(std::string(name) + " theirs", b);
    note(name, a / b);
    if (a_cpu > 0 && b_cpu > 0) note(std::string(name) + " processor", a_cpu / b_cpu);
    state.SetIterationTime(a);
  }
}

double update_with() { return update(true); }
double update_without() { return update(false); }

void print_goal(const char* what, const char* ours, const char* theirs, double goal) {
  const double ratio = median(what);
  std::printf("%-44s %9.3f s %9.3f s %7.2f  <= %.2f: %s\n", what, median(std::string(what) + " ours"),
              median(std::string(what) + " theirs"), ratio, goal,
              ratio > 0 && ratio <= goal ? "met" : "NOT met");
  (void)ours, (void)theirs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string dir = (fs::temp_directory_path() / "tambrix-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  scratch = dir;
  int status = 0;
  try {
    std::fprintf(stderr, "writing %d archives and a catalogue of %d members...\n", kArchives, kMembers);
    write_archives();
    make_big_catalogue();
    benchmark::RegisterBenchmark("update with the exact tables / without", side_by_side, update_with,
                                 update_without, "update with the exact tables / without")
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
    benchmark::RegisterBenchmark("find *DOOM* at 1M / grep -c DOOM QVMBR.DBF", side_by_side, find_doom,
                                 grep_doom, "find *DOOM* at 1M / grep -c DOOM QVMBR.DBF")
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-44s %11s %11s %7s  %s\n", "medians of 9 and 5, side by side", "ours", "yardstick", "ratio",
                "goal");
    print_goal("update with the exact tables / without", "", "", 1.15);
    std::printf("  %-42s %31.2f  (processor time, the same runs)\n", "",
                median("update with the exact tables / without processor"));
    print_goal("find *DOOM* at 1M / grep -c DOOM QVMBR.DBF", "", "", 2.0);
    std::printf("QVMBR.DBF: %.0f MB for %d members\n",
                static_cast<double>(fs::file_size(big_dir() / kMembersTable)) / 1e6, kMembers);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    status = 1;
  }
  fs::current_path("/");
  if (const char* keep = std::getenv("TAMBRIX_BENCH_KEEP"); keep && *keep == '1')
    std::fprintf(stderr, "kept in %s\n", scratch.c_str());
  else
    fs::remove_all(scratch);
  benchmark::Shutdown();
  return status;
}
