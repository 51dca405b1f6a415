// Rename, copy and delete of the highlighted zip file.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "program/drive_fixture.h"

namespace tbx::test {
namespace {

// Runs rename, copy and delete (QVDRE, QVDCO, QVDER) on drives that are folders of the host, and
// checks the files themselves as well as the program's state. The constructor creates the files,
// logs drive A and picks ALPHA.ZIP; a test then queues the answers to the dialog and calls rename,
// copy or remove. log must come before pick, since pick takes its name from the listing in DDIR.
// The results are read from the folders, the one-letter codes in messages, ACTION and the listing,
// and the screen saved by pick shows whether the dialog left anything behind.
struct FileOps : DriveHarness {
  DiskScreenLoop loop;
  SavedScreen before;

  FileOps() {
    write_file(a / "ALPHA.ZIP", "alpha bytes");
    write_file(a / "BETA.ZIP", "beta");
    fs::create_directories(c / "ZIPS");
    fs::create_directories(c / "OTHER");
    fs::create_directories(dir / "outside");
    log(1);
    pick(1);
  }

  // Highlights entry n as the disk screen would: its cell and DSRC.
  void pick(int n) {
    // n counts from 1 while DDIR is indexed from 0, so n must lie between 1 and the number of
    // entries. pick(2) takes DDIR[1], BETA.ZIP, and draws it at row 3, column 3; column 2 is left
    // for the > mark.
    app.DNDX = n;
    loop.DROW = 1 + n;
    loop.DCOL = 3;
    app.DSRC = app.DDRV + app.DPTH + app.DDIR[static_cast<std::size_t>(n - 1)];
    loop.ACTION = " ";
    app.screen.set_colour(app.NTCOL);
    app.screen.say(loop.DROW, loop.DCOL, app.DDIR[static_cast<std::size_t>(n - 1)]);
    // Saved last, so that the highlighted name belongs to the picture the dialog must restore.
    before = app.screen.save();
  }

