// The drive table: mapping options, their merging, validation and the start drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "dos/dos.h"
#include "dos_fixture.h"

namespace tbx::dos {
namespace {

using test::TempTree;
using Kind = DriveMapping::Kind;

TEST(DriveOptions, GoodItemsMapTheirDriveOnly) {
  TempTree t;
  const std::string d = t.dir("zips").string();
  struct Case {
    std::string item;
    int drive;
    bool fixed, read_only;
  } cases[] = {
      {"a=" + d, 0, false, false},
      {"B=" + d + ",fixed", 1, true, false},
      {"c=" + d + ",ro,fixed", 2, true, true},
      {"D=" + d + ",removable,ro", 3, false, true},
      {"I=" + d + ",RO,Fixed", 8, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    DriveTable table = default_drives();
    EXPECT_EQ(apply_drive_option(table, c.item), std::nullopt);
    const DriveMapping& m = table[static_cast<std::size_t>(c.drive)];
    EXPECT_EQ(m.kind, Kind::Folder);
    EXPECT_EQ(m.host_path, d);
    EXPECT_EQ(m.fixed, c.fixed);
    EXPECT_EQ(m.read_only, c.read_only);
    for (int other = 0; other < kDrives; ++other) {
      if (other == c.drive) continue;
      EXPECT_EQ(table[static_cast<std::size_t>(other)].kind,
                default_drives()[static_cast<std::size_t>(other)].kind);
    }
  }
}

TEST(DriveOptions, FoldersAreStoredAbsoluteAndCanonical) {
  TempTree t;
  const auto real = t.dir("real/zips");
  std::filesystem::create_directory_symlink(real, t / "link");
  const std::string relative =
      std::filesystem::relative(real, std::filesystem::current_path()).string();
  struct Case {
    std::string path, stored;
  } cases[] = {
      {(t / "link").string(), real.string()},
      {(t / "real/./zips/../zips/").string(), real.string()},
      {relative, real.string()},
      {"/nonexistent-tbx/x/../y/", "/nonexistent-tbx/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DriveTable table = default_drives();
    ASSERT_EQ(apply_drive_option(table, "A=" + c.path), std::nullopt);
    EXPECT_EQ(table[0].host_path, c.stored);
  }
}

TEST(DriveOptions, BadItemsAreRefusedAndChangeNothing) {
  struct Case {
    std::string item, fragment;
  } cases[] = {
      {"", "expected X=PATH"},
      {"A", "expected X=PATH"},
      {"AB=/x", "expected X=PATH"},
      {"=/x", "expected X=PATH"},
      {"Q=/x", "bad drive mapping 'Q=/x': drive letter must be A to I"},
      {"J=/x", "drive letter must be A to I"},
      {"1=/x", "drive letter must be A to I"},
      {"A=", "no folder given"},
      {"A=,ro", "no folder given"},
      {"A=/x,fast", "unknown flag 'fast'"},
      {"A=/x,", "unknown flag ''"},
      {"A=/x,ro,ro", "given twice"},
      {"A=/x,fixed,fixed", "given twice"},
      {"A=/x,fixed,removable", "exclude each other"},
      {std::string("A=/x\0y", 6), "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    DriveTable table = default_drives();
    auto error = apply_drive_option(table, c.item);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.fragment), std::string::npos) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos);
    for (int d = 0; d < kDrives; ++d) {
      EXPECT_EQ(table[static_cast<std::size_t>(d)].kind,
                default_drives()[static_cast<std::size_t>(d)].kind);
      EXPECT_EQ(table[static_cast<std::size_t>(d)].host_path,
                default_drives()[static_cast<std::size_t>(d)].host_path);
    }
  }
}

TEST(DriveOptions, MessagesNeverEchoControlBytes) {
  DriveTable table = default_drives();
  auto error = apply_drive_option(table, "A=/x\x1b[2J,\x1b]0;bogus\x07");
  ASSERT_TRUE(error.has_value());
  for (char c : *error) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << *error;
}

TEST(DriveOptions, EnvironmentListThenCommandLineWhichWinsPerDrive) {
  TempTree t;
  const std::string a = t.dir("a").string(), b1 = t.dir("b1").string(), b2 = t.dir("b2").string(),
                    d = t.dir("d").string();
  DriveTable table = default_drives();
  const std::string env = ";A=" + a + ";;B=" + b1 + ",fixed;D=" + d + ";";
  const std::vector<std::string> options = {"b=" + b2, "E=" + d + ",ro"};
  ASSERT_EQ(configure_drives(table, options, env.c_str()), std::nullopt);
  EXPECT_EQ(table[0].host_path, a);
  EXPECT_EQ(table[1].host_path, b2);
  EXPECT_FALSE(table[1].fixed) << "the command line's item replaces the whole mapping";
  EXPECT_EQ(table[2].host_path, "/");
  EXPECT_EQ(table[3].host_path, d);
  EXPECT_TRUE(table[4].read_only);
  EXPECT_EQ(table[5].kind, Kind::Absent);

  DriveTable untouched = default_drives();
  ASSERT_EQ(configure_drives(untouched, {}, nullptr), std::nullopt);
  EXPECT_EQ(untouched[0].kind, Kind::Empty);
  EXPECT_EQ(untouched[2].host_path, "/");

  auto env_error = configure_drives(table, options, "A=/x;Z=/y");
  ASSERT_TRUE(env_error.has_value());
  EXPECT_EQ(env_error->rfind("TAMBRIX_DRIVES: ", 0), 0u) << *env_error;
  const std::vector<std::string> bad = {"A=/x,wat"};
  auto option_error = configure_drives(table, bad, nullptr);
  ASSERT_TRUE(option_error.has_value());
  EXPECT_EQ(option_error->rfind("--drive: ", 0), 0u) << *option_error;
}

TEST(DriveValidation, FixedFoldersMustExistRemovableOnesMayBeAbsent) {
  TempTree t;
  const std::string present = t.dir("here").string();
  const std::string file = t.file("plain.txt").string();
  const std::string missing = (t / "gone").string();
  struct Case {
    std::string item;
    bool ok;
    std::string fragment;
  } cases[] = {
      {"D=" + present + ",fixed", true, ""},
      {"D=" + present, true, ""},
      {"D=" + missing, true, ""},
      {"D=" + missing + ",fixed", false, "drive D: folder"},
      {"D=" + file + ",fixed", false, "not a folder"},
      {"D=" + file, false, "not a folder"},
  };
  EXPECT_EQ(validate_drives(default_drives()), std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    DriveTable table = default_drives();
    ASSERT_EQ(apply_drive_option(table, c.item), std::nullopt);
    auto error = validate_drives(table);
    EXPECT_EQ(!error.has_value(), c.ok);
    if (error) {
      EXPECT_NE(error->find(c.fragment), std::string::npos) << *error;
    }
  }
}

TEST(DriveValidation, ADriveBehindAGapIsRefusedWithTheLettersMissingBeforeIt) {
  TempTree t;
  const std::string d = t.dir("zips").string();
  struct Case {
    std::vector<std::string> items;
    std::string error;  // "" for none
  } cases[] = {
      {{"D=" + d, "E=" + d, "F=" + d}, ""},
      {{"F=" + d}, "drive F: cannot be reached: D: and E: before it are not mapped"},
      {{"E=" + d}, "drive E: cannot be reached: D: before it is not mapped"},
      {{"D=" + d, "I=" + d}, "drive I: cannot be reached: E:, F:, G: and H: before it are"},
      // The lowest drive behind the gap is named, before any other fault.
      {{"E=" + d, "G=/gone,fixed"}, "drive E: cannot be reached: D: before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items.back());
    DriveTable table = default_drives();
    ASSERT_EQ(configure_drives(table, c.items, nullptr), std::nullopt);
    auto error = validate_drives(table);
    ASSERT_EQ(error.has_value(), !c.error.empty()) << error.value_or("");
    if (error) {
      EXPECT_EQ(error->rfind(c.error, 0), 0u) << *error;
      EXPECT_EQ(error->find('\n'), std::string::npos);
    }
  }
  // A gap from a drive that is not there at all: the table as a test builds it.
  DriveTable table{};
  table[1] = {Kind::Empty, "", false, false};
  ASSERT_TRUE(validate_drives(table).has_value());
  EXPECT_EQ(validate_drives(table)->rfind("drive B: cannot be reached: A: before it is", 0), 0u);
}

TEST(DriveOptions, ImagesByFlagNameOrKindEverythingElseIsAFolder) {
  TempTree t;
  const std::string dir = t.dir("zips").string(), named = t.file("games1.IMA").string(),
                    plain = t.file("disk.bin").string();
  std::filesystem::create_symlink(named, t / "current.img");
  struct Case {
    std::string item;
    Kind kind;
    std::string stored;
  } cases[] = {
      {"A=" + named, Kind::Image, named},
      {"A=" + (t / "missing.vfd").string(), Kind::Image, (t / "missing.vfd").string()},
      {"A=" + (t / "./sub/../later.img").string(), Kind::Image, (t / "later.img").string()},
      {"A=" + (t / "current.img").string(), Kind::Image, (t / "current.img").string()},
      {"A=" + plain + ",image", Kind::Image, plain},
      {"A=" + (t / "missing").string() + ",IMAGE,ro", Kind::Image, (t / "missing").string()},
      {"A=" + plain, Kind::Folder, plain},
      {"A=" + dir, Kind::Folder, dir},
      {"A=" + (t / "missing").string(), Kind::Folder, (t / "missing").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    DriveTable table = default_drives();
    ASSERT_EQ(apply_drive_option(table, c.item), std::nullopt);
    EXPECT_EQ(table[0].kind, c.kind);
    EXPECT_EQ(table[0].host_path, c.stored) << "an image's link is kept";
    EXPECT_FALSE(table[0].fixed);
  }
  DriveTable table = default_drives();
  struct stat st {};
  if (::stat("/dev/loop0", &st) == 0 && S_ISBLK(st.st_mode)) {
    ASSERT_EQ(apply_drive_option(table, "B=/dev/loop0"), std::nullopt);
    EXPECT_EQ(table[1].kind, Kind::Image) << "a block device is a diskette drive";
  }
  ASSERT_EQ(apply_drive_option(table, "B=" + named + ",image,fixed,ro"), std::nullopt);
  EXPECT_TRUE(table[1].fixed && table[1].read_only);
  EXPECT_NE(apply_drive_option(table, "B=" + named + ",image,image"), std::nullopt);
  EXPECT_NE(apply_drive_option(table, "B=" + named + ",imag")->find("or image"), std::string::npos);
}

TEST(DriveValidation, ImagesMustBeFilesOrDevicesAndFixedOnesMustExist) {
  TempTree t;
  const std::string image = t.file("a.img").string(), dir = t.dir("d.img").string(),
                    plain = t.file("plain.txt").string();
  struct Case {
    std::string item;
    std::string fragment;  // "" for no error
  } cases[] = {
      {"D=" + image, ""},
      {"D=" + image + ",fixed", ""},
      {"D=" + (t / "gone.img").string(), ""},
      {"D=" + (t / "gone.img").string() + ",fixed", "drive D: image"},
      {"D=" + dir + ",image", "is a folder, not a disk image"},
      {"D=/dev/null,image", "not a disk image or a block device"},
      {"D=" + plain, "not a folder (a disk image needs ,image"},
      {"D=" + dir, ""},  // a folder that happens to be named .img
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    DriveTable table = default_drives();
    ASSERT_EQ(apply_drive_option(table, c.item), std::nullopt);
    auto error = validate_drives(table);
    EXPECT_EQ(error.has_value(), !c.fragment.empty());
    if (error) {
      EXPECT_NE(error->find(c.fragment), std::string::npos) << *error;
    }
  }
}

TEST(StartDrive, TheDeepestFolderHoldingTheWorkingDirectory) {
  TempTree t;
  const auto outer = t.dir("outer"), inner = t.dir("outer/inner/deep");
  DriveTable table = default_drives();
  ASSERT_EQ(apply_drive_option(table, "A=" + outer.string()), std::nullopt);
  ASSERT_EQ(apply_drive_option(table, "E=" + (t / "outer/inner").string()), std::nullopt);
  ASSERT_EQ(apply_drive_option(table, "F=" + (t / "outer/inner").string()), std::nullopt);
  EXPECT_EQ(start_drive(table, inner.string()), 4) << "deepest, lowest letter on a tie";
  EXPECT_EQ(start_drive(table, (t / "outer/inner").string()), 4);
  EXPECT_EQ(start_drive(table, outer.string()), 0);
  EXPECT_EQ(start_drive(table, (t / "outer/innerx").string()), 0) << "a prefix is not a parent";
  EXPECT_EQ(start_drive(table, "/usr"), 2) << "C: is the host root";

  DriveTable no_root = default_drives();
  no_root[2] = {};
  ASSERT_EQ(apply_drive_option(no_root, "G=" + outer.string() + ",fixed"), std::nullopt);
  EXPECT_EQ(start_drive(no_root, "/usr"), 6) << "the first fixed folder";
  no_root[6] = {};
  EXPECT_EQ(start_drive(no_root, "/usr"), 0) << "the first existing drive";
}

TEST(StartDrive, StartInTakesTheWorkingDirectoryAsTheDrivesDirectory) {
  TempTree t;
  t.dir("a/Zips/old");
  t.dir("a/.cache/x");
  DriveTable table = default_drives();
  ASSERT_EQ(apply_drive_option(table, "B=" + (t / "a").string()), std::nullopt);
  Dos dos(table, 2);
  dos.start_in((t / "a/Zips/old").string());
  EXPECT_EQ(GETDISK(dos), 1);
  EXPECT_EQ(GETDIR(dos, 0), "ZIPS\\OLD");
  dos.start_in((t / "a/.cache/x").string());
  EXPECT_EQ(GETDIR(dos, 2), "") << "a hidden folder on the way cannot be named";
}

}  // namespace
}  // namespace tbx::dos
