// A collector's box through the update command: disk images made by
// mkfs.fat (each with its serial), labelled with mlabel, copied with cp,
// beside folder diskettes; numbered without mix-ups in any order, copies
// catalogued once, strangers refused, owners' labels kept, and a killed run
// run again giving what an uninterrupted one gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_fixture.h"
#include "program/diskette_fixture.h"
#include "storage/table.h"
#include "support/shell.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command with the host's file system tools on the path; its
// output, and the test fails when it does.
std::string sh(const std::string& command) { return shell_output(command); }

bool have_tools() {
  static const bool have = ::system("PATH=/usr/sbin:/sbin:$PATH; command -v mkfs.fat >/dev/null "
                                    "&& command -v mcopy >/dev/null && command -v mlabel >/dev/null") == 0;
  return have;
}

#define NEED_TOOLS() \
  if (!have_tools()) GTEST_SKIP() << "mkfs.fat or mtools missing"

// A 1.44 MB image with this serial (8 hex digits), these archives, and a label.
void make_image(const fs::path& image, const std::string& serial, const std::vector<ZipSpec>& zips,
                const std::string& label = "") {
  const fs::path staging = image.parent_path() / (".staging-" + image.filename().string());
  write_zips(staging, zips);
  sh("mkfs.fat -C -i " + serial + " '" + image.string() + "' 1440");
  for (const ZipSpec& z : zips)
    sh("mcopy -i '" + image.string() + "' '" + (staging / z.file).string() + "' ::" + z.file);
  if (!label.empty()) sh("mlabel -i '" + image.string() + "' ::" + label);
  fs::remove_all(staging);
}

