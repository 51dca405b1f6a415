// The benchmark run: both catalogues generated once into a scratch
// directory, every benchmark registered and run, then the table of ratios
// and goals.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "bench.h"
#include "core/config.h"
#include "core/core.h"
#include "core/members.h"
#include "core/text.h"

// Generates the small and big catalogues in a scratch directory, times the registered benchmarks
// against them and prints medians and ratios beside their goals. Each catalogue keeps an open Rig
// and its own directory, and catalogue() moves the process into that directory before handing it
// out. Benchmark bodies report through note_iteration() and note(), which fill name-keyed maps
// that Recorder and median() read afterwards. The helpers that start other programs and write
// archives serve the comparisons. main() must set the scratch path and generate both catalogues
// before it registers anything, and must drop the rigs before it deletes the directory.
extern char** environ;

namespace tbx::bench {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {

// An empty path keeps the default drives. Otherwise the folder takes slot 0, resolved at once
// because generate() and catalogue() later change the current directory.
dos::DriveTable drives_with(const fs::path& drive_a) {
  dos::DriveTable table = dos::default_drives();
  if (!drive_a.empty())
    table[0] = {dos::DriveMapping::Kind::Folder, fs::weakly_canonical(drive_a).string(), false,
                false};
  return table;
}

}  // namespace

Rig::Rig(const fs::path& drive_a) : dos(drives_with(drive_a), 2) {
  set_default_config(app, true);
  build_colour_strings(app);
  app.DBOX = "\xDB\xDF\xDB\xDB\xDB\xDC\xDB\xDB ";
  app.DN0D = 3;
}

// The callback holds this, so the Rig must stay at its address while it is installed. Times from
// an earlier recording are dropped first.
void Rig::record_waits() {
  waits.clear();
  h.display.on_present = [this](const Screen&) { waits.push_back(Clock::now()); };
}

// To be called once KeysExhausted has been caught: start_up() counts a run as failed while procs
// still has entries.
void Rig::after_keys_ran_out() {
  app.procs.clear();
  app.failed_proc.reset();
}

// --- the catalogues ------------------------------------------------------------

int Shape::zips() const {
  // The 1 is the archive of kBigArchiveMembers files, whose records are subtracted before the rest
  // are shared out. The division rounds down, so records that do not fill a whole zip are never
  // written.
  const int regular = file_records - free_files() - kBigArchiveMembers;
  return 1 + regular / files_per_zip;
}

// Rounds up so that a partly filled last disk counts: 901 zips at 100 per disk give 1000 / 100 =
// 10.
int Shape::disks() const { return (zips() + zips_per_disk - 1) / zips_per_disk; }

namespace {

// Disks are counted from 0 in the loops but numbered from 1 in the tables.
std::string disk_number(int d) { return right_aligned(d + 1, 3); }

// Distinct eight-letter names whose order has nothing to do with the order
// the zips were catalogued in, so building the name index really sorts.
std::string zip_name(int z, int zips) {
  // Distinct for each z below zips as long as zips is not a multiple of 7919. The product is taken
  // as a long because it would pass the range of a 32-bit int from about z = 271,000.
  long p = (static_cast<long>(z) * 7919 + 13) % zips;  // 7919 is prime: a permutation
  std::string name(8, 'A');
  // Writes p in base 26 into the last seven letters, lowest digit at the end. These letters alone
  // keep the names distinct. With z = 1 and zips = 1000, p is 932, the digits are 1, 9, 22, and
  // the name is CAAAABJW.
  for (int i = 7; i >= 1; --i, p /= 26)
    name[static_cast<std::size_t>(i)] = static_cast<char>('A' + p % 26);
  name[0] = static_cast<char>('B' + z % 20);
  return name;
}

const char* const kTypes[] = {"UTIL", "GAME", "COMM", "    ", "DEV ", "GRAF"};

// Values are matched to fields by position, so they must follow the table's field order and not
// outnumber its fields. Fields beyond the last value stay as append_blank() left them.
void append(WorkArea& area, const std::vector<FieldDef>& fields,
            const std::vector<std::string>& values) {
  area.append_blank();
  std::vector<FieldValue> row;
  for (std::size_t f = 0; f < values.size(); ++f) row.push_back({fields[f].name, values[f]});
  area.replace(row);
}

}  // namespace

// Works in two passes over the same directory: one Rig writes the rows and closes, then a second
// opens the finished tables and stays in the catalogue. The reported time covers both, including
// the index building.
void generate(Catalogue& c) {
  const auto start = Clock::now();
  fs::create_directories(c.dir);
  fs::current_path(c.dir);
  const Shape& s = c.shape;
  {
    Rig empty;
    // Run on the empty directory, then closed again, so that the tables can be reopened below on
    // their own.
    QVSET(empty.app);
    empty.db.close_all();
    Database& db = empty.db;
    const TableDef& disks = table_def("DISKS");
    const TableDef& zips = table_def("ZIPS");
    const TableDef& files = table_def("FILES");
    // No index is open while the rows go in: the next start-up builds them.
    db.use(disks.area, disks.file);
    for (int d = 0; d < s.disks(); ++d)
      append(db.current(), disks.fields, {disk_number(d), "1.44M", " 980k", " 444k"});
    db.use(zips.area, zips.file);
    db.use(files.area, files.file);
    // The exact member and archive records an update writes beside them.
    const TableDef& member_table = table_def("MEMBERS");
    const TableDef& archive_table = table_def("ARCHIVES");
    db.use(member_table.area, member_table.file);
    db.use(archive_table.area, archive_table.file);
    WorkArea& z_area = db.area(zips.area);
    WorkArea& f_area = db.area(files.area);
    // DOS packing: the year counts from 1980, so 13 is 1993, and seconds are stored halved, so 11
    // is 22.
    constexpr std::uint16_t kDate = (13 << 9) | (6 << 5) | 15;   // 06-15-93
    constexpr std::uint16_t kTime = (14 << 11) | (30 << 5) | 11;  // 14:30:22
    const std::vector<std::string> free_row(files.fields.size(), "");
    const int total_zips = s.zips();
    int free_left = s.free_files();
    for (int d = 0; d < s.disks(); ++d) {
      // The upper bound is cut to total_zips because the last disk may be only partly filled.
      for (int z = d * s.zips_per_disk; z < std::min(total_zips, (d + 1) * s.zips_per_disk); ++z) {
        const std::string name = zip_name(z, total_zips);
        // Zip 0 is the one large archive that Shape::zips() sets apart. The two must agree or the
        // record count goes wrong.
        const int members = z == 0 ? kBigArchiveMembers : s.files_per_zip;
        append(z_area, zips.fields,
               {" ", name, disk_number(d), kTypes[z % 6], "catalogued archive " + name,
                right_aligned(z % 900 + 10, 4) + "k", right_aligned(z % 990 + 30, 4) + "k",
                right_aligned(members, 3)});
        // Takes the record number of the zip row just appended, so it has to run before another
        // row is added. The sizes are the row's k figures in bytes: z = 0 gives 10k, or 10,240.
        store_archive(empty.app, z_area.recno(), disk_number(d), name,
                      {std::uint64_t(z % 900 + 10) * 1024, std::uint64_t(members),
                       std::uint64_t(z % 990 + 30) * 1024});
        for (int f = 0; f < members; ++f) {
          const std::string member = "FILE" + right_aligned(f, 4) + ".EXE";
          append(f_area, files.fields,
                 {name, disk_number(d), member, "  12k", "  30k", "06-15-93", "14:30:22"});
          // Tied to the file row just appended. 12,288 and 30,720 are exactly the 12k and 30k
          // shown in that row.
          store_member(empty.app, f_area.recno(), disk_number(d), name, std::uint64_t(f + 1),
                       {member, 12'288, 30'720, 0x1a2b3c4d, 8, kDate, kTime});
        }
      }
      // What re-cataloguing a diskette with fewer files leaves behind.
      const int run = d + 1 == s.disks() ? free_left : s.free_files() / s.disks();
      for (int i = 0; i < run; ++i) {
        std::vector<std::string> row;
        for (const FieldDef& field : files.fields)
          row.push_back(free_fill(static_cast<std::size_t>(field.length)));
        append(f_area, files.fields, row);
      }
      free_left -= run;
    }
    // The rows must be closed before the second Rig opens the same files.
    db.close_all();
  }
  c.rig = std::make_unique<Rig>();
  QVSET(c.rig->app);
  c.generation_seconds = seconds_since(start);
}

std::map<std::string, Catalogue>& catalogues() {
  static std::map<std::string, Catalogue> all;
  return all;
}

// Throws std::out_of_range for a shape main() has not generated. The change of directory is part
// of the job, since callers such as cat_files() name the tables by relative path.
Catalogue& catalogue(const Shape& s) {
  Catalogue& c = catalogues().at(s.label);
  fs::current_path(c.dir);
  return c;
}

fs::path& scratch_path() {
  static fs::path path;
  return path;
}

fs::path scratch_dir() { return scratch_path(); }

// --- archives and processes -----------------------------------------------------

void write_archives(const fs::path& dir, int count, int entries) {
  fs::create_directories(dir);
  // Folder and counts travel as arguments, so no path needs quoting inside the script. Entry e
  // holds 100 + e bytes, stored uncompressed by zipfile's default.
  const std::string script =
      "import sys, zipfile\n"
      "folder, count, entries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
      "for a in range(count):\n"
      "    with zipfile.ZipFile('%s/A%06d.ZIP' % (folder, a), 'w') as z:\n"
      "        for e in range(entries):\n"
      "            info = zipfile.ZipInfo('SRC/F%03d_%03d.C' % (a % 1000, e), (1993, 6, 15, 14, 30, 22))\n"
      "            z.writestr(info, b'x' * (100 + e))\n";
  if (run_process({"/usr/bin/python3", "-c", script, dir.string(), std::to_string(count),
                   std::to_string(entries)}) != 0)
    throw std::runtime_error("python3 could not write the archives");
}

// Needs at least the program name, which is looked up on PATH. Output is discarded. Returns the
// exit code, or 128 when the program did not exit normally, and throws when it could not be
// started.
int run_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp finds the end of the arguments by this null pointer. The others point into argv's
  // strings, which outlive the call.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("lost " + argv[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Unlike run_process(), throws on any unsuccessful exit, so a returned text is from a run that
// ended with 0.
std::string process_output(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
  std::string text;
  char buffer[4096];
  // Read to the end before waiting: a child with more output than the pipe holds would block, and
  // waitpid() would never return. The end only comes because the parent has closed its own write
  // end.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed");
  return text;
}

// The extension is matched in capitals, as write_archives() spells it. Sorting is needed because
// directory order is unspecified.
std::vector<fs::path> archives_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".ZIP") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// --- the table of times -----------------------------------------------------------

