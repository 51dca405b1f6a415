// How soon "Where is" shows its first page in a big catalogue: a pattern
// with a fixed start (DOOM*) against the zip list's own first page, and a
// pattern that must read every name (*.PCX) against the whole read it goes
// on with, the spinner turning, after the page is up.
//
// The catalogue is generated once per run through the table engine: 999
// diskettes, 45,000 archives, 1,000,000 file records of which every tenth is
// free (as re-cataloguing leaves them), names of every kind and 2 % .PCX.
// Times are of the procedures themselves over a display that draws nothing,
// on the system clock, the median of several runs.
//
// Then what a user sees of a fresh start, each measure in a process of its own
// (this program started again with --child): the first W after start-up, the
// peak memory of start-up, of one W, of a reindex and of a start-up that must
// build every index, each against the size of the catalogue's files; and the
// zip list's first page with half the file records free against none free.
// Each is the median of five processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/app.h"
#include "core/catalogue.h"
#include "core/config.h"
#include "core/core.h"
#include "core/text.h"
#include "dos/dos.h"
#include "terminal/headless.h"
#include "terminal/input.h"
#include "storage/table.h"
#include "terminal/terminal.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tbx;

namespace {

using Steady = std::chrono::steady_clock;

double since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

constexpr int kDisks = 999;
constexpr int kZips = 45'000;
constexpr int kMembers = 20;  // per archive
constexpr int kFileRecords = 1'000'000;
constexpr int kFreeEvery = 10;  // every tenth file record is free
constexpr int kRuns = 15;
constexpr int kProcesses = 5;   // fresh processes per measure

// --- the catalogue ---------------------------------------------------------------

std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
  std::uint32_t h = a * 2654435761u ^ (b + 0x9E3779B9u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return h;
}

const char* const kSyllables[] = {"AR", "BE", "CO", "DI", "EX", "FA", "GO", "HI", "IN", "JO",
                                  "KA", "LU", "MI", "NE", "OP", "PA", "QU", "RO", "SE", "TU",
                                  "UN", "VI", "WA", "XE", "YO", "ZI", "ST", "PR", "CH", "TR"};
// One extension in fifty is .PCX.
const char* const kExtensions[] = {
    "EXE", "EXE", "EXE", "EXE", "EXE", "COM", "COM", "TXT", "TXT", "TXT", "TXT", "TXT", "DOC",
    "DOC", "DOC", "DAT", "DAT", "DAT", "DAT", "BAT", "BAT", "SYS", "CFG", "INI", "OVL", "OVR",
    "LIB", "OBJ", "C",   "H",   "ASM", "PAS", "BAS", "GIF", "GIF", "BMP", "ICO", "FNT", "HLP",
    "ME",  "1ST", "DIZ", "LST", "MAP", "PIF", "DRV", "CAP", "SND", "VOC", "PCX"};
// Every thousandth archive holds a game whose files all begin with DOOM.
const char* const kDoomFiles[] = {"DOOM.WAD", "DOOM.EXE", "DOOM2.WAD", "DOOMSAV0.DSG"};

std::string base_name(std::uint32_t h) {
  std::string name;
  const int syllables = 2 + static_cast<int>(h % 3);
  for (int i = 0; i < syllables; ++i, h /= 30) name += kSyllables[h % 30];
  return name.substr(0, 8);
}

bool doom_archive(int z) { return z % 1000 == 7; }
std::string disk_of(int z) { return right_aligned(z * kDisks / kZips + 1, 3); }
std::string zip_name(int z) {
  return doom_archive(z) ? "DOOMV" + std::to_string(z / 1000)
                         : base_name(mix(static_cast<std::uint32_t>(z), 7));
}
std::string member_name(int z, int m) {
  if (doom_archive(z) && m < 4) return kDoomFiles[m];
  const std::uint32_t h = mix(static_cast<std::uint32_t>(z), static_cast<std::uint32_t>(m) + 100);
  return base_name(h) + "." + kExtensions[(h >> 20) % 50];
}
std::string size_text(std::uint32_t h) { return right_aligned(h % 900 + 1, 4) + "k"; }

void put(WorkArea& area, std::initializer_list<std::pair<const char*, std::string>> fields) {
  area.append_blank();
  for (const auto& [name, value] : fields) area.replace(name, value);
}

// The program record over the catalogue in the working directory: nothing
// drawn, keys from a script, the system clock, no sound.
struct Silence final : Speaker {
  void tone(double, double) override {}
};
struct Rig {
  VirtualClock key_clock;
  ScriptedKeys keys{key_clock};
  NullDisplay display;
  SystemClock clock;
  Silence speaker;
  Console console{display, keys, clock, speaker};
  Input input{console};
  Database db;
  dos::Dos dos{dos::default_drives(), 2};
  App app{console, input, db, dos};