// "Volume label is GAMES" as mlabel -s says it, or "none".
std::string label_of(const fs::path& image) {
  const std::string out = sh("mlabel -s -i '" + image.string() + "' ::");
  const auto at = out.find("Volume label is ");
  if (at == std::string::npos) return "none";
  std::string label = out.substr(at + 16);
  while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
  return label;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The whole catalogue as a set of lines, without the identity's times.
// Takes `"name":value,` out of a JSON line, when it is there.
void erase_field(std::string& line, std::string_view name) {
  const auto at = line.find("\"" + std::string(name) + "\":");
  if (at != std::string::npos) line.erase(at, line.find(',', at) - at + 1);
}

std::vector<std::string> snapshot(Cli& cli, const std::string& catalogue) {
  std::vector<std::string> all;
  for (const char* table : {"zips", "files", "disks"}) {
    const Ran r = cli({"-C", catalogue, "export", "--format", "json", table});
    EXPECT_EQ(r.status, 0) << r.err;
    for (std::string line : lines_of(r.out)) {
      // The times of the identity columns differ from run to run, and so do
      // a folder diskette's figures, which are those of the host's disk
      // (shown in G): another process may fill it between two runs.
      erase_field(line, "first_catalogued");
      erase_field(line, "last_updated");
      if (line.find("G\",\"used\":") != std::string::npos) {
        erase_field(line, "used");
        erase_field(line, "free");
      }
      all.push_back(table + (":" + line));
    }
  }
  std::sort(all.begin(), all.end());
  return all;
}

// The box: images without a label, with an owner's label and with ZIP-003, a
// copy of one of them under another name, and two folder diskettes.
struct Box {
  explicit Box(const fs::path& root) : dir(root) {
    fs::create_directories(dir);
    make_image(dir / "a.img", "0A0A0001", {{"A1.ZIP", {"A1.TXT"}}});
    make_image(dir / "b.img", "0B0B0002", {{"B1.ZIP", {"B1.TXT"}}});
    make_image(dir / "c.img", "0C0C0003", {{"C1.ZIP", {"C1.TXT"}}}, "GAMES");
    make_image(dir / "d.img", "0D0D0004", {{"D1.ZIP", {"D1.TXT"}}}, "ZIP-003");
    fs::copy_file(dir / "a.img", dir / "copy of a.img");
    write_zips(dir / "f", {{"F1.ZIP", {"F1.TXT"}}});
    write_zips(dir / "g", {{"G1.ZIP", {"G1.TXT"}}});
    write_file(dir / "g" / ".tambrix-volume", "ZIP-005    ");
  }
  fs::path dir;
  std::vector<std::string> media{"a.img", "b.img", "c.img", "d.img", "copy of a.img", "f", "g"};
};

TEST(IdentityUpdate, ABoxIsNumberedWithoutMixUpsInAnyOrderAndAgain) {
  NEED_TOOLS();
  ScratchDir dir;
  Cli cli(dir.path());
  const Box pristine(dir / "pristine");
  std::mt19937 random(21);
  for (int trial = 0; trial < 3; ++trial) {
    const std::string box = "box" + std::to_string(trial), catalogue = "cat" + std::to_string(trial);
    fs::copy(pristine.dir, dir / box, fs::copy_options::recursive);
    fs::create_directory(dir / catalogue);
    std::vector<std::string> order = pristine.media;
    if (trial > 0) std::shuffle(order.begin(), order.end(), random);
    auto run = [&](const std::vector<std::string>& media) {
      std::vector<std::string> args{"-C", catalogue, "update", "--label"};
      for (const std::string& m : media) args.push_back(box + "/" + m);
      return cli(args);
    };
    const std::string what = "order " + ::testing::PrintToString(order);

    Ran r = run(order);
    ASSERT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    const std::vector<std::string> out = lines_of(r.out);
    EXPECT_EQ(out.back(), "6 of 7 media catalogued, 1 the same diskette as another: 6 archives, 6 files")
        << what;
    // The copy is the diskette it copies: named once, under that one's number.
    const auto same = std::count_if(out.begin(), out.end(), [](const std::string& l) {
      return l.find("the same diskette as") != std::string::npos &&
             l.find("(serial 0A0A-0001), catalogued once") != std::string::npos;
    });
    EXPECT_EQ(same, 1) << what << r.out;
    EXPECT_NE(r.out.find("c.img  1 archive, 1 file, label GAMES kept"), std::string::npos) << what;

    // Every archive once; the labelled diskettes under their labels' numbers,
    // the others under numbers of their own.
    const Ran files = cli({"-C", catalogue, "export", "files"});
    std::map<std::string, int> disk_of;  // archive -> disk number
    std::set<int> numbers;
    for (const std::string& line : lines_of(files.out)) {
      if (line.find(".TXT") == std::string::npos) continue;
      const std::string zip = line.substr(line.find(',') + 1, 6);
      EXPECT_EQ(disk_of.count(zip), 0u) << what << " " << zip << " twice";
      disk_of[zip] = std::stoi(line);
      numbers.insert(disk_of[zip]);
    }
    EXPECT_EQ(disk_of.size(), 6u) << what << files.out;
    EXPECT_EQ(numbers.size(), 6u) << what << files.out;
    EXPECT_EQ(disk_of["D1.ZIP"], 3) << what;
    EXPECT_EQ(disk_of["G1.ZIP"], 5) << what;
    EXPECT_EQ(label_of(dir / box / "c.img"), "GAMES") << what;
    EXPECT_EQ(label_of(dir / box / "d.img"), "ZIP-003") << what;
    char written[16];
    std::snprintf(written, sizeof written, "ZIP-%03d", disk_of["B1.ZIP"]);
    EXPECT_EQ(label_of(dir / box / "b.img"), written) << what;
    // The copy and its original: the one catalogued carries the number.
    std::snprintf(written, sizeof written, "ZIP-%03d", disk_of["A1.ZIP"]);
    EXPECT_TRUE(label_of(dir / box / "a.img") == written ||
                label_of(dir / box / "copy of a.img") == written)
        << what;

    // Again, in another order: every diskette found under its number.
    const std::vector<std::string> before = snapshot(cli, catalogue);
    std::vector<std::string> again = order;
    std::reverse(again.begin(), again.end());
    r = run(again);
    ASSERT_EQ(r.status, 0) << what << r.err;
    std::vector<std::string> after = snapshot(cli, catalogue), expected = before;
    // Of the two copies, the first in the run is the one last read from.
    for (auto* lines : {&after, &expected})
      for (std::string& line : *lines)
        for (const std::string name : {"copy of a.img", "a.img"})
          if (const auto at = line.find(box + "/" + name); at != std::string::npos)
            line.replace(at, box.size() + 1 + name.size(), "A-OR-ITS-COPY");
    EXPECT_EQ(after, expected) << what;
  }
}

// Another diskette that carries a known label is not merged into the disk
// of that number; the rest of the run goes on, and --replace catalogues it
// all the same. A medium without a serial keeps today's rule.
TEST(IdentityUpdate, AStrangerCarryingAKnownLabelIsRefused) {
  NEED_TOOLS();
  ScratchDir dir;
  Cli cli(dir.path());
  fs::create_directories(dir / "box1");
  fs::create_directories(dir / "box2");
  make_image(dir / "box1" / "games.img", "1A2B3C4D", {{"DOOM.ZIP", {"DOOM.EXE"}}}, "ZIP-001");
  make_image(dir / "box2" / "a.img", "55667788", {{"OTHER.ZIP", {"OTHER.EXE"}}}, "ZIP-001");
  make_image(dir / "box2" / "b.img", "99AABBCC", {{"B.ZIP", {"B.EXE"}}});
  ASSERT_EQ(cli({"update", "box1/games.img"}).status, 0);
  const std::vector<std::string> games = sorted_lines(cli({"export", "files"}).out);

  Ran r = cli({"update", "box2/a.img", "box2/b.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tambrix: box2/a.img: labelled ZIP-001, but disk 1 is the diskette with serial "
            "1A2B-3C4D, last read from box1/games.img; --replace catalogues it as disk 1 all the "
            "same\n");
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "disk   2  box2/b.img  1 archive, 1 file",
                                 "1 of 2 media catalogued, 1 failed: 1 archive, 1 file",
                             }));
  std::vector<std::string> files = sorted_lines(cli({"export", "files"}).out);
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& l) { return l.starts_with("1,DOOM.ZIP,1,DOOM.EXE,"); }),
            1);
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& l) { return l.find("OTHER") != std::string::npos; }),
            0);

  // A copy of the stranger is no more welcome.
  fs::copy_file(dir / "box2" / "a.img", dir / "box2" / "a copy.img");
  r = cli({"update", "box2/a.img", "box2/a copy.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tambrix: box2/a copy.img: the same diskette as box2/a.img, which is not "
                       "catalogued\n"),
            std::string::npos)
      << r.err;
  fs::remove(dir / "box2" / "a copy.img");

  r = cli({"update", "--replace", "box2/a.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).front(), "disk   1  box2/a.img  1 archive, 1 file");
  files = sorted_lines(cli({"export", "files"}).out);
  EXPECT_NE(std::find_if(files.begin(), files.end(),
                         [](const std::string& l) { return l.starts_with("1,OTHER.ZIP,1,OTHER.EXE,"); }),
            files.end());
  // The first diskette, put in again, is now the stranger.
  r = cli({"update", "box1/games.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("but disk 1 is the diskette with serial 5566-7788, last read from "
                       "box2/a.img"),
            std::string::npos)
      << r.err;

  // Without a serial (a diskette formatted before DOS 4), the label decides.
  make_image(dir / "box2" / "old.img", "01020304", {{"OLD.ZIP", {"OLD.EXE"}}}, "ZIP-001");
  sh("printf '\\000' | dd of='" + (dir / "box2" / "old.img").string() +
     "' bs=1 seek=38 conv=notrunc status=none");
  r = cli({"update", "box2/old.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).front(), "disk   1  box2/old.img  1 archive, 1 file");
}

// Two media of one run never share a number: the one the catalogue knows
// by its serial keeps it, else the first.
TEST(IdentityUpdate, TwoMediaOfARunNeverShareANumber) {
  NEED_TOOLS();
  ScratchDir dir;
  Cli cli(dir.path());
  fs::create_directories(dir / "box");
  make_image(dir / "box" / "x.img", "00000001", {{"X.ZIP", {"X.TXT"}}}, "ZIP-004");
  make_image(dir / "box" / "y.img", "00000002", {{"Y.ZIP", {"Y.TXT"}}}, "ZIP-004");
  const Ran r = cli({"update", "box/x.img", "box/y.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tambrix: box/y.img: labelled ZIP-004, but disk 4 is box/x.img in this run, another "
            "diskette; give it a number of its own with --disk\n");
  EXPECT_EQ(lines_of(r.out).front(), "disk   4  box/x.img  1 archive, 1 file");
}

TEST(IdentityUpdate, RelabelWritesOverTheOwnersLabelAndSaysWhich) {
  NEED_TOOLS();
  ScratchDir dir;
  Cli cli(dir.path());
  fs::create_directories(dir / "box");
  make_image(dir / "box" / "c.img", "0C0C0003", {{"C1.ZIP", {"C1.TXT"}}}, "GAMES");
  Ran r = cli({"update", "--label", "box/c.img"});
  EXPECT_EQ(lines_of(r.out).front(), "disk   1  box/c.img  1 archive, 1 file, label GAMES kept");
  EXPECT_EQ(label_of(dir / "box" / "c.img"), "GAMES");
  r = cli({"update", "--relabel", "box/c.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).front(),
            "disk   1  box/c.img  1 archive, 1 file, label GAMES replaced by ZIP-001");
  EXPECT_EQ(label_of(dir / "box" / "c.img"), "ZIP-001");
}

// Killed at any moment of a planned run over a box that has never been
// labelled, the same command again numbers every medium as the
// uninterrupted run did: the numbers come from the serials, and a disk an
// interrupted update left half-written is known by its identity.
TEST(IdentityUpdate, AKilledPlannedRunRunAgainGivesTheUninterruptedCatalogue) {
  NEED_TOOLS();
  ScratchDir dir;
  Cli cli(dir.path());
  const fs::path pristine = dir / "pristine";
  fs::create_directories(pristine);
  std::vector<std::string> media;
  for (int m = 1; m <= 10; ++m) {
    std::vector<ZipSpec> zips;
    for (int a = 1; a <= 5; ++a) {
      std::vector<std::string> entries;
      for (int e = 1; e <= 12; ++e)
        entries.push_back("F" + std::to_string(a) + "_" + std::to_string(e) + ".TXT");
      zips.push_back({"Z" + std::to_string(m) + "_" + std::to_string(a) + ".ZIP", entries});
    }
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", 0x5E000000u + static_cast<unsigned>(m));
    const std::string name = m % 3 == 0 ? "folder" + std::to_string(m) : "disk" + std::to_string(m) + ".img";
    if (m % 3 == 0)
      write_zips(pristine / name, zips);
    else
      make_image(pristine / name, serial, zips);
    media.push_back(name);
  }
  auto args_for = [&](const std::string& catalogue, const std::string& box) {
    std::vector<std::string> args{"-C", catalogue, "update", "--quiet"};
    for (const std::string& m : media) args.push_back(box + "/" + m);
    return args;
  };
  auto fresh = [&](const std::string& name) {
    fs::remove_all(dir / name);
    fs::copy(pristine, dir / name, fs::copy_options::recursive);
  };
  // Folder diskettes get new serials in every copy of the box, and the
  // media are named by the box they are in: those columns differ.
  auto comparable = [&](std::vector<std::string> lines, const std::string& box) {
    for (std::string& line : lines) {
      if (const auto at = line.find(box + "/"); at != std::string::npos) line.replace(at, box.size(), "BOX");
      if (const auto at = line.find("\"serial\":\""); at != std::string::npos && line.find("folder") != std::string::npos)
        line.replace(at + 10, 9, "FOLDER-SN");
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };

  fresh("box-ref");
  fs::create_directory(dir / "reference");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(cli(args_for("reference", "box-ref")).status, 0);
  const double run_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const std::vector<std::string> expected = comparable(snapshot(cli, "reference"), "box-ref");
  ASSERT_GT(expected.size(), 600u);

  std::mt19937 random(4321);
  int killed = 0;
  for (int trial = 0; trial < 5; ++trial) {
    const std::string catalogue = "killed" + std::to_string(trial), box = "box" + std::to_string(trial);
    fresh(box);
    fs::create_directory(dir / catalogue);
    const auto delay = std::chrono::microseconds(static_cast<long>(
        run_ms * 1000 * (0.05 + 0.6 * (trial + std::uniform_real_distribution<>(0, 1)(random)) / 5)));
    const pid_t pid = cli.start(args_for(catalogue, box));
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    killed += cli.wait(pid).status == 128 + SIGKILL;
    const Ran again = cli(args_for(catalogue, box));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(comparable(snapshot(cli, catalogue), box), expected) << "killed after " << delay.count() << " us";
  }
  // Most kills land while the update runs (on a loaded machine some come
  // after it: the kill below lands for certain).
  EXPECT_GE(killed, 2);

  // And killed for certain in the middle of a medium's update: folder6
  // stops at its third archive, after its first two are catalogued.
  const char* slow = std::getenv("TAMBRIX_SLOW_OPEN");
  if (slow == nullptr) return;
  fresh("box-stopped");
  fs::create_directory(dir / "stopped");
  const pid_t pid = cli.start(args_for("stopped", "box-stopped"),
                              {"LD_PRELOAD=" + std::string(slow), "TAMBRIX_TEST_SLOW_NAME=/folder6/Z6_3.ZIP",
                               "TAMBRIX_TEST_SLOW_SECONDS=60", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
  // The run is stopped there once folder6's second archive is in the catalogue.
  for (int wait = 0; wait < 300; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (read_file(dir / "stopped" / "QVZIP.DBF").find("Z6_2") != std::string::npos) break;
  }
  ::kill(pid, SIGKILL);
  ASSERT_EQ(cli.wait(pid).status, 128 + SIGKILL);
  const Ran again = cli(args_for("stopped", "box-stopped"));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(comparable(snapshot(cli, "stopped"), "box-stopped"), expected);
}

// verify knows an unlabelled diskette by its serial, records what it found
// for the disk, and export and find show who the diskette is.
TEST(IdentityUpdate, VerifyAndTheCatalogueOutputKnowTheDiskette) {
  NEED_TOOLS();
  ScratchDir dir;
  Cli cli(dir.path());
  fs::create_directories(dir / "box");
  make_image(dir / "box" / "games.img", "1A2B3C4D", {{"DOOM.ZIP", {"DOOM.EXE", "DOOM.WAD"}}}, "GAMES");
  make_image(dir / "box" / "stranger.img", "00000009", {{"X.ZIP", {"X.EXE"}}});
  ASSERT_EQ(cli({"update", "box/games.img"}).status, 0);
  Ran r = cli({"verify", "box/games.img"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "box/games.img  disk 1  all files verified\n");
  r = cli({"verify", "box/stranger.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tambrix: box/stranger.img: has no ZIP-nnn label and its serial is not in the "
                   "catalogue: give its number with --disk\n");

  r = cli({"export", "disks"});
  ASSERT_EQ(lines_of(r.out).size(), 2u) << r.out;
  EXPECT_EQ(lines_of(r.out)[0],
            "disk,capacity,used,free,archives,files,serial,label,medium,first_catalogued,"
            "last_updated,last_verified,verification,last_deep_check,deep_check,good,damaged,"
            "unreadable");
  const std::regex row(R"(1,1\.44M,[^,]+,[^,]+,1,2,1A2B-3C4D,GAMES,box/games\.img,)"
                       R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ),\1?[^,]*,)"
                       R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,all files verified,,,,,)");
  EXPECT_TRUE(std::regex_match(lines_of(r.out)[1], row)) << r.out;

  // A difference found is recorded too.
  write_zips(dir / "other", {{"DOOM.ZIP", {"DOOM.EXE", "SETUP.EXE", "DOOM.WAD"}}});
  sh("mcopy -o -i '" + (dir / "box" / "games.img").string() + "' '" + (dir / "other" / "DOOM.ZIP").string() + "' ::DOOM.ZIP");
  r = cli({"verify", "box/games.img"});
  EXPECT_EQ(r.status, 1) << r.out;
  r = cli({"export", "--format", "json", "disks"});
  EXPECT_NE(r.out.find("\"verification\":\"2 differences\""), std::string::npos) << r.out;

  r = cli({"find", "--disks", "DOOM*"});
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"  1  1.44M  512b 1423k  2 files, 1 archive  GAMES"}));
}

// The medium is a host path: one CP437 cannot hold comes back exactly from
// every output, and other dBASE readers find it in the media table, while
// IDENT keeps what CP437 can say of it. A catalogue without the media table
// (an earlier build's) shows IDENT's.
TEST(IdentityUpdate, TheMediumIsKeptAsTheHostNamesIt) {
  NEED_TOOLS();
  ScratchDir dir;
  Cli cli(dir.path());
  fs::create_directories(dir / "b\xC3\xB8x");
  make_image(dir / "b\xC3\xB8x" / "spiel.img", "1A2B3C4D", {{"DOOM.ZIP", {"DOOM.EXE"}}}, "GAMES");
  const std::string exact = "b\xC3\xB8x/spiel.img";
  ASSERT_EQ(cli({"update", exact}).status, 0);

  auto medium_in_csv = [&] {
    const std::vector<std::string> rows = lines_of(cli({"export", "disks"}).out);
    const auto from = rows.size() == 2 ? rows[1].find(",GAMES,") : std::string::npos;
    return from == std::string::npos ? std::string("(no row)")
                                     : rows[1].substr(from + 7, rows[1].find(',', from + 7) - from - 7);
  };
  EXPECT_EQ(medium_in_csv(), exact);
  Ran r = cli({"export", "--format", "json", "disks"});
  EXPECT_NE(r.out.find(",\"medium\":\"" + exact + "\","), std::string::npos) << r.out;
  ASSERT_EQ(cli({"export", "--format", "sqlite", "cat.db"}).status, 0);
  EXPECT_EQ(sh("sqlite3 '" + (dir / "cat.db").string() + "' 'SELECT medium FROM disks'"), exact + "\n");
  EXPECT_EQ(sh("cd '" + dir.path().string() + "' && /usr/bin/python3 -c \"import dbfread; "
               "print([r['MMED'] for r in dbfread.DBF('QVIMD.DBF', encoding='utf-8')], "
               "[r['IMED'] for r in dbfread.DBF('QVIDN.DBF')])\""),
            "['" + exact + "'] ['b?x/spiel.img']\n");

  fs::remove(dir / "QVIMD.DBF");
  fs::remove(dir / "QVIMD.CPG");
  EXPECT_EQ(medium_in_csv(), "b?x/spiel.img");
  ASSERT_EQ(cli({"update", exact}).status, 0);
  EXPECT_EQ(medium_in_csv(), exact);
}

// A box of more than 999 diskettes: the message says what is true.
TEST(IdentityUpdate, NoNumberLeftSaysWhatHoldsThem) {
  ScratchDir dir;
  Cli cli(dir.path());
  write_zips(dir / "first", {{"A.ZIP", {"A.TXT"}}});
  ASSERT_EQ(cli({"update", "--disk", "999", "first"}).status, 0);
  // Disk 999 is catalogued, but few are: a number is left.
  write_zips(dir / "next", {{"N.ZIP", {"N.TXT"}}});
  Ran r = cli({"update", "next"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).front(), "disk   1  next  1 archive, 1 file");

  {
    Database db;
    const std::string d = dir.path().string() + "/";
    db.use(2, d + "QVDSK.DBF", "DISKS");
    db.use(1, d + "QVZIP.DBF", "ZIPS");
    for (int n = 2; n <= 997; ++n) {
      char number[8];
      std::snprintf(number, sizeof number, "%3d", n);
      db.area("DISKS").append({{"DDN0", number}, {"DSIZ", "1.44M"}});
      db.area("ZIPS").append({{"ZNAM", "FILLER"}, {"ZDN0", number}});
    }
    db.close_all();
  }
  write_zips(dir / "two", {{"T.ZIP", {"T.TXT"}}});
  write_zips(dir / "three", {{"H.ZIP", {"H.TXT"}}});
  r = cli({"update", "next", "two", "three"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tambrix: three: no disk number is left: 998 are in the catalogue and 1 is taken by "
            "other media of this run\n");
  EXPECT_EQ(lines_of(r.out).at(1), "disk 998  two  1 archive, 1 file");
  r = cli({"update", "three"});
  EXPECT_EQ(r.err, "tambrix: three: no disk number is left: 999 are in the catalogue\n");
}

}  // namespace
}  // namespace tbx::test
