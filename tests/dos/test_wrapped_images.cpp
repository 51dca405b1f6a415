// Disk images as collectors keep them, made by the real tools: gzip, zip
// (a ZIP of one image, WinImage's .imz), told by their content whatever
// their names, read as the diskette they hold and never written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "dos/dos.h"
#include "dos/volume.h"
#include "dos/wrapped_image.h"
#include "dos_fixture.h"
#include "fat_fixture.h"

namespace tbx::dos {
namespace {

using test::FatImage;
using test::pattern;
using test::quoted;
using test::run;
using test::slurp;
using test::TempTree;
using Kind = DriveMapping::Kind;
namespace fs = std::filesystem;

std::optional<std::string> dos_read(Dos& d, const std::string& path) {
  auto f = open_file(d, path);
  if (!f) return std::nullopt;
  std::string out(static_cast<std::size_t>(f->size()), '\0');
  try {
    out.resize(f->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())));
  } catch (const FileError&) {
    return std::nullopt;
  }
  return out;
}

Dos drive_a(const fs::path& image) {
  DriveTable t = default_drives();
  t[0] = {Kind::Image, image.string(), false, false};
  return Dos(t, 0);
}

class Wrapped : public ::testing::Test {
 protected:
  void SetUp() override {
    TBX_NEED_FAT_TOOLS();
    if (run("command -v gzip && command -v zip").status != 0) GTEST_SKIP() << "gzip or zip missing";
    ASSERT_TRUE(img.format("", 1440));
    img.set_label("ZIP-007");
    img.put("GAMES.ZIP", games);
    img.mkdir("ZIPS");
    img.put("ZIPS/OLD.ZIP", old);
  }
  // `command` run in the scratch folder; fails the test when it fails.
  void sh(const std::string& command) {
    const test::Ran r = run("cd " + quoted(t.root().string()) + " && " + command);
    ASSERT_EQ(r.status, 0) << command << ": " << r.out;
  }

  TempTree t;
  FatImage img{t / "disk.img"};
  const std::string games = pattern(30000, 1), old = pattern(4000, 2);
};

TEST_F(Wrapped, EachWrappingIsTheDisketteItHolds) {
  struct Case {
    const char* name;
    std::string make;  // the shell command that makes `path` from disk.img
    std::string path;
  } cases[] = {
      {"gzip", "gzip -9 -c disk.img > disk.img.gz", "disk.img.gz"},
      {"gzip of an .ima, named as nothing", "gzip -c disk.img > disk.bin", "disk.bin"},
      {"two gzip members one after another",
       "head -c 20000 disk.img | gzip -c > two.gz && tail -c +20001 disk.img | gzip -c >> two.gz",
       "two.gz"},
      {"a ZIP of one image", "zip -q -j disk.zip disk.img", "disk.zip"},
      {"a ZIP of one stored image in a folder", "mkdir -p set && cp disk.img set/DISK1.IMA && "
                                               "zip -q -0 -r stored.zip set",
       "stored.zip"},
      {"an .imz", "cp disk.img DISK.IMA && zip -q -9 -j disk.imz DISK.IMA", "disk.imz"},
      {"a ZIP of one image without an image's name", "cp disk.img DISK && zip -q -j odd.zip DISK",
       "odd.zip"},
      {"a ZIP written to a pipe (a data descriptor)", "zip -q - disk.img > piped.zip",
       "piped.zip"},
      {"a ZIP64 archive", "zip -q -fz z64.zip disk.img", "z64.zip"},
      // Its comment ends in the bytes of an end record whose directory lies
      // outside the file: the real record before it is the one that counts.
      {"a ZIP whose comment holds an end record",
       "/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('commented.zip', 'w'); "
       "z.write('disk.img'); "
       "z.comment = bytes.fromhex('504b050600000000010001002e00000000ffff7f0000'); z.close()\"",
       "commented.zip"},
  };
  const std::string bare = slurp(img.path());
  Dos plain = drive_a(img.path());
  const auto boot = DosAccess::volume(plain, 0)->boot_sector();
  ASSERT_TRUE(boot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sh(c.make);
    const fs::path path = t / c.path;
    const std::string wrapped = slurp(path);
    Dos d = drive_a(path);
    EXPECT_EQ(DRSTAT(d, 0), 1) << "read-only";
    EXPECT_EQ(GETVOL(d, 1), "ZIP-007    ");
    EXPECT_EQ(test::names(list_files(d, "A:\\*.*")), std::vector<std::string>{"GAMES.ZIP"});
    EXPECT_EQ(dos_read(d, "A:\\GAMES.ZIP"), games);
    EXPECT_EQ(dos_read(d, "A:\\ZIPS\\OLD.ZIP"), old);
    EXPECT_EQ(DISKTOTAL(d, 1), DISKTOTAL(plain, 1));
    EXPECT_EQ(DosAccess::volume(d, 0)->boot_sector(), boot) << "the serial is the diskette's";
    EXPECT_TRUE(unreadable_sectors(d, "A:\\GAMES.ZIP").empty());
    // Writes are refused as on a write-protected diskette.
    EXPECT_FALSE(PUTVOL(d, 1, "ZIP-008"));
    EXPECT_EQ(FDELETE(d, "A:\\GAMES.ZIP"), 5);
    EXPECT_EQ(FRENAME(d, "A:\\GAMES.ZIP", "A:\\OTHER.ZIP"), 5);
    EXPECT_NE(copy_file(d, "A:\\GAMES.ZIP", "A:\\COPY.ZIP"), 0);
    EXPECT_TRUE(slurp(path) == wrapped) << "the file was written";
  }
  EXPECT_TRUE(slurp(img.path()) == bare);
}