namespace {

std::map<std::string, std::vector<double>>& iteration_times() {
  static std::map<std::string, std::vector<double>> times;
  return times;
}

std::string running;  // the benchmark whose iterations are noted

}  // namespace

benchmark::internal::Benchmark* add_benchmark(const std::string& name,
                                              std::function<void(benchmark::State&)> body) {
  return benchmark::RegisterBenchmark(name.c_str(), [name, body](benchmark::State& state) {
    running = name;
    // Should the library call the function again, only the last call's times count.
    iteration_times()[name].clear();
    body(state);
  });
}

// The benchmark must be registered with UseManualTime() for the library to use this time.
void note_iteration(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  iteration_times()[running].push_back(seconds);
}

namespace {

std::map<std::string, std::vector<double>>& noted() {
  static std::map<std::string, std::vector<double>> values;
  return values;
}

}  // namespace

void note(const std::string& name, double value) { noted()[name].push_back(value); }

// Returns -1 when nothing was noted, which print_goal() shows as not measured. Five values give
// the third smallest; an even count gives the upper of the middle two.
double median(const std::string& name) {
  const auto it = noted().find(name);
  if (it == noted().end() || it->second.empty()) return -1;
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Colours only on a terminal: the output is often kept in a file.
Recorder::Recorder() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void Recorder::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Aggregate rows and failed runs carry no time of their own to keep.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    const std::string name = run.run_name.function_name;
    auto it = iteration_times().find(name);
    if (it != iteration_times().end() && !it->second.empty()) {
      std::vector<double> v = it->second;
      std::sort(v.begin(), v.end());
      seconds[name] = v[v.size() / 2];
    } else {
      // For a benchmark that noted no iterations: the library's time is in the run's unit, so 250
      // ms is divided by 1000 to give 0.25 s.
      seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

double Recorder::get(const std::string& name) const {
  const auto it = seconds.find(name);
  return it == seconds.end() ? -1.0 : it->second;
}

// Lower is better, and a ratio equal to the goal meets it.
void print_goal(const char* what, double ratio, double goal) {
  if (ratio <= 0) {
    std::printf("  %-58s %8s  goal <= %.2f: not measured\n", what, "-", goal);
    return;
  }
  std::printf("  %-58s %8.2f  goal <= %.2f: %s\n", what, ratio, goal,
              ratio <= goal ? "met" : "NOT met");
}

}  // namespace tbx::bench

using namespace tbx::bench;

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const fs::path previous = fs::current_path();
  std::string scratch = (fs::temp_directory_path() / "tambrix-bench-XXXXXX").string();
  // mkdtemp() replaces the X's inside the string itself, so scratch holds the real path only after
  // this.
  if (!::mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  scratch_path() = scratch;
  int status = 0;
  try {
    for (const Shape* s : {&kSmall, &kBig}) {
      Catalogue& c = catalogues()[s->label];
      c.shape = *s;
      c.dir = fs::path(scratch) / s->label;
      std::fprintf(stderr, "generating %d file records...\n", s->file_records);
      generate(c);
    }
    register_key_benchmarks();
    register_startup_benchmarks();
    // Also writes the archives to be read, so it needs the scratch path already set and can throw.
    register_update_benchmarks();
    register_reindex_benchmarks();
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\nCatalogues: %s file records in %.1f s, %s in %.2f s; a tenth of them free\n",
                kBig.label, catalogues().at(kBig.label).generation_seconds, kSmall.label,
                catalogues().at(kSmall.label).generation_seconds);
    print_key_summary(recorder);
    print_startup_summary(recorder);
    print_update_summary(recorder);
    print_reindex_summary(recorder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    status = 1;
  }
  // Reached after a failure too. The rigs go first, then the old working directory returns, so
  // nothing still uses the scratch directory when it is removed.
  for (auto& [label, c] : catalogues()) c.rig.reset();
  fs::current_path(previous);
  fs::remove_all(scratch);
  benchmark::Shutdown();
  return status;
}
