// The commands as a user runs them, the real binary timed from outside, side
// by side with the tools a user would compare them with:
// - update of 200 folder diskettes of 10 archives x 20 entries, against
//   `zipinfo -1` over the same 2,000 archives (a process per archive, as a
//   script would list them), against Python's zipfile reading the same 2,000
//   central directories in one process (its interpreter's start not counted),
//   and the same 200 as FAT images against the folders;
// - find '*.EXE' over 1,000,000 file records against `grep -c EXE` over the
//   same QVFIL.DBF, and find 'DOOM*' at 1,000,000 records against 1,000;
// - the peak memory of find and export at 1,000,000 records against the size
//   of the catalogue's files.
// Every round runs each measure once, side by side (find 'DOOM*', a few
// milliseconds, seven times, its least time counted); the ratios are the
// median of five rounds. The diskettes and catalogues are made once per run
// in a scratch directory; the run ends with the table of ratios and goals.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/child.h"
#include "core/app.h"
#include "core/catalogue.h"
#include "core/config.h"
#include "core/core.h"
#include "core/text.h"
#include "dos/dos.h"
#include "storage/table.h"
#include "terminal/headless.h"
#include "terminal/input.h"

namespace fs = std::filesystem;
using namespace tbx;

namespace {

using tbx::bench::shell;

fs::path scratch;

// What a finished child left: its wall time and what it wrote.
struct Ran {
  double seconds = 0;
  std::string out;
};

// Runs a program to its end, its standard output kept when `keep_output`
// (else thrown away, as its standard error is).
Ran run_child(const std::vector<std::string>& args, bool keep_output = false,
              const fs::path& cwd = scratch) {
  const bench::ChildRun r = bench::run_child(args, cwd, keep_output);
  if (r.status > 1)
    throw std::runtime_error(args[0] + " " + (args.size() > 1 ? args[1] : "") + " failed");
  return {r.wall, r.output};
}

double run(const std::vector<std::string>& args, const fs::path& cwd = scratch) {
  return run_child(args, false, cwd).seconds;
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

double update(const std::vector<std::string>& media) {
  static int n = 0;
  const fs::path catalogue = scratch / ("update" + std::to_string(n++));
  fs::create_directories(catalogue);
  std::vector<std::string> args{TAMBRIX_BINARY, "-C", catalogue.string(), "update", "--quiet"};
  args.insert(args.end(), media.begin(), media.end());
  const double seconds = run(args);
  fs::remove_all(catalogue);
  return seconds;
}

double zipinfo() {
  double total = 0;
  for (const std::string& archive : archives) total += run({"zipinfo", "-1", archive});
  return total;
}

// Python's zipfile reading every central directory of the box in one
// process, as it times itself: the interpreter's start is not counted. Only
// the archives are read: an update leaves a folder diskette's volume file
// (.tambrix-volume) beside them.
double python_zipfile() {
  const std::string script =
      "import os, sys, time, zipfile\n"
      "box = sys.argv[1]\n"
      "start = time.perf_counter()\n"
      "rows = []\n"
      "for d in sorted(os.listdir(box)):\n"
      "    folder = os.path.join(box, d)\n"
      "    if not os.path.isdir(folder): continue\n"
      "    for name in sorted(os.listdir(folder)):\n"
      "        if not name.endswith('.ZIP'): continue\n"
      "        with zipfile.ZipFile(os.path.join(folder, name)) as z:\n"
      "            for i in z.infolist():\n"
      "                rows.append((name, i.filename, i.compress_size, i.file_size, i.date_time))\n"
      "print(time.perf_counter() - start, len(rows))\n";
  const Ran ran = run_child({"/usr/bin/python3", "-c", script, (scratch / "box").string()}, true);
  return std::stod(ran.out);
}

// --- the catalogues to search ----------------------------------------------------

struct Big {
  const char* label;
  int files;
  bool exact;  // with the member and archive tables beside
  fs::path dir;
};
// A catalogue from before the member and archive tables, or one whose
// diskettes were not updated since, holds the Part tables alone; one made
// by this program holds both.
Big kilo{"1K", 1'000, false, {}}, mega{"1M", 1'000'000, false, {}};
Big kilo_exact{"1K-exact", 1'000, true, {}}, mega_exact{"1M-exact", 1'000'000, true, {}};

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
// the header's record count patched, the end-of-file byte after them. A
// record for which `row` gives no values is a free one: marked deleted,
// each field filled as the program fills a freed record.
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
    if (values.empty()) {
      bytes += '*';
      for (const FieldDef& field : fields) bytes += free_fill(static_cast<std::size_t>(field.length));
      continue;
    }
    bytes += ' ';
    for (std::size_t f = 0; f < fields.size(); ++f) bytes += padded(values[f], static_cast<std::size_t>(fields[f].length));
  }
  bytes += '\x1A';
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Opens the catalogue in `dir` as the program's start-up does, which makes
// its missing tables and builds its index files, and closes it.
void open_as_writer(const fs::path& dir) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  {
    Headless h;
    Input input{h.console};
    Database db;
    dos::Dos dos{dos::default_drives(), 2};
    App app{h.console, input, db, dos};
    set_default_config(app, false);
    build_colour_strings(app);
    QVSET(app);
    db.close_all();
  }
  fs::current_path(previous);
}

// A catalogue of `files` file records, a tenth of them free (as after
// diskettes were catalogued again), 20 to an archive, on 999 diskettes; one
// member in a thousand is a DOOM file. With `exact`, beside the file and zip
// records the exact member and archive records an update writes with them
// (full name, sizes in bytes, CRC, method, time). Built by the program's own
// start-up over tables written here.
void make_catalogue(Big& big) {
  big.dir = scratch / big.label;
  fs::create_directories(big.dir);
  open_as_writer(big.dir);  // the empty catalogue
  const int zips = big.files / kFilesPerZip;
  write_table(big.dir / "QVDSK.DBF", kDisks, [](int d) {
    return std::vector<std::string>{right_aligned(d + 1, 3), "1.44M", " 980k", " 444k"};
  }, table_def("DISKS").fields);
  write_table(big.dir / "QVZIP.DBF", zips, [](int z) {
    return std::vector<std::string>{" ", zip_of(z), disk_of(z), "GAME", "archive " + zip_of(z), "  12k", "  30k", " 20"};
  }, table_def("ZIPS").fields);
  if (big.exact) write_table(big.dir / "QVARC.DBF", zips, [](int z) {
    return std::vector<std::string>{disk_of(z), zip_of(z), right_aligned(12'288, 20), right_aligned(20, 10),
                                    right_aligned(30'720, 20)};
  }, table_def("ARCHIVES").fields);
  const std::string free12 = free_fill(12);
  const auto name_of = [](int f) {
    char name[16];
    if (f % 1000 == 3)
      std::snprintf(name, sizeof name, "DOOM%04d.WAD", (f / 1000) % 10000);
    else
      std::snprintf(name, sizeof name, "F%07X.%s", static_cast<unsigned>(f * 2654435761u) & 0xFFFFFFF,
                    kExtensions[(f / 7) % 10]);
    return std::string(name);
  };
  write_table(big.dir / "QVFIL.DBF", big.files, [&](int f) {
    if (f % 10 == 9)
      return std::vector<std::string>(7, free12);
    const int z = f / kFilesPerZip;
    return std::vector<std::string>{zip_of(z), disk_of(z), name_of(f), "  12k", "  30k", "06-15-93", "14:30:22"};
  }, table_def("FILES").fields);
  if (big.exact) write_table(big.dir / "QVMBR.DBF", big.files, [&](int f) {
    if (f % 10 == 9) return std::vector<std::string>{};
    const int z = f / kFilesPerZip;
    return std::vector<std::string>{disk_of(z), zip_of(z), right_aligned(f % kFilesPerZip + 1, 7), name_of(f), "",
                                    right_aligned(12'288, 20), right_aligned(30'720, 20), "1a2b3c4d",
                                    right_aligned(8, 5), "1993-06-15T14:30:22"};
  }, table_def("MEMBERS").fields);
  for (const auto& entry : fs::directory_iterator(big.dir))
    if (entry.path().extension() == ".NTX") fs::remove(entry.path());
  open_as_writer(big.dir);  // builds the indexes
}

double find(const Big& big, const char* pattern) {
  return run({TAMBRIX_BINARY, "-C", big.dir.string(), "find", pattern});
}

double grep_count(const Big& big) { return run({"grep", "-c", "EXE", (big.dir / "QVFIL.DBF").string()}); }

// A process forked while this one is still small, which starts commands for
// it and says how much memory each took at its peak: a child started by
// this process once it holds the catalogues would count this process's
// memory as its own up to its exec (the kernel keeps the larger peak).
struct Spawner {
  int to = -1, from = -1;
  void start() {
    int request[2], answer[2];
    if (::pipe(request) != 0 || ::pipe(answer) != 0) throw std::runtime_error("pipe");
    if (::fork() == 0) {
      ::close(request[1]);
      ::close(answer[0]);
      std::string line;
      char c;
      while (::read(request[0], &c, 1) == 1) {
        if (c != '\n') {
          line.push_back(c);
          continue;
        }
        // Arguments separated by NUL bytes.
        std::vector<std::string> args;
        std::string arg;
        for (char ch : line) {
          if (ch == '\0') args.push_back(std::exchange(arg, {}));
          else arg.push_back(ch);
        }
        line.clear();
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        long peak = -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
          const int null = ::open("/dev/null", O_RDWR);
          ::dup2(null, 0);
          ::dup2(null, 1);
          ::dup2(null, 2);
          ::execv(argv[0], argv.data());
          ::_exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) <= 1)
          peak = usage.ru_maxrss;
        const std::string reply = std::to_string(peak) + "\n";
        [[maybe_unused]] const ssize_t n = ::write(answer[1], reply.data(), reply.size());
      }
      ::_exit(0);
    }
    ::close(request[0]);
    ::close(answer[1]);
    to = request[1];
    from = answer[0];
  }
  // The peak resident memory of the command, in bytes; -1 when it failed.
  double peak_of(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += a + '\0';
    line += '\n';
    if (::write(to, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    std::string reply;
    char c;
    while (::read(from, &c, 1) == 1 && c != '\n') reply.push_back(c);
    return std::stod(reply) * 1024;
  }
} spawner;

// The peak memory of a command over the big catalogue against the size of
// the catalogue's files.
double memory_share(const Big& big, const std::vector<std::string>& command) {
  std::vector<std::string> args{TAMBRIX_BINARY, "-C", big.dir.string()};
  args.insert(args.end(), command.begin(), command.end());
  double files = 0;
  for (const auto& e : fs::directory_iterator(big.dir)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".DBF" || ext == ".NTX")) files += static_cast<double>(e.file_size());
  }
  return spawner.peak_of(args) / files;
}

// --- the table of ratios ---------------------------------------------------------

constexpr int kRounds = 5;
constexpr int kShortRuns = 7;  // runs of a command of a few milliseconds in a round

std::map<std::string, std::vector<double>> noted;

void note(const std::string& what, double value) { noted[what].push_back(value); }

double median(const std::string& what) {
  std::vector<double> v = noted[what];
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void one_round() {
  const double folders_s = update(folders), images_s = update(images);
  const double zipinfo_s = zipinfo(), python_s = python_zipfile();
  note("update 200 folders", folders_s);
  note("update 200 images", images_s);
  note("zipinfo -1 x 2000", zipinfo_s);
  note("Python zipfile x 2000, in process", python_s);
  note("update 200 folders / zipinfo -1 x 2000", folders_s / zipinfo_s);
  note("update 200 folders / Python zipfile x 2000", folders_s / python_s);
  note("update 200 images / 200 folders", images_s / folders_s);
  // The searches over the Part tables alone, and over the same with the
  // member and archive tables beside.
  for (const auto& [big, small, tag] : {std::tuple{&mega, &kilo, ""}, std::tuple{&mega_exact, &kilo_exact, ", exact"}}) {
    const std::string t = tag;
    const double exe = find(*big, "*.EXE"), grep = grep_count(*big);
    note("find *.EXE at 1M" + t, exe);
    note("grep -c EXE over QVFIL.DBF" + t, grep);
    note("find *.EXE at 1M / grep -c EXE QVFIL.DBF" + t, exe / grep);
    // A few milliseconds each: the least of seven runs, the two sizes one
    // after the other, stands for the round (the load of the machine only
    // ever adds).
    double doom_big = 1e9, doom_small = 1e9;
    for (int i = 0; i < kShortRuns; ++i) {
      doom_big = std::min(doom_big, find(*big, "DOOM*"));
      doom_small = std::min(doom_small, find(*small, "DOOM*"));
    }
    note("find DOOM* at 1M" + t, doom_big);
    note("find DOOM* at 1K" + t, doom_small);
    note("find DOOM* at 1M / at 1K" + t, doom_big / doom_small);
    note("peak memory of find *.EXE / catalogue" + t, memory_share(*big, {"find", "*.EXE"}));
    note("peak memory of export files / catalogue" + t, memory_share(*big, {"export", "files"}));
  }
}

void summary() {
  std::printf("\n%-48s %10s\n", "median of five rounds", "time");
  for (const char* what : {"update 200 folders", "update 200 images", "zipinfo -1 x 2000",
                           "Python zipfile x 2000, in process"})
    std::printf("%-48s %8.1f ms\n", what, median(what) * 1e3);
  for (const std::string tag : {"", ", exact"})
    for (const char* what : {"find *.EXE at 1M", "grep -c EXE over QVFIL.DBF", "find DOOM* at 1M",
                             "find DOOM* at 1K"})
      std::printf("%-48s %8.1f ms\n", (what + tag).c_str(), median(what + tag) * 1e3);
  std::printf("\n%-48s %8s  %s\n", "", "ratio", "goal");
  std::vector<std::pair<std::string, double>> goals{
      {"update 200 folders / zipinfo -1 x 2000", 0.25},
      {"update 200 folders / Python zipfile x 2000", 3},
      {"update 200 images / 200 folders", 1.5}};
  for (const std::string tag : {"", ", exact"})
    for (const auto& [what, goal] : std::vector<std::pair<const char*, double>>{
             {"find *.EXE at 1M / grep -c EXE QVFIL.DBF", 1.5},
             {"find DOOM* at 1M / at 1K", 1.5},
             {"peak memory of find *.EXE / catalogue", 0.3},
             {"peak memory of export files / catalogue", 0.3}})
      goals.emplace_back(what + tag, goal);
  for (const auto& [what, goal] : goals) {
    const double ratio = median(what);
    std::printf("%-55s %8.2f  <= %.2f: %s\n", what.c_str(), ratio, goal, ratio <= goal ? "met" : "NOT met");
  }
  std::printf("(exact: the catalogue holds the member and archive tables beside its Part tables)\n");
}

}  // namespace

int main() {
  spawner.start();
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
    for (Big* big : {&kilo, &mega, &kilo_exact, &mega_exact}) make_catalogue(*big);
    for (int round = 1; round <= kRounds; ++round) {
      std::fprintf(stderr, "round %d of %d...\n", round, kRounds);
      one_round();
    }
    summary();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    status = 1;
  }
  // TAMBRIX_BENCH_KEEP=1 keeps the diskettes and catalogues, to look into.
  if (const char* keep = std::getenv("TAMBRIX_BENCH_KEEP"); keep && *keep == '1')
    std::fprintf(stderr, "kept in %s\n", scratch.c_str());
  else
    fs::remove_all(scratch);
  return status;
}
