// The commands as a user runs them, the real binary timed from outside, side
// by side with the tools a user would compare them with:
// - update of 200 folder diskettes of 10 archives x 20 entries, against
//   `zipinfo -1` over the same 2,000 archives (a process per archive, as a
//   script would list them), and the same 200 as FAT images against the
//   folders;
// - find '*.EXE' over 1,000,000 file records against `grep -c` over the same
//   QVFIL.DBF, and find 'DOOM*' at 1,000,000 records against 1,000.
// The diskettes and catalogues are made once per run in a scratch directory;
// the run ends with the table of ratios and their goals.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/text.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tbx;

namespace {

using Clock = std::chrono::steady_clock;

fs::path scratch;

// Runs a program to its end with its output thrown away; its wall time.
double run(const std::vector<std::string>& args, const fs::path& cwd = scratch) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
    throw std::runtime_error(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed");
  return seconds;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// --- the diskettes ---------------------------------------------------------------

constexpr int kDiskettes = 200;
constexpr int kArchives = 10;
constexpr int kEntries = 20;

std::vector<std::string> folders, images, archives;

void make_diskettes() {
  const fs::path box = scratch / "box";
  fs::create_directories(box);
  // One Python process writes every archive: a few kilobytes of text each.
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
    folders.push_back((box / name).string());
    const std::string image = (box / (std::string(name) + ".img")).string();
    shell("/usr/sbin/mkfs.fat -C " + image + " 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " +
          image + " " + folders.back() + "/*.ZIP ::");
    images.push_back(image);
    for (int a = 0; a < kArchives; ++a) {
      char archive[32];
      std::snprintf(archive, sizeof archive, "/A%03d_%d.ZIP", d, a);
      archives.push_back(folders.back() + archive);
    }
  }
}

void update(benchmark::State& state, const std::vector<std::string>* media) {
  int n = 0;
  for (auto _ : state) {
    const fs::path catalogue = scratch / ("update" + std::to_string(n++));
    fs::create_directories(catalogue);
    std::vector<std::string> args{TAMBRIX_BINARY, "-C", catalogue.string(), "update", "--quiet"};
    args.insert(args.end(), media->begin(), media->end());
    state.SetIterationTime(run(args));
    fs::remove_all(catalogue);
  }
}

void zipinfo(benchmark::State& state) {
  for (auto _ : state) {
    double total = 0;
    for (const std::string& archive : archives) total += run({"zipinfo", "-1", archive});
    state.SetIterationTime(total);
  }
}

// --- the catalogues to search ----------------------------------------------------

struct Big {
  const char* label;
  int files;
  fs::path dir;
};
Big kilo{"1K", 1'000, {}}, mega{"1M", 1'000'000, {}};

constexpr int kFilesPerZip = 20;
constexpr int kDisks = 999;
constexpr const char* kExtensions[] = {"EXE", "TXT", "DAT", "COM", "DOC",
                                       "BAT", "PCX", "SYS", "HLP", "CFG"};

std::string zip_of(int z) {
  std::string name = "Z0000000";
  for (int i = 7, v = z; i >= 1; --i, v /= 26) name[static_cast<std::size_t>(i)] = static_cast<char>('A' + v % 26);
  return name;
}
std::string disk_of(int z) { return right_aligned(z % kDisks + 1, 3); }

// A table's records appended after its header, as dBASE III lays them out:
// the header's record count patched, the end-of-file byte after them.
void write_table(const fs::path& file, int count, const std::function<std::vector<std::string>(int)>& row,
                 const std::vector<FieldDef>& fields) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto header = static_cast<std::size_t>(static_cast<unsigned char>(bytes[8]) |
                                               static_cast<unsigned char>(bytes[9]) << 8);
  bytes.resize(header);
  for (int i = 0; i < 4; ++i) bytes[4 + static_cast<std::size_t>(i)] = static_cast<char>(count >> (8 * i));
  for (int r = 0; r < count; ++r) {
    const std::vector<std::string> values = row(r);
    bytes += ' ';
    for (std::size_t f = 0; f < fields.size(); ++f) bytes += padded(values[f], static_cast<std::size_t>(fields[f].length));
  }
  bytes += '\x1A';
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A catalogue of `files` file records, a tenth of them free (as after
// diskettes were catalogued again), 20 to an archive, on 999 diskettes; one
// member in a thousand is a DOOM file. Built by the program's own start-up
// over tables written here.
void make_catalogue(Big& big) {
  big.dir = scratch / big.label;
  fs::create_directories(big.dir);
  run({TAMBRIX_BINARY, "-C", big.dir.string(), "export", "disks"});  // the empty catalogue
  const int zips = big.files / kFilesPerZip;
  write_table(big.dir / "QVDSK.DBF", kDisks, [](int d) {
    return std::vector<std::string>{right_aligned(d + 1, 3), "1.44M", " 980k", " 444k"};
  }, table_def("DISKS").fields);
  write_table(big.dir / "QVZIP.DBF", zips, [](int z) {
    return std::vector<std::string>{" ", zip_of(z), disk_of(z), "GAME", "archive " + zip_of(z), "  12k", "  30k", " 20"};
  }, table_def("ZIPS").fields);
  const std::string free12 = free_fill(12);
  write_table(big.dir / "QVFIL.DBF", big.files, [&](int f) {
    if (f % 10 == 9)
      return std::vector<std::string>(7, free12);
    const int z = f / kFilesPerZip;
    char name[16];
    if (f % 1000 == 3)
      std::snprintf(name, sizeof name, "DOOM%04d.WAD", (f / 1000) % 10000);
    else
      std::snprintf(name, sizeof name, "F%07X.%s", static_cast<unsigned>(f * 2654435761u) & 0xFFFFFFF,
                    kExtensions[(f / 7) % 10]);
    return std::vector<std::string>{zip_of(z), disk_of(z), name, "  12k", "  30k", "06-15-93", "14:30:22"};
  }, table_def("FILES").fields);
  for (const auto& entry : fs::directory_iterator(big.dir))
    if (entry.path().extension() == ".NTX") fs::remove(entry.path());
  run({TAMBRIX_BINARY, "-C", big.dir.string(), "export", "disks"});  // builds the indexes
}

void find(benchmark::State& state, Big* big, const char* pattern) {
  for (auto _ : state) state.SetIterationTime(run({TAMBRIX_BINARY, "-C", big->dir.string(), "find", pattern}));
}

void grep_count(benchmark::State& state) {
  const std::string table = (mega.dir / "QVFIL.DBF").string();
  for (auto _ : state) state.SetIterationTime(run({"grep", "-c", ".EXE", table}));
}

// --- the table of ratios ---------------------------------------------------------

class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        seconds[r.run_name.function_name] =
            r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
};

void summary(const Recorder& r) {
  auto get = [&](const char* name) {
    const auto it = r.seconds.find(name);
    return it == r.seconds.end() ? -1.0 : it->second;
  };
  struct Ratio {
    const char* what;
    const char* ours;
    const char* theirs;
    double goal;
  };
  std::printf("\n%-46s %10s %10s %7s  %s\n", "", "ours", "yardstick", "ratio", "goal");
  for (const Ratio& q : {
           Ratio{"update 200 folders / zipinfo -1 x 2000", "update 200 folders", "zipinfo -1 x 2000", 0.5},
           Ratio{"update 200 images / 200 folders", "update 200 images", "update 200 folders", 1.5},
           Ratio{"find *.EXE at 1M / grep -c QVFIL.DBF", "find *.EXE/1M", "grep -c QVFIL.DBF", 2},
           Ratio{"find DOOM* at 1M / at 1K", "find DOOM*/1M", "find DOOM*/1K", 2},
       }) {
    const double a = get(q.ours), b = get(q.theirs);
    if (a <= 0 || b <= 0) continue;
    std::printf("%-46s %8.3f s %8.3f s %7.2f  <= %.1f: %s\n", q.what, a, b, a / b, q.goal,
                a / b <= q.goal ? "met" : "NOT met");
  }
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
    std::fprintf(stderr, "making %d diskettes and their images, and the catalogues...\n", kDiskettes);
    make_diskettes();
    make_catalogue(kilo);
    make_catalogue(mega);
    benchmark::RegisterBenchmark("update 200 folders", update, &folders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("update 200 images", update, &images)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("zipinfo -1 x 2000", zipinfo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("find *.EXE/1M", find, &mega, "*.EXE")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("grep -c QVFIL.DBF", grep_count)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("find DOOM*/1M", find, &mega, "DOOM*")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("find DOOM*/1K", find, &kilo, "DOOM*")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    summary(recorder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    status = 1;
  }
  // TAMBRIX_BENCH_KEEP=1 keeps the diskettes and catalogues, to look into.
  if (const char* keep = std::getenv("TAMBRIX_BENCH_KEEP"); keep && *keep == '1')
    std::fprintf(stderr, "kept in %s\n", scratch.c_str());
  else
    fs::remove_all(scratch);
  benchmark::Shutdown();
  return status;
}
