// The commands that only read the catalogue (find, export, verify), run as
// a user runs them: while another tambrix holds the catalogue, on one they
// may not write (a read-only mount), on a full disk, and where there is none.
// They answer from the catalogue and write nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <map>

#include "cli/cli_fixture.h"
#include "platform/catalogue_lock.h"
#include "support/small_disk.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

// Every file of a directory and its bytes.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

// The three readers on the catalogue `cat`, run from `here`: each answers.
// Returns what verify said.
Ran expect_readers_answer(const fs::path& here, const fs::path& cat, const fs::path& floppy) {
  Cli cli(here);
  Ran r = cli({"-C", cat.string(), "find", "B*"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("BETA.TXT"), std::string::npos) << r.out;
  r = cli({"-C", cat.string(), "export", "files"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 3u) << r.out;  // the header and two members
  r = cli({"-C", cat.string(), "verify", "--disk", "1", floppy.string()});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  return r;
}

struct Catalogued {
  explicit Catalogued(const fs::path& cat) {
    write_zips(dir / "d1", {{"A.ZIP", {"ALPHA.TXT", "BETA.TXT"}}});
    const Ran r = Cli(dir.path())({"-C", cat.string(), "update", "--disk", "1", "d1"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  ScratchDir dir;
};

TEST(Readers, AnswerWhileAnotherTambrixHoldsTheCatalogue) {
  ScratchDir cat;
  Catalogued box(cat.path());
  CatalogueLock::Refusal why;
  auto held = CatalogueLock::take(cat.path().string(), &why);
  ASSERT_TRUE(held);
  const Ran verified = expect_readers_answer(box.dir.path(), cat.path(), box.dir / "d1");
  EXPECT_EQ(verified.err, "tambrix: verify: the results are not recorded: the catalogue is in use "
                          "by another tambrix (pid " + std::to_string(::getpid()) + ")\n");
  EXPECT_NE(Cli(box.dir.path())({"-C", cat.path().string(), "export", "disks"}).out.find(",,,,,,,"),
            std::string::npos)
      << "no verification in the identity table";
  // A writer is still refused.
  const Ran r = Cli(box.dir.path())({"-C", cat.path().string(), "update", "d1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is in use by another tambrix (pid " + std::to_string(::getpid()) + ")"),
            std::string::npos)
      << r.err;
}

TEST(Readers, WithoutACatalogueEndAndWriteNothing) {
  ScratchDir here, empty;
  Cli cli(here.path());
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"find", "A*"}, {"export", "zips"}, {"verify", "--disk", "1", here.path().string()}}) {
    std::vector<std::string> args{"-C", empty.path().string()};
    args.insert(args.end(), command.begin(), command.end());
    const Ran r = cli(args);
    EXPECT_EQ(r.status, 2) << command[0];
    EXPECT_EQ(r.err, "tambrix: no catalogue in " + empty.path().string() + " (use -C DIR)\n");
    EXPECT_TRUE(r.out.empty());
  }
  // A box can be tested before it is catalogued.
  write_zips(here / "d1", {{"A.ZIP", {"ALPHA.TXT"}}});
  const Ran r = cli({"-C", empty.path().string(), "verify", "--deep", "d1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("A.ZIP  1 member good"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

// A catalogue on a mount that became read-only, one index file missing
// (built in memory) and another damaged: the readers answer, and every file
// is as it was.
TEST(Readers, OnAReadOnlyMountAnswerAndWriteNothing) {
  SmallDisk disk(4 << 20);
  REQUIRE_SMALL_DISK(disk);
  Catalogued box(disk.path());
  fs::remove(disk.path() / "QVFNX.NTX");
  std::string damaged = read_file(disk.path() / "QVFZX.NTX");
  damaged[damaged.size() - 100] ^= 0x55;
  write_file(disk.path() / "QVFZX.NTX", damaged);
  const auto before = files_of(disk.path());
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  expect_readers_answer(box.dir.path(), disk.path(), box.dir / "d1");
  EXPECT_EQ(files_of(disk.path()), before);
  // A writer on it says why it cannot write, as DOS did: access denied.
  const Ran r = Cli(box.dir.path())({"-C", disk.path().string(), "update", "--disk", "1", "d1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("(5)"), std::string::npos) << r.err;
  ::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, nullptr);
}

TEST(Readers, OnAFullDiskAnswer) {
  SmallDisk disk(4 << 20);
  REQUIRE_SMALL_DISK(disk);
  Catalogued box(disk.path());
  fs::remove(disk.path() / "QVZNX.NTX");  // an index to build, in memory
  disk.fill();
  auto before = files_of(disk.path());
  // verify could not record its result, and says so; only the lock file
  // names the last process that tried.
  const Ran r = expect_readers_answer(box.dir.path(), disk.path(), box.dir / "d1");
  EXPECT_EQ(r.err, "tambrix: verify: the results are not recorded: Proc QVSET line 5, write error "
                   "QVZNX.NTX (39)\n");
  auto after = files_of(disk.path());
  before.erase(kLockFile);
  after.erase(kLockFile);
  EXPECT_TRUE(after == before);
}

}  // namespace
}  // namespace tbx::test

namespace tbx::test {
namespace {

// The lock file does not say who holds it (a holder on a catalogue it could
// not write, or one that has not written yet): the refusal names the pid all
// the same, from the kernel's list of locks.
TEST(Lock, TheRefusalNamesThePidOfTheHolder) {
  ScratchDir dir;
  CatalogueLock::Refusal why;
  auto held = CatalogueLock::take(dir.path().string(), &why);
  ASSERT_TRUE(held);
  ::truncate((dir / kLockFile).c_str(), 0);
  const Ran r = Cli(dir.path())({"-C", dir.path().string(), "update", "nowhere"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tambrix: the catalogue in " + dir.path().string() +
                       " is in use by another tambrix (pid " + std::to_string(::getpid()) + ")\n");
}

}  // namespace
}  // namespace tbx::test
