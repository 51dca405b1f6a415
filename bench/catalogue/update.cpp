// The disk update of a folder drive (QVDUP, the U key, tones off): 200 and
// 800 archives of 50 entries each, into an empty catalogue and into the one
// of a million file records, side by side with what reading the same
// archives costs elsewhere:
//   - Info-ZIP's `zipinfo -1`, a process per archive, as a user would list them;
//   - Python's zipfile reading every central directory in one process, as it
//     times itself (the interpreter's start is not counted);
//   - a central-directory reader in this file, in process (the floor: open,
//     two reads and a parse per archive).
// Every update starts from the same catalogue: a fresh empty one, or a copy
// of the big one made before the timing starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "bench.h"
#include "catalog/catalog.h"
#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"

namespace tbx::bench {
namespace {

constexpr int kEntries = 50;
constexpr int kSizes[] = {200, 800};
// Not a disk number of the big catalogue, which uses 1 to 900.
constexpr int kNewDisk = 950;

fs::path archive_folder(int archives) {
  return scratch_dir() / ("archives-" + std::to_string(archives));
}

// Logs drive A: as the log dialog leaves it, then runs QVDUP with the disk
// number typed at its prompt; the seconds QVDUP took, or -1 when it did not
// store every archive.
double timed_update(Rig& r, int archives) {
  r.app.XTON = false;
  r.app.DSEL = 1;
  r.app.DDRV = "A:";
  r.app.DPTH = "\\";
  DSK_DAT(r.app);
  if (r.app.DNZF != archives) return -1;
  WorkArea& files = r.db.area("FILES");
  const std::uint32_t before = files.reccount();
  r.h.keys.type(std::to_string(kNewDisk));
  r.h.keys.push(key::Enter);
  DiskScreenLoop loop;
  const auto start = Clock::now();
  QVDUP(r.app, loop);
  const double seconds = seconds_since(start);
  // Every entry has a file record, taken from the free ones first.
  const std::uint32_t grown = files.reccount() - before;
  const std::string disk = right_aligned(kNewDisk, 3);
  WorkArea& zips = r.db.area("ZIPS");
  zips.set_order(2);
  int stored = 0;
  for (zips.seek(disk); !zips.eof() && zips.field("ZDN0") == disk; zips.skip(1)) ++stored;
  if (stored != archives || grown > static_cast<std::uint32_t>(archives * kEntries)) return -1;
  return seconds;
}

// The update of `archives` archives into the catalogue that `prepare`
// puts into a fresh directory, opened with QVSET before the timing.
double update_into(int archives, const std::function<void(const fs::path&)>& prepare) {
  const fs::path dir = scratch_dir() / "update";
  fs::current_path(scratch_dir());
  fs::remove_all(dir);
  fs::create_directories(dir);
  prepare(dir);
  fs::current_path(dir);
  double seconds = -1;
  {
    Rig r(archive_folder(archives));
    QVSET(r.app);
    seconds = timed_update(r, archives);
  }
  fs::current_path(scratch_dir());
  fs::remove_all(dir);
  return seconds;
}

double update_into_empty(int archives) {
  return update_into(archives, [](const fs::path&) {});
}

// A copied file written back to the disk, as the files of a catalogue in use
// are: else the update's first flush of each table would also write back
// the whole copy left in memory (250 MB at 1M), which no user's update pays.
void write_back(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + file.string());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) throw std::runtime_error("fsync " + file.string());
}

double update_into_big(int archives) {
  return update_into(archives, [](const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(catalogues().at(kBig.label).dir)) {
      if (!e.is_regular_file()) continue;
      const fs::path copy = dir / e.path().filename();
      fs::copy_file(e.path(), copy);
      write_back(copy);
    }
  });
}

double zipinfo_each(int archives) {
  const std::vector<fs::path> paths = archives_in(archive_folder(archives));
  const auto start = Clock::now();
  for (const fs::path& p : paths)
    if (run_process({"zipinfo", "-1", p.string()}) != 0) return -1;
  return seconds_since(start);
}

double python_zipfile(int archives) {
  const std::string script =
      "import os, sys, time, zipfile\n"
      "folder = sys.argv[1]\n"
      "start = time.perf_counter()\n"
      "rows = []\n"
      "for name in sorted(os.listdir(folder)):\n"
      "    with zipfile.ZipFile(os.path.join(folder, name)) as z:\n"
      "        for i in z.infolist():\n"
      "            rows.append((name, i.filename, i.compress_size, i.file_size, i.date_time))\n"
      "print(time.perf_counter() - start, len(rows))\n";
  return std::stod(
      process_output({"/usr/bin/python3", "-c", script, archive_folder(archives).string()}));
}

// --- the central-directory reader -------------------------------------------------

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

struct Member {
  std::string name;
  std::uint32_t compressed, uncompressed, dos_time;
};