  bool rename() {
    loop.ACTION = "R";
    return run([&] { QVDRE(app, loop); });
  }
  bool copy() {
    loop.ACTION = "C";
    return run([&] { QVDCO(app, loop); });
  }
  bool remove() {
    loop.ACTION = "D";
    return run([&] { QVDER(app, loop); });
  }
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // A directory iterator promises no order. Folders are listed along with files, which is why
    // SUB turns up in one test.
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Names = std::vector<std::string>;

TEST(FileOps, RenameGivesTheNewNameTheZipExtension) {
  FileOps t;
  t.keys().type("new");
  t.keys().push(key::Enter);
  ASSERT_TRUE(t.rename());
  EXPECT_EQ(t.names(t.a), (Names{"BETA.ZIP", "NEW.ZIP"}));
  EXPECT_EQ(read_file(t.a / "NEW.ZIP"), "alpha bytes");
  // The listing is in name order again: NEW.ZIP follows BETA.ZIP, and the sizes in DDSZ move with
  // the names to 4 and 11. DNDX goes to 1 instead of following the renamed file to entry 2.
  EXPECT_EQ(t.app.DDIR, (Names{"BETA.ZIP", "NEW.ZIP"}));
  EXPECT_EQ(t.app.DDSZ, (std::vector<std::uint64_t>{4, 11}));
  EXPECT_EQ(t.app.DNZF, 2);
  EXPECT_EQ(t.app.DNDX, 1);
  EXPECT_EQ(t.app.DSRC, "A:\\*.zip");
  EXPECT_EQ(t.app.DDES, "A:\\NEW.ZIP");
  EXPECT_EQ(t.loop.ACTION, "R");
  EXPECT_TRUE(t.same_cells(t.before));
  EXPECT_FALSE(t.app.input.confirm());
}

TEST(FileOps, RenameDialogMarksTheFileAndStaysInItsField) {
  FileOps t;
  t.pick(2);
  t.keys().type("ABCDEFGHIJ");  // two past the end: the field keeps its last position
  t.keys().push(key::Enter);
  ASSERT_TRUE(t.rename());
  const Screen& s = t.shots.front();
  EXPECT_EQ(s.text(3, 2, 9), ">BETA.ZIP");
  EXPECT_EQ(s.at(3, 2).attr, Harness::colour(t.app.ERCOL));
  EXPECT_EQ(s.text(22, 0, 30), " Rename file: BETA.ZIP        ");
  EXPECT_EQ(s.text(23, 10, 16), "to:" + std::string(9, ' ') + ".ZIP");
  EXPECT_EQ(s.text(24, 46, 33), "<\xC4\xD9 Ok" + std::string(17, ' ') + "ESC cancel");
  EXPECT_EQ(s.at(24, 50).attr, Harness::colour(t.app.NTCOL));
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(t.shots.back().text(23, 14, 12), "ABCDEFGJ.ZIP");
  EXPECT_TRUE(fs::exists(t.a / "ABCDEFGJ.ZIP"));
  EXPECT_FALSE(t.app.screen.cursor_visible());
}

TEST(FileOps, RenameOntoATakenNameChangesNothing) {
  FileOps t;
  t.keys().type("BETA");
  t.keys().push(key::Enter);
  ASSERT_TRUE(t.rename());
  EXPECT_EQ(t.messages, Names{"R"});
  EXPECT_EQ(read_file(t.a / "ALPHA.ZIP"), "alpha bytes");
  EXPECT_EQ(read_file(t.a / "BETA.ZIP"), "beta");
  EXPECT_EQ(t.app.DSRC, "A:\\ALPHA.ZIP");
  EXPECT_TRUE(t.same_cells(t.before));
}

TEST(FileOps, RenameToNamesThatAreNoDosNamesIsRefused) {
  // Each name fits the 8-character field, ..\SUB\X exactly, so none is cut short into something
  // else. SUB/X.ZIP would be a usable path because the test creates SUB, so only a check of the
  // name can refuse it.
  const char* typed[] = {"SUB/X", "..\\SUB\\X", "..", "A.B", "*", "A?", "A B", "A\x7F", "a:X",
                         "/", "\\"};
  for (const char* name : typed) {
    SCOPED_TRACE(name);
    FileOps t;
    // A folder the separators would lead into.
    fs::create_directories(t.a / "SUB");
    t.keys().type(name);
    t.keys().push(key::Enter);
    ASSERT_TRUE(t.rename());
    EXPECT_EQ(t.messages, Names{"R"});
    EXPECT_EQ(t.names(t.a), (Names{"ALPHA.ZIP", "BETA.ZIP", "SUB"}));
    EXPECT_TRUE(fs::is_empty(t.a / "SUB"));
    EXPECT_TRUE(fs::is_empty(t.dir / "outside"));
  }
}

TEST(FileOps, RenameCancelledOrRefusedBeforeTheRename) {
  struct Case {
    const char* name;
    std::function<void(FileOps&)> setup;
    Names messages;
  };
  const Case cases[] = {
      {"Esc", [](FileOps& t) { t.keys().type("NEW"); t.keys().push(key::Esc); }, {}},
      {"empty name", [](FileOps& t) { t.keys().push(key::Enter); }, {}},
      {"control bytes only", [](FileOps& t) { t.keys().type("\x01\x1b"); }, {}},
      {"write-protected",
       [](FileOps& t) {
         // The drive changes after the constructor has logged it, so the program still works from
         // the old listing and has to discover the protection at rename time. The missing file in
         // the next case is set up the same way.
         t.remap([&](dos::DriveTable& d) { d[0] = DriveHarness::folder(t.a, false, true); });
         t.keys().type("NEW");
         t.keys().push(key::Enter);
       },
       {"L"}},
      {"file gone",
       [](FileOps& t) {
         fs::remove(t.a / "ALPHA.ZIP");
         t.keys().type("NEW");
         t.keys().push(key::Enter);
       },
       {"M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileOps t;
    c.setup(t);
    t.rename();
    EXPECT_EQ(t.messages, c.messages);
    EXPECT_FALSE(fs::exists(t.a / "NEW.ZIP"));
    EXPECT_EQ(t.app.DSRC, "A:\\ALPHA.ZIP");
    EXPECT_TRUE(t.same_cells(t.before));
  }
}

TEST(FileOps, CopyToAnotherDiskette) {
  FileOps t;
  // One letter is enough: the copy goes to the top directory of a diskette without asking for a
  // path. For a fixed disk a directory is typed as well, and Enter ends it.
  t.keys().type("b");
  ASSERT_TRUE(t.copy());
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(read_file(t.b / "ALPHA.ZIP"), "alpha bytes");
  EXPECT_EQ(t.names(t.b), Names{"ALPHA.ZIP"});
  EXPECT_EQ(t.app.DDES, "B:\\ALPHA.ZIP");
  EXPECT_EQ(t.loop.ACTION, "C");
  EXPECT_TRUE(t.same_cells(t.before));
  // The dialog and its drive menu, the first drive highlighted.
  const Screen& s = t.shots.front();
  EXPECT_EQ(s.text(22, 0, 22), " Copy file: ALPHA.ZIP ");
  EXPECT_EQ(s.text(23, 0, 20), "        to: A B C   ");
  EXPECT_NE(s.at(23, 12).attr, s.at(23, 14).attr);
  EXPECT_EQ(s.text(2, 2, 10), ">ALPHA.ZIP");
}

TEST(FileOps, CopyToAFixedDiskReplacesAFileOfThatName) {
  FileOps t;
  // The old file is longer than the new 11 bytes, so writing over it without shortening it would
  // leave its tail behind.
  write_file(t.c / "ZIPS" / "ALPHA.ZIP", "an older alpha, longer than the new one");
  t.keys().type("C");
  t.keys().type("zips");
  t.keys().push(key::Enter);
  ASSERT_TRUE(t.copy());
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(t.app.DDES, "C:\\ZIPS\\ALPHA.ZIP");
  EXPECT_EQ(read_file(t.c / "ZIPS" / "ALPHA.ZIP"), "alpha bytes");
  EXPECT_EQ(t.names(t.c / "ZIPS"), Names{"ALPHA.ZIP"});
  // What the copy showed while it ran is gone with the dialog.
  EXPECT_TRUE(t.same_cells(t.before));
}

TEST(FileOps, CopyWithinAFixedDisk) {
  FileOps t;
  write_file(t.c / "ZIPS" / "GAMMA.ZIP", "gamma");
  t.log(3, "\\ZIPS\\");
  t.pick(1);
  t.keys().type("C");
  t.keys().type("OTHER");
  t.keys().push(key::Enter);
  ASSERT_TRUE(t.copy());
  EXPECT_EQ(read_file(t.c / "OTHER" / "GAMMA.ZIP"), "gamma");

  // Onto itself: "D", nothing written.
  FileOps u;
  write_file(u.c / "ZIPS" / "GAMMA.ZIP", "gamma");
  u.log(3, "\\ZIPS\\");
  u.pick(1);
  u.keys().type("Czips");
  u.keys().push(key::Enter);
  ASSERT_TRUE(u.copy());
  EXPECT_EQ(u.messages, Names{"D"});
  EXPECT_EQ(u.names(u.c / "ZIPS"), Names{"GAMMA.ZIP"});
  EXPECT_EQ(read_file(u.c / "ZIPS" / "GAMMA.ZIP"), "gamma");
}

TEST(FileOps, CopyRefusals) {
  struct Case {
    const char* name;
    std::function<void(FileOps&)> setup;
    Names messages;
  };
  const Case cases[] = {
      {"Esc in the menu", [](FileOps& t) { t.keys().push(key::Esc); }, {}},
      {"Esc in the path", [](FileOps& t) { t.keys().type("CZIPS"); t.keys().push(key::Esc); }, {}},
      {"onto itself", [](FileOps& t) { t.keys().type("A"); }, {"D"}},
      {"missing directory", [](FileOps& t) { t.keys().type("CNOPE\r"); }, {"I"}},
      {"out of the drive", [](FileOps& t) { t.keys().type("C..\\..\\OUTSIDE\r"); }, {"I"}},
      {"through a link out of the drive",
       [](FileOps& t) {
         // The link's own path lies inside drive C; only following it shows that it leads out.
         fs::create_directory_symlink(t.dir / "outside", t.c / "OUT");
         t.keys().type("COUT\r");
       },
       {"I"}},
      {"write-protected target",
       [](FileOps& t) {
         t.remap([&](dos::DriveTable& d) { d[1] = DriveHarness::folder(t.b, false, true); });
         t.keys().type("B");
       },
       {"L"}},
      {"no diskette in the target",
       [](FileOps& t) {
         t.remap([&](dos::DriveTable& d) { d[1] = {dos::DriveMapping::Kind::Empty, "", false, false}; });
         t.keys().type("B");
       },
       {"K"}},
      {"source diskette gone",
       [](FileOps& t) {
         t.remap([&](dos::DriveTable& d) { d[0] = DriveHarness::folder(t.dir / "gone"); });
         t.keys().type("B");
       },
       {"K"}},
      {"source file gone",
       [](FileOps& t) {
         fs::remove(t.a / "ALPHA.ZIP");
         t.keys().type("B");
       },
       {"M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileOps t;
    c.setup(t);
    ASSERT_TRUE(t.copy());
    EXPECT_EQ(t.messages, c.messages);
    EXPECT_TRUE(fs::is_empty(t.b));
    EXPECT_TRUE(fs::is_empty(t.c / "ZIPS"));
    EXPECT_TRUE(fs::is_empty(t.dir / "outside"));
    // Only the case with code M removed ALPHA.ZIP in its setup, so A holds one file there and two
    // in the other cases.
    EXPECT_EQ(t.names(t.a).size(), c.messages == Names{"M"} ? 1u : 2u);
    EXPECT_TRUE(t.same_cells(t.before));
  }
}

TEST(FileOps, CopyNeedsTheFileSizeFreeOnTheTarget) {
  FileOps t;
  DriveHarness::make_file(t.a / "BIG.ZIP", 300000);
  t.log(1);
  t.pick(3);
  ASSERT_EQ(t.app.DDIR[2], "BIG.ZIP");
  std::uint64_t free = 200000;
  // The callback holds free by reference, so changing the variable later changes what drive B
  // reports. Drives count from 1 here, 2 being B, unlike the index into the drive table.
  DriveSpaceOverride fake([&](int drive) -> std::optional<DriveSpace> {
    if (drive == 2) return DriveSpace{1457664, free};
    return std::nullopt;
  });
  t.keys().type("B");
  ASSERT_TRUE(t.copy());
  EXPECT_EQ(t.messages, Names{"E"});
  EXPECT_TRUE(fs::is_empty(t.b));

  // Exactly the size is enough.
  free = 300000;
  t.messages.clear();
  t.keys().type("B");
  ASSERT_TRUE(t.copy());
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(fs::file_size(t.b / "BIG.ZIP"), 300000u);
}

TEST(FileOps, CopyThatFailsMidwayLeavesTheTargetAsItWas) {
  FileOps t;
  DriveHarness::make_file(t.a / "BIG.ZIP", 200000, 'n');
  DriveHarness::make_file(t.b / "BIG.ZIP", 1000, 'o');
  t.remap({}, t.faulty);
  t.log(1);
  t.pick(3);
  ASSERT_EQ(t.app.DDIR[2], "BIG.ZIP");
  // Armed after log and pick, so that the count covers just the copy.
  t.faulty.fail_after(2);  // the temporary file is created and one chunk written
  t.keys().type("B");
  try {
    t.copy();
    ADD_FAILURE() << "the copy did not fail";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind, ErrorKind::Misc);
    EXPECT_EQ(e.dos_error, 39);
    EXPECT_EQ(t.app.failed_proc ? std::string(t.app.failed_proc->name) : "", "QVDCO");
  }
  t.faulty.reset();
  // No temporary file may remain, and BIG.ZIP must still be the old 1000 bytes: the old file gives
  // way only once the new one is complete.
  EXPECT_EQ(t.names(t.b), Names{"BIG.ZIP"});
  EXPECT_EQ(read_file(t.b / "BIG.ZIP"), std::string(1000, 'o'));
}

TEST(FileOps, CopyOntoALinkLeadingOutOfTheDriveLeavesItsTargetAlone) {
  FileOps t;
  write_file(t.dir / "outside" / "ALPHA.ZIP", "not to be touched");
  fs::create_symlink(t.dir / "outside" / "ALPHA.ZIP", t.b / "ALPHA.ZIP");
  t.keys().type("B");
  // The link itself is replaced by the new file. Writing through it would have changed the file
  // outside the drive.
  ASSERT_TRUE(t.copy());
  EXPECT_EQ(read_file(t.dir / "outside" / "ALPHA.ZIP"), "not to be touched");
  EXPECT_EQ(read_file(t.b / "ALPHA.ZIP"), "alpha bytes");
}

TEST(FileOps, DeleteAfterYes) {
  for (int yes : {int{'Y'}, int{'y'}}) {
    FileOps t;
    t.keys().push(yes);
    ASSERT_TRUE(t.remove());
    EXPECT_EQ(t.names(t.a), Names{"BETA.ZIP"});
    EXPECT_EQ(t.loop.ACTION, "D");
    // The listing is one entry shorter, the first entry is current and DSRC is a pattern again,
    // the same state a successful rename leaves.
    EXPECT_EQ(t.app.DDIR, Names{"BETA.ZIP"});
    EXPECT_EQ(t.app.DNZF, 1);
    EXPECT_EQ(t.app.DNDX, 1);
    EXPECT_EQ(t.app.DSRC, "A:\\*.zip");
    EXPECT_TRUE(t.same_cells(t.before));
    const Screen& s = t.shots.front();
    EXPECT_EQ(s.text(22, 0, 26), " Delete File: A:\\ALPHA.ZIP");
    EXPECT_EQ(s.text(24, 40, 39), "Continue ?     Yes  No       ESC cancel");
    for (int col : {55, 60, 69}) EXPECT_EQ(s.at(24, col).attr, Harness::colour(t.app.ERCOL));
    EXPECT_EQ(s.at(24, 56).attr, Harness::colour(t.app.NTCOL));
  }
}

TEST(FileOps, DeleteAnsweredNoOrEscOrOtherKeys) {
  for (int no : {int{'N'}, int{'n'}, key::Esc}) {
    FileOps t;
    // x and Enter are rejected with one tone each and the question stays open, so Enter does not
    // count as Yes.
    t.keys().push('x');
    t.keys().push(key::Enter);
    t.keys().push(no);
    ASSERT_TRUE(t.remove());
    // ACTION goes in as D and comes back as N, which tells a caller that nothing was deleted.
    EXPECT_EQ(t.loop.ACTION, "N");
    EXPECT_EQ(t.names(t.a), (Names{"ALPHA.ZIP", "BETA.ZIP"}));
    EXPECT_EQ(t.error_tones(), 2);
    EXPECT_TRUE(t.messages.empty());
  }
}

TEST(FileOps, DeleteRefusals) {
  struct Case {
    const char* name;
    std::function<void(FileOps&)> setup;
    Names messages;
  };
  const Case cases[] = {
      {"read-only file",
       [](FileOps& t) {
         // On a POSIX host these bits do not stop a file from being removed, as that depends on
         // its directory; the refusal has to come from the program's own look at the file.
         fs::permissions(t.a / "ALPHA.ZIP", fs::perms::owner_write | fs::perms::group_write |
                                                fs::perms::others_write,
                         fs::perm_options::remove);
       },
       {"O"}},
      {"write-protected diskette",
       [](FileOps& t) {
         t.remap([&](dos::DriveTable& d) { d[0] = DriveHarness::folder(t.a, false, true); });
       },
       {"L"}},
      {"file gone", [](FileOps& t) { fs::rename(t.a / "ALPHA.ZIP", t.dir / "outside" / "A.ZIP"); },
       {"M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileOps t;
    c.setup(t);
    t.keys().push('Y');
    ASSERT_TRUE(t.remove());
    EXPECT_EQ(t.messages, c.messages);
    EXPECT_EQ(t.loop.ACTION, "N");
    EXPECT_TRUE(fs::exists(t.a / "BETA.ZIP"));
    // A refusal does not refresh the listing: it still counts 2 entries even where ALPHA.ZIP has
    // gone.
    EXPECT_EQ(t.app.DNZF, 2);
    EXPECT_TRUE(t.same_cells(t.before));
  }
}

}  // namespace
}  // namespace tbx::test
