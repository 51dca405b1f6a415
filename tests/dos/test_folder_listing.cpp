// What a folder drive keeps of its directories' names between calls: a
// lookup of one name does not read the directory again, and yet every change
// made behind the program's back, or by the program itself, is seen at the
// next call, with the names and aliases a fresh listing gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "dos/volume.h"
#include "dos_fixture.h"

namespace tbx::dos::test {
namespace {

// Waits until a listing read now counts as settled (see folder_volume.cpp).
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

std::vector<std::string> listed_names(Volume& v, const DosPath& dir = {}) {
  std::vector<VolumeEntry> entries;
  EXPECT_EQ(v.list(dir, entries), 0);
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

struct Folder : ::testing::Test {
  TempTree tree;
  std::unique_ptr<Volume> volume = make_folder_volume(tree.root().string(), false, host_file_system());

  void SetUp() override {
    for (int i = 0; i < 30; ++i) tree.file("archive number " + std::to_string(i) + ".zip", "zz");
    tree.file("SUB/INNER.ZIP", "inner");
    let_settle();
  }
  // What a volume that has kept nothing shows.
  std::vector<std::string> fresh_names(const DosPath& dir = {}) {
    auto fresh = make_folder_volume(tree.root().string(), false, host_file_system());
    return listed_names(*fresh, dir);
  }
  // The DOS name of the first archive in the directory order.
  std::string first_archive() {
    for (const std::string& name : listed_names(*volume))
      if (name != "SUB") return name;
    return "";
  }
  VolumeEntry found(const DosPath& path, int expected = 0) {
    VolumeEntry e;
    EXPECT_EQ(volume->find(path, e), expected) << (path.empty() ? "" : path.back());
    return e;
  }
};

TEST_F(Folder, LookingUpOneNameDoesNotReadTheDirectoryAgain) {
  const std::vector<std::string> names = listed_names(*volume);
  ASSERT_EQ(names.size(), 31u);
  const std::uint64_t reads = volume->directory_reads();
  for (const std::string& name : names) {
    found({name});
    if (name != "SUB") {
      EXPECT_NE(volume->open_read({name}), nullptr) << name;
    }
  }
  found({"SUB", "INNER.ZIP"});
  found({"SUB", "INNER.ZIP"});
  // The root once, SUB once: nothing read twice.
  EXPECT_EQ(volume->directory_reads(), reads + 1);
}

TEST_F(Folder, ChangesBehindTheProgramsBackAreSeenAtTheNextCall) {
  const std::vector<std::string> before = listed_names(*volume);
  const std::string first = first_archive();
  const std::string host_first = *volume->host_path({first});
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"a file added", [&] { tree.file("NEW.ZIP", "n"); }},
      {"a name that takes another one's alias",
       [&] { tree.file("archive number 1 again.zip", "n"); }},
      {"a file removed", [&] { fs::remove(host_first); }},
      {"a file renamed", [&] { fs::rename(tree / "NEW.ZIP", tree / "RENAMED.ZIP"); }},
      {"a directory added and a file into it", [&] { tree.file("LATER/X.ZIP", "x"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    let_settle();
    listed_names(*volume);  // kept, and settled
    for (const std::string& name : listed_names(*volume)) found({name});
    step.change();
    // The next lookup of every name a fresh listing shows finds it, by the
    // same name; what is gone is not found.
    const std::vector<std::string> now = fresh_names();
    for (const std::string& name : now) found({name});
    for (const std::string& name : before) {
      if (std::find(now.begin(), now.end(), name) == now.end()) found({name}, 2);
    }
    EXPECT_EQ(listed_names(*volume), now);
  }
  found({"LATER", "X.ZIP"});
}

TEST_F(Folder, TheEntryFoundIsAsItIsNow) {
  const std::string name = first_archive();
  const std::string host = *volume->host_path({name});
  EXPECT_EQ(found({name}).size, 2u);
  // Rewritten in place: the directory does not change, the file does.
  std::ofstream(host, std::ios::binary | std::ios::trunc) << "longer now";
  ::chmod(host.c_str(), 0444);
  const VolumeEntry e = found({name});
  EXPECT_EQ(e.size, 10u);
  EXPECT_TRUE(e.read_only);
}

TEST_F(Folder, WhatTheProgramChangesIsSeenAtOnce) {
  listed_names(*volume);
  found({"SUB", "INNER.ZIP"});
  // Renamed, copied and removed through the volume, all within the tick of
  // the directory's change.
  const std::string name = first_archive();
  ASSERT_EQ(volume->rename({name}, {"RENAMED.ZIP"}), 0);
  found({"RENAMED.ZIP"});
  found({name}, 2);
  ASSERT_EQ(volume->rename({"SUB"}, {"MOVED"}), 0);
  found({"MOVED", "INNER.ZIP"});
  found({"SUB", "INNER.ZIP"}, 3);
  std::unique_ptr<PendingWrite> copy;
  ASSERT_EQ(volume->begin_write({"COPY.ZIP"}, copy), 0);
  const std::uint8_t byte = 'c';
  copy->file().write_at(0, {&byte, 1});
  ASSERT_EQ(copy->commit(0), 0);
  EXPECT_EQ(found({"COPY.ZIP"}).size, 1u);
  ASSERT_EQ(volume->remove_file({"COPY.ZIP"}), 0);
  found({"COPY.ZIP"}, 2);
  EXPECT_EQ(listed_names(*volume), fresh_names());
}

// A listing read in the same tick as the directory's last change may have
// missed a change made in that tick too: it is read again at the next call.
TEST_F(Folder, AListingReadTooSoonAfterAChangeIsReadAgain) {
  const struct timespec ahead = {::time(nullptr) + 60, 0};
  const struct timespec times[2] = {ahead, ahead};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.root().c_str(), times, 0), 0);
  listed_names(*volume);
  const std::uint64_t reads = volume->directory_reads();
  found({"SUB"});
  EXPECT_EQ(volume->directory_reads(), reads + 1);
}

// A link is shown while its target is inside the drive; the target may go
// without the link's directory changing, and with it the link, so the
// names beside it are given as a fresh listing gives them.
TEST_F(Folder, ALinkWhoseTargetGoesIsNotThereAnyMore) {
  tree.file("OTHER/T.ZIP", "target");
  tree.file("SUB/a.zip", "lower case");
  fs::create_symlink(tree / "OTHER" / "T.ZIP", tree / "SUB" / "A.ZIP");
  let_settle();
  // The link keeps the name; its case twin, a file, is given an alias.
  const std::vector<std::string> names = listed_names(*volume, {"SUB"});
  ASSERT_EQ(names.size(), 3u);  // A.ZIP, INNER.ZIP, a.zip
  EXPECT_EQ(names[0], "A.ZIP");
  const std::string alias = names[2];
  EXPECT_EQ(found({"SUB", "A.ZIP"}).size, 6u);
  EXPECT_EQ(found({"SUB", alias}).size, 10u);
  fs::rename(tree / "OTHER" / "T.ZIP", tree / "T.ZIP");
  // The file has its own name back, and the alias names nothing.
  found({"SUB", alias}, 2);
  EXPECT_EQ(found({"SUB", "A.ZIP"}).size, 10u);
  EXPECT_EQ(listed_names(*volume, {"SUB"}), fresh_names({"SUB"}));
}

// The folder is found again at every call, whatever became of the path
// since the last one: gone, another folder in its place, the path made a
// link elsewhere, or the folder moved with a link at its old path.
TEST(FolderDrive, TheFolderIsFoundAgainAtEveryCall) {
  struct Case {
    const char* what;
    std::function<void(const TempTree&)> change;
    MediumState state;
    std::vector<std::string> names;  // at the root, as listed
    std::string a_txt;               // A.TXT read whole; "" when it cannot be opened
  };
  const std::vector<Case> cases = {
      {"the folder removed", [](const TempTree& t) { fs::rename(t / "mnt/drive", t / "away"); },
       MediumState::NotReady, {}, ""},
      {"another folder in its place",
       [](const TempTree& t) {
         fs::rename(t / "mnt/drive", t / "away");
         t.file("mnt/drive/B.TXT", "b");
       },
       MediumState::Ready, {"B.TXT"}, ""},
      {"its path made a link to another folder",
       [](const TempTree& t) {
         fs::rename(t / "mnt/drive", t / "away");
         fs::create_directory_symlink(t / "other", t / "mnt/drive");
       },
       MediumState::Ready, {"A.TXT"}, "second"},
      {"moved, and a link where it was",
       [](const TempTree& t) {
         fs::rename(t / "mnt/drive", t / "moved");
         fs::create_directory_symlink(t / "moved", t / "mnt/drive");
       },
       MediumState::Ready, {"A.TXT", "INL", "SUB"}, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    t.file("mnt/drive/A.TXT", "first");
    t.file("mnt/drive/SUB/IN.TXT", "in");
    // A link that stays inside the folder, by the folder's own path.
    fs::create_directory_symlink(t / "mnt/drive/SUB", t / "mnt/drive/INL");
    t.file("other/A.TXT", "second");
    const std::unique_ptr<Volume> volume =
        make_folder_volume((t / "mnt/drive").string(), false, host_file_system());
    ASSERT_EQ(listed_names(*volume), (std::vector<std::string>{"A.TXT", "INL", "SUB"}));
    ASSERT_NE(volume->open_read({"A.TXT"}), nullptr);
    c.change(t);
    EXPECT_EQ(volume->state(), c.state);
    std::vector<VolumeEntry> entries;
    const int code = volume->list({}, entries);
    EXPECT_EQ(code, c.state == MediumState::NotReady ? 21 : 0);
    std::vector<std::string> shown;
    for (const auto& e : entries) shown.push_back(e.name);
    EXPECT_EQ(shown, c.names);
    const std::unique_ptr<File> file = volume->open_read({"A.TXT"});
    std::string text;
    if (file) {
      text.resize(static_cast<std::size_t>(file->size()));
      text.resize(
          file->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())));
    }
    EXPECT_EQ(text, c.a_txt);
  }
}

}  // namespace
}  // namespace tbx::dos::test