  Rig() {
    set_default_config(app, true);
    build_colour_strings(app);
    app.DBOX = "\xDB\xDF\xDB\xDB\xDB\xDC\xDB\xDB ";
    app.DN0D = 3;
  }
  // Runs `procedure` until the scripted keys run out.
  void until_keys_run_out(const std::function<void()>& procedure) {
    try {
      procedure();
    } catch (const KeysExhausted&) {
      app.procs.clear();
      app.failed_proc.reset();
    }
  }
};

// Empty tables from start-up, the rows appended with no index open, then the
// next start-up builds the index files, which no longer match their tables.
// Every `free_every`-th file record is free (none when 0).
void generate(int free_every) {
  Rig empty;
  QVSET(empty.app);
  empty.db.close_all();
  Database& db = empty.db;
  const TableDef& disks = table_def("DISKS");
  db.use(disks.area, disks.file);
  for (int d = 1; d <= kDisks; ++d) {
    const std::uint32_t h = mix(static_cast<std::uint32_t>(d), 1);
    put(db.current(), {{"DDN0", right_aligned(d, 3)},
                       {"DSIZ", "1.44M"},
                       {"DUSE", size_text(h)},
                       {"DRMN", size_text(h >> 8)}});
  }
  const TableDef& zips = table_def("ZIPS");
  db.use(zips.area, zips.file);
  for (int z = 0; z < kZips; ++z) {
    const std::uint32_t h = mix(static_cast<std::uint32_t>(z), 2);
    put(db.current(), {{"ZNAM", zip_name(z)},
                       {"ZDN0", disk_of(z)},
                       {"ZTYP", doom_archive(z) ? "GAME" : "UTIL"},
                       {"ZDES", "archive " + std::to_string(z)},
                       {"ZCSZ", size_text(h)},
                       {"ZRSZ", size_text(h >> 10)},
                       {"ZNOF", right_aligned(kMembers, 3)}});
  }
  const TableDef& files = table_def("FILES");
  db.use(files.area, files.file);
  const std::string free8 = free_fill(8), free3 = free_fill(3), free12 = free_fill(12);
  int member = 0;
  for (int r = 0; r < kFileRecords; ++r) {
    if (free_every > 0 && r % free_every == free_every - 1) {
      put(db.current(), {{"FZIP", free8}, {"FDN0", free3}, {"FNAM", free12}, {"FCSZ", free_fill(5)},
                         {"FRSZ", free_fill(5)}, {"FDAT", free_fill(8)}, {"FTIM", free_fill(8)}});
      continue;
    }
    const int z = member / kMembers;
    const std::uint32_t h = mix(static_cast<std::uint32_t>(member), 3);
    put(db.current(), {{"FZIP", zip_name(z)},
                       {"FDN0", disk_of(z)},
                       {"FNAM", member_name(z, member % kMembers)},
                       {"FCSZ", size_text(h)},
                       {"FRSZ", size_text(h >> 10)},
                       {"FDAT", "06-15-93"},
                       {"FTIM", "14:30:22"}});
    ++member;
  }
  db.close_all();
}

// --- measuring -------------------------------------------------------------------

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// The zip list from its start to its first wait for a key.
double zip_list_first_page(Rig& r) {
  std::optional<double> shown;
  const auto start = Steady::now();
  r.display.on_present = [&](const Screen&) {
    if (!shown) shown = since(start);
  };
  r.until_keys_run_out([&] { QVZFI(r.app); });
  r.display.on_present = nullptr;
  return shown.value_or(-1);
}

struct WhereRun {
  double first_page = -1;  // from W to the first page on the screen
  double counted = -1;     // to the count in the heading
  int spinner_shows = 0;   // screens shown while the count read on
  double longest_gap = 0;  // between two of them, or the page and the first
  std::string matches;     // the count as shown
};

// "Where is" from the key W: the pattern typed and Enter, then no key, so
// the count reads on to its end.
WhereRun where_is(Rig& r, const std::string& typed) {
  WhereRun run;
  for (unsigned char c : typed) r.keys.push(c);
  r.keys.push(key::Enter);
  const auto start = Steady::now();
  double last_show = 0;
  auto look = [&](const Screen& s) {
    const double now = since(start);
    if (s.text(2, 3, 8) != "Where is") return;
    if (run.first_page < 0) {
      run.first_page = now;
    } else if (run.counted < 0) {
      ++run.spinner_shows;
      run.longest_gap = std::max(run.longest_gap, now - last_show);
    }
    last_show = now;
    const std::string count = s.text(2, 49, 8);
    if (run.counted < 0 && count != std::string(8, ' ')) {
      run.counted = now;
      run.matches = count.substr(count.find_first_not_of(' '));
    }
  };
  r.display.on_show = look;
  r.display.on_present = look;
  ZipListLoop loop;
  loop.DLST = "Filename    ";
  r.until_keys_run_out([&] { QV_WHERE(r.app, loop); });
  r.display.on_show = nullptr;
  r.display.on_present = nullptr;
  r.db.select("ZIPS");
  return run;
}

struct WhereFigures {
  double first_page, counted, longest_gap;
  int spinner_shows;
  std::string matches;
};

WhereFigures measure_where(Rig& r, const std::string& typed) {
  std::vector<double> first, counted, gaps;
  int shows = 0;
  std::string matches;
  for (int i = 0; i < kRuns; ++i) {
    QV_MSCR(r.app);  // a run that ran out of keys left its list on the screen
    const WhereRun run = where_is(r, typed);
    first.push_back(run.first_page);
    counted.push_back(run.counted);
    gaps.push_back(run.longest_gap);
    shows = std::max(shows, run.spinner_shows);
    matches = run.matches;
  }
  return {median(first), median(counted), *std::max_element(gaps.begin(), gaps.end()), shows,
          matches};
}

// --- fresh processes ---------------------------------------------------------------

// The peak resident memory of this process so far, in bytes (VmHWM).
double peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return -1;
}