TEST_F(Wrapped, WhatIsNoOneDisketteIsRefusedAndSaysWhy) {
  struct Case {
    const char* name;
    std::string make;
    std::string path;
    int status;
    std::string problem;  // what medium_problem says (a part of it)
  } cases[] = {
      {"a ZIP of two images", "cp disk.img DISK1.IMG && cp disk.img DISK2.IMG && "
                              "zip -q -j two.zip DISK1.IMG DISK2.IMG",
       "two.zip", 3, "it holds 2 disk images (DISK1.IMG, DISK2.IMG)"},
      {"a ZIP of archives", "echo hello > README.TXT && zip -q -j arch.zip README.TXT",
       "arch.zip", 3, "it is a ZIP archive of other files, not of one disk image"},
      {"a ZIP of an image and a text", "echo hi > R.TXT && zip -q -j mixed.zip disk.img R.TXT",
       "mixed.zip", 3,
       "not of one disk image"},
      {"an encrypted image", "zip -q -j -P secret enc.zip disk.img", "enc.zip", 3,
       "is encrypted"},
      {"a gzip of something else", "head -c 4000 /dev/zero | tr '\\0' a | gzip -c > text.gz",
       "text.gz", 3,
       "its first sector is no FAT boot sector"},
      {"a ZIP cut before its directory", "head -c 20000 disk.zip > cut.zip", "cut.zip", 3,
       "it is a damaged ZIP archive"},
      {"garbage named as an image", "head -c 1474560 /dev/urandom > noise.img", "noise.img", 3,
       "its first sector is no FAT boot sector"},
  };
  sh("zip -q -j disk.zip disk.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sh(c.make);
    Dos d = drive_a(t / c.path);
    EXPECT_EQ(DRSTAT(d, 0), c.status);
    EXPECT_NE(medium_problem(d, 0).find(c.problem), std::string::npos) << medium_problem(d, 0);
    EXPECT_TRUE(list_files(d, "A:\\*.*").empty());
  }
}

TEST_F(Wrapped, ADamagedWrappingIsReadAsFarAsItUnpacks) {
  // A gzip stream cut short: the image as far as it goes, the rest lost.
  sh("gzip -1 -c disk.img | head -c 60000 > cut.img.gz");
  Dos d = drive_a(t / "cut.img.gz");
  EXPECT_EQ(DRSTAT(d, 0), 1);
  EXPECT_EQ(dos_read(d, "A:\\GAMES.ZIP"), games);
  // A ZIP is unpacked as far as reads need it; once unpacked to its end, an
  // image that fails its CRC-32 is refused whole.
  img.put("FILL.ZIP", pattern(1400000, 3));
  sh("zip -q -0 -j stored.zip disk.img");
  std::string z = slurp(t / "stored.zip");
  const auto start = z.find("mkfs.fat");  // the boot sector's system name, at 3
  ASSERT_NE(start, std::string::npos);
  z[start - 3 + 1474560 - 5000] ^= 1;  // in the free space at the end
  std::ofstream(t / "bad.zip", std::ios::binary) << z;
  Dos bad = drive_a(t / "bad.zip");
  EXPECT_EQ(DRSTAT(bad, 0), 1);
  EXPECT_EQ(dos_read(bad, "A:\\GAMES.ZIP"), games);
  EXPECT_EQ(dos_read(bad, "A:\\FILL.ZIP"), std::nullopt) << "its end unpacks the rest";
  EXPECT_EQ(DRSTAT(bad, 0), 3);
  EXPECT_NE(medium_problem(bad, 0).find("CRC-32 does not match"), std::string::npos);
}