// The members of one archive from its central directory; empty when it has
// none that can be found.
std::vector<Member> central_directory(const std::string& path) {
  std::vector<Member> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t tail = std::min<std::size_t>(size, 22 + 0xFFFF);
  std::vector<std::uint8_t> end(tail);
  if (::pread(fd, end.data(), tail, static_cast<off_t>(size - tail)) == static_cast<ssize_t>(tail)) {
    for (std::size_t i = tail >= 22 ? tail - 22 + 1 : 0; i-- > 0;) {
      if (le32(&end[i]) != 0x06054B50) continue;
      const std::uint32_t cd_size = le32(&end[i + 12]);
      const std::uint32_t cd_offset = le32(&end[i + 16]);
      if (std::uint64_t{cd_offset} + cd_size > size) break;
      std::vector<std::uint8_t> cd(cd_size);
      if (::pread(fd, cd.data(), cd_size, cd_offset) != static_cast<ssize_t>(cd_size)) break;
      for (std::size_t at = 0; at + 46 <= cd.size() && le32(&cd[at]) == 0x02014B50;) {
        const std::size_t n = le16(&cd[at + 28]), m = le16(&cd[at + 30]), k = le16(&cd[at + 32]);
        if (at + 46 + n > cd.size()) break;
        out.push_back({std::string(reinterpret_cast<const char*>(&cd[at + 46]), n),
                       le32(&cd[at + 20]), le32(&cd[at + 24]), le32(&cd[at + 12])});
        at += 46 + n + m + k;
      }
      break;
    }
  }
  ::close(fd);
  return out;
}

double central_directories(int archives) {
  std::vector<std::string> paths;
  for (const fs::path& p : archives_in(archive_folder(archives))) paths.push_back(p.string());
  const auto start = Clock::now();
  std::size_t members = 0;
  for (const std::string& p : paths) members += central_directory(p).size();
  const double seconds = seconds_since(start);
  return members == paths.size() * kEntries ? seconds : -1;
}

struct Measure {
  const char* name;
  double (*run)(int archives);
};

constexpr Measure kMeasures[] = {
    {"update (QVDUP), empty catalogue", update_into_empty},
    {"update (QVDUP), 1M catalogue", update_into_big},
    {"zipinfo -1, a process per archive", zipinfo_each},
    {"Python zipfile, in process", python_zipfile},
    {"central directories, in process", central_directories},
};

std::string named(const char* what, int archives) {
  return std::string(what) + "/" + std::to_string(archives);
}

}  // namespace

void register_update_benchmarks() {
  for (int n : kSizes) write_archives(archive_folder(n), n, kEntries);
  add_benchmark("disk update of a folder drive", [](benchmark::State& state) {
    for (auto _ : state) {
      double total = 0;
      std::map<std::string, double> t;
      for (int n : kSizes) {
        for (const Measure& m : kMeasures) {
          const double seconds = m.run(n);
          if (seconds <= 0) {
            state.SkipWithError((std::string(m.name) + " failed").c_str());
            return;
          }
          t[named(m.name, n)] = seconds;
          note(named(m.name, n), seconds);
          total += seconds;
        }
      }
      const auto at = [&](const char* what, int n) { return t[named(what, n)]; };
      const char* empty = kMeasures[0].name;
      const char* big = kMeasures[1].name;
      note("update of 200 / zipinfo", at(empty, 200) / at(kMeasures[2].name, 200));
      note("update of 200 / Python", at(empty, 200) / at(kMeasures[3].name, 200));
      note("update of 200 / central directories", at(empty, 200) / at(kMeasures[4].name, 200));
      note("per archive 800 / 200", (at(empty, 800) / 800) / (at(empty, 200) / 200));
      for (int n : kSizes) note(named("1M / empty", n), at(big, n) / at(empty, n));
      note_iteration(state, total);
    }
  })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
}

void print_update_summary(const Recorder&) {
  std::printf("\n%-44s %12s %12s\n", "disk update of a folder drive, 50 entries", "200 zips",
              "800 zips");
  for (const Measure& m : kMeasures) {
    std::printf("%-44s %9.2f ms %9.2f ms\n", m.name, median(named(m.name, 200)) * 1e3,
                median(named(m.name, 800)) * 1e3);
  }
  print_goal("update of 200 / zipinfo -1 over them", median("update of 200 / zipinfo"), 0.5);
  print_goal("update of 200 / Python zipfile over them", median("update of 200 / Python"), 1.5);
  std::printf("  %-58s %8.2f  (no goal)\n", "update of 200 / central directories in process",
              median("update of 200 / central directories"));
  print_goal("cost per archive at 800 / at 200", median("per archive 800 / 200"), 1.15);
  for (int n : kSizes) {
    const std::string what = "update of " + std::to_string(n) + " into 1M / into empty";
    print_goal(what.c_str(), median(named("1M / empty", n)), 1.2);
  }
}

}  // namespace tbx::bench