// What one child process measures in the catalogue of the working directory.
int child(const std::string& mode) {
  Rig r;
  if (mode == "first-w") {
    QVSET(r.app);
    std::printf("%.9f\n", where_is(r, "DOOM*").first_page);
  } else if (mode == "zip-list") {
    QVSET(r.app);
    std::vector<double> pages;
    for (int i = 0; i < kRuns; ++i) pages.push_back(zip_list_first_page(r));
    std::printf("%.9f\n", median(pages));
  } else if (mode == "memory-start") {
    QVSET(r.app);
    std::printf("%.0f\n", peak_memory());
  } else if (mode == "memory-w") {
    QVSET(r.app);
    where_is(r, "*.PCX");  // no key comes, so the count reads every name
    std::printf("%.0f\n", peak_memory());
  } else if (mode == "memory-r") {
    QVSET(r.app);
    r.keys.push('Y');
    ZipListLoop loop;
    loop.DLST = "Filename    ";
    r.until_keys_run_out([&] { QVZRE(r.app, loop); });
    std::printf("%.0f\n", peak_memory());
  } else {
    return 2;
  }
  r.db.close_all();
  return 0;
}

// Runs this program as a child in `dir` and returns the number it prints.
double in_child(const std::string& mode, const fs::path& dir) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--child", mode};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error != 0) throw std::runtime_error("cannot start " + self);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty())
    throw std::runtime_error("the child measuring " + mode + " failed");
  return std::stod(text);
}

// The bytes of the catalogue's tables and index files in `dir`.
double catalogue_bytes(const fs::path& dir) {
  double total = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".DBF" || ext == ".NTX")) total += static_cast<double>(e.file_size());
  }
  return total;
}

// A copy of the catalogue in `from`, without its index files when `indexes` is false.
fs::path copy_of(const fs::path& from, const fs::path& to, bool indexes) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".DBF" && ext != ".NTX" && ext != ".CFG")) continue;
    if (ext == ".NTX" && !indexes) continue;
    fs::copy_file(e.path(), to / e.path().filename());
  }
  return to;
}

// The median of five children's answers, each in a directory `prepare` makes.
double median_of_children(const std::string& mode, const std::function<fs::path()>& prepare) {
  std::vector<double> values;
  for (int i = 0; i < kProcesses; ++i) values.push_back(in_child(mode, prepare()));
  return median(values);
}

// A catalogue like the main one in `dir`, its file records free every
// `free_every`-th (none when 0), indexed by a start-up.
void generate_in(const fs::path& dir, int free_every) {
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  generate(free_every);
  {
    Rig r;
    QVSET(r.app);
    r.db.close_all();
  }
  fs::current_path(previous);
}