TEST_F(Wrapped, AnotherFileInThePlaceIsAnotherDiskette) {
  sh("gzip -c disk.img > a.gz");
  Dos d = drive_a(t / "a.gz");
  EXPECT_EQ(GETVOL(d, 1), "ZIP-007    ");
  img.set_label("ZIP-008");
  sh("gzip -c disk.img > b.gz && mv b.gz a.gz");
  EXPECT_EQ(GETVOL(d, 1), "ZIP-008    ");
  fs::remove(t / "a.gz");
  EXPECT_EQ(DRSTAT(d, 0), 2);
}

TEST_F(Wrapped, LargeImagesUnpackIntoAFileNoFolderHolds) {
  // Past 64 MB an image is unpacked into the temporary folder, unnamed.
  FatImage large(t / "large.img");
  ASSERT_TRUE(large.format("-F 16", 80 * 1024));
  large.put("BIG.ZIP", games);
  sh("gzip -1 -c large.img > large.img.gz");
  const fs::path tmp = t.dir("tmp");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  {
    Dos d = drive_a(t / "large.img.gz");
    EXPECT_EQ(dos_read(d, "A:\\BIG.ZIP"), games);
    EXPECT_TRUE(fs::is_empty(tmp)) << "nothing is left in the folder, even while it is open";
  }
  ::unsetenv("TMPDIR");
}

TEST_F(Wrapped, KindsAreToldByContentForTheMappingAndTheBox) {
  sh("gzip -c disk.img > game.dat && zip -q -j one.zip disk.img && echo x > R.TXT && "
     "zip -q -j arch.zip R.TXT && cp disk.img A.IMG && cp disk.img B.IMG && "
     "zip -q -j two.zip A.IMG B.IMG && mkdir box && mv game.dat one.zip arch.zip two.zip box/ && "
     "cp disk.img box/plain.raw && echo text > box/notes.txt");
  // --drive: content makes an image of any name; a ZIP of archives is no
  // image (and no folder either).
  DriveTable table = default_drives();
  EXPECT_FALSE(apply_drive_option(table, "A=" + (t / "box/game.dat").string()));
  EXPECT_EQ(table[0].kind, Kind::Image);
  EXPECT_FALSE(apply_drive_option(table, "A=" + (t / "box/plain.raw").string()));
  EXPECT_EQ(table[0].kind, Kind::Image);
  EXPECT_FALSE(apply_drive_option(table, "A=" + (t / "box/arch.zip").string()));
  EXPECT_EQ(table[0].kind, Kind::Folder);
  const auto error = validate_drives(table);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("is not a folder (it is a ZIP archive of other files"), std::string::npos)
      << *error;
  // The changer's box: every file that holds a diskette, and no other.
  DriveTable box = default_drives();
  box[0] = {Kind::Changer, (t / "box").string(), false, false};
  Dos d(box, 0);
  std::vector<std::string> keys;
  for (const Diskette& k : changer_box(d, 0)) keys.push_back(k.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"game.dat", "one.zip", "plain.raw", "two.zip"}));
  ASSERT_TRUE(insert_diskette(d, 0, Diskette{"one.zip", "one.zip", false}));
  EXPECT_EQ(dos_read(d, "A:\\GAMES.ZIP"), games);
  ASSERT_TRUE(insert_diskette(d, 0, Diskette{"two.zip", "two.zip", false}));
  EXPECT_EQ(DRSTAT(d, 0), 3);
  EXPECT_NE(medium_problem(d, 0).find("A.IMG, B.IMG"), std::string::npos);
}

}  // namespace
}  // namespace tbx::dos