void print_goal(const char* what, double value, const char* unit, double goal) {
  std::printf("  %-52s %9.3f%-3s goal <= %.2f%s: %s\n", what, value, unit, goal, unit,
              value >= 0 && value <= goal ? "met" : "NOT met");
}

void fresh_processes(const fs::path& scratch) {
  const fs::path main = scratch;
  const double size = catalogue_bytes(main);
  std::printf("\nfresh processes, the median of %d (catalogue files %.1f MB)\n", kProcesses,
              size / 1e6);
  const double first_w = median_of_children("first-w", [&] { return main; });
  print_goal("first W (DOOM*) after start-up, at 1M", first_w * 1e3, " ms", 10);
  const fs::path copy = scratch / "copy";
  const struct {
    const char* what;
    const char* mode;
    std::function<fs::path()> dir;
  } memory[] = {
      {"peak memory at start-up / catalogue", "memory-start", [&] { return main; }},
      {"peak memory after one W (*.PCX) / catalogue", "memory-w", [&] { return main; }},
      {"peak memory after R / catalogue", "memory-r", [&] { return copy_of(main, copy, true); }},
      {"peak memory, indexes missing / catalogue", "memory-start",
       [&] { return copy_of(main, copy, false); }},
  };
  for (const auto& m : memory) print_goal(m.what, median_of_children(m.mode, m.dir) / size, "", 0.3);
  fs::remove_all(copy);

  const fs::path half = scratch / "half-free", none = scratch / "none-free";
  generate_in(half, 2);
  generate_in(none, 0);
  const double with_half = median_of_children("zip-list", [&] { return half; });
  const double with_none = median_of_children("zip-list", [&] { return none; });
  std::printf("  zip list's first page: %.2f ms with half the file records free, %.2f ms with none\n",
              with_half * 1e3, with_none * 1e3);
  print_goal("zip list, half the file records free / none free", with_half / with_none, "", 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);

  const fs::path previous = fs::current_path();
  std::string scratch = (fs::temp_directory_path() / "tambrix-bench-where-XXXXXX").string();
  if (!::mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  int status = 0;
  try {
    fs::current_path(scratch);
    std::fprintf(stderr, "generating %d file records...\n", kFileRecords);
    const auto start = Steady::now();
    generate(kFreeEvery);
    Rig r;
    QVSET(r.app);
    const double generated = since(start);

    std::vector<double> zip_list;
    for (int i = 0; i < kRuns; ++i) zip_list.push_back(zip_list_first_page(r));
    const double zip_page = median(zip_list);
    const WhereFigures doom = measure_where(r, "DOOM*");
    const WhereFigures pcx = measure_where(r, "*.PCX");

    std::printf("Catalogue: %d file records (%d free), %d archives on %d diskettes, "
                "generated and indexed in %.1f s\n\n",
                kFileRecords, kFileRecords / kFreeEvery, kZips, kDisks, generated);
    std::printf("%-28s %12s %12s  %s\n", "first page", "time", "/ zip list", "goal");
    std::printf("%-28s %9.2f ms %12.2f\n", "zip list (QVZFI)", zip_page * 1e3, 1.0);
    std::printf("%-28s %9.2f ms %12.3f  %s\n", "Where is DOOM*", doom.first_page * 1e3,
                doom.first_page / zip_page, doom.first_page / zip_page <= 2 ? "<= 2: met" : "<= 2: NOT met");
    std::printf("%-28s %9.2f ms %12.3f\n", "Where is *.PCX", pcx.first_page * 1e3,
                pcx.first_page / zip_page);
    std::printf("\n%-28s %8s %12s %12s %12s  %s\n", "reading on", "matches", "first page",
                "count done", "page/count", "goal");
    for (const auto& [name, f] : {std::pair{"Where is DOOM*", doom}, std::pair{"Where is *.PCX", pcx}}) {
      std::printf("%-28s %8s %9.2f ms %9.2f ms %12.3f  %s\n", name, f.matches.c_str(),
                  f.first_page * 1e3,
                  f.counted * 1e3, f.first_page / f.counted,
                  f.first_page < f.counted ? "page before the count: met"
                                           : "page before the count: NOT met");
    }
    std::printf("\nspinner while *.PCX reads on: %d screens shown, longest gap %.1f ms\n",
                pcx.spinner_shows, pcx.longest_gap * 1e3);
    r.db.close_all();
    fresh_processes(scratch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    status = 1;
  }
  fs::current_path(previous);
  fs::remove_all(scratch);
  return status;
}
