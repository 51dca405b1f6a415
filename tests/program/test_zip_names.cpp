// Names as their writers meant them: archives of Debian's zip, 7z, bsdtar
// and Python's zipfile in each form a name can take (UTF-8 with and without
// the flag, CP437 made on DOS, Unicode Path fields), and a local header that
// promises a data descriptor it lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/zip_reader.h"
#include "support/harness.h"
#include "support/shell.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

bool shell(const std::string& command) {
  const ShellRun r = run_shell(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.status == 0;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

ZipListing listing_of(const fs::path& archive) {
  auto file = host_file_system().open(archive.string(), OpenMode::Read);
  return read_zip_listing(*file);
}

// "path => FNAM" of every entry, sorted (writers order their entries as they like).
std::vector<std::string> names_of(const fs::path& archive) {
  const ZipListing listing = listing_of(archive);
  EXPECT_EQ(listing.result, 0) << archive;
  std::vector<std::string> out;
  for (const ZipEntry& e : listing.entries) out.push_back(e.path + " => " + e.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ZipNames, EachWriterIsReadAsItMeantItsNames) {
  ScratchDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "docs");
  write_file(src / "ni\xc3\xb1o.doc", "n");
  write_file(src / "docs" / "\xc3\x9c" "bersicht.txt", "u");
  ASSERT_TRUE(shell("cd " + quoted(src) + " && zip -q -r ../IZ.ZIP . && 7z a -bd -tzip ../7Z.ZIP . "
                    "> /dev/null && bsdtar --format zip -cf ../BSDTAR.ZIP ."));
  ASSERT_TRUE(shell("/usr/bin/python3 " + std::string(TAMBRIX_SOURCE_DIR) +
                    "/tests/program/py/zip_names.py " + quoted(dir.path())));
  // The names in UTF-8 and the CP437 bytes FNAM keeps of them ("?" for
  // what CP437 cannot hold), the longer ones cut when they are stored.
  const std::string nino = "ni\xc3\xb1o.doc => ni\xa4o.doc";
  const std::string uber = "docs/\xc3\x9c" "bersicht.txt => \x9a" "bersicht.txt";
  struct Case {
    const char* archive;
    std::vector<std::string> names;
  };
  for (const Case& c : {
           // Info-ZIP on Unix: UTF-8 bytes, no flag.
           Case{"IZ.ZIP", {"docs/ => ", uber, nino}},
           // 7z and bsdtar set flag bit 11.
           Case{"7Z.ZIP", {"docs/ => ", uber, nino}},
           Case{"BSDTAR.ZIP", {"./ => ", "./" + uber, "./docs/ => ", "./" + nino}},
           Case{"FLAG.ZIP", {uber}},
           // Made on DOS, or by PKZIP 5 on NTFS: the OEM code page, even
           // for bytes that would be UTF-8 too ("├⌐t├⌐.doc").
           Case{"DOS.ZIP", {nino, "\xe2\x94\x9c\xe2\x8c\x90t\xe2\x94\x9c\xe2\x8c\x90.doc => "
                                  "\xc3\xa9t\xc3\xa9.doc"}},
           Case{"NTFS50.ZIP", {"caf\xe2\x94\x9c\xe2\x8c\x90.txt => caf\xc3\xa9.txt"}},
           // Another writer on NTFS, with UTF-8 bytes.
           Case{"NTFS63.ZIP", {"caf\xc3\xa9.txt => caf\x82.txt"}},
           // Bytes that are no UTF-8 from a Unix host: read as CP437 (0xE9 is Θ).
           Case{"LATIN1.ZIP", {"caf\xce\x98.txt => caf\xe9.txt"}},
           // The Unicode Path field whose CRC is the header name's wins; the
           // other one belongs to a name since changed.
           Case{"UPATH.ZIP", {nino, "other.doc => other.doc"}},
           // Control bytes are CP437's glyphs, as DOS shows them ("☺▼").
           Case{"CONTROL.ZIP", {"\xe2\x98\xba\xe2\x96\xbc.TXT => \x01\x1f.TXT"}},
       }) {
    SCOPED_TRACE(c.archive);
    std::vector<std::string> expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_of(dir / c.archive), expected);
  }
}

TEST(ZipNames, ANameOutsideCp437KeepsItsUtf8AndGivesFnamQuestionMarks) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  write_file(dir / "src" / "\xe6\x97\xa5\xe6\x9c\xac.txt", "j");  // 日本.txt
  ASSERT_TRUE(shell("cd " + quoted(dir / "src") + " && zip -q ../JP.ZIP *"));
  EXPECT_EQ(names_of(dir / "JP.ZIP"),
            std::vector<std::string>{"\xe6\x97\xa5\xe6\x9c\xac.txt => ??.txt"});
}

// A writer that set flag bit 3 but wrote no descriptor: zipinfo and Python
// list the archive, and so does the reader, from the central directory.
TEST(ZipNames, ALocalHeaderThatPromisesADescriptorItLacks) {
  ScratchDir dir;
  ASSERT_TRUE(shell("/usr/bin/python3 " + std::string(TAMBRIX_SOURCE_DIR) +
                    "/tests/program/py/zip_names.py " + quoted(dir.path())));
  const ZipListing listing = listing_of(dir / "NODESC.ZIP");
  EXPECT_EQ(listing.result, 0);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].path, "FIRST.TXT");
  EXPECT_EQ(listing.entries[0].compressed, 9u);
  EXPECT_EQ(listing.entries[0].crc32, crc32_of(std::span(reinterpret_cast<const std::uint8_t*>("some data"), 9)));
  EXPECT_EQ(listing.entries[1].path, "SECOND.TXT");
}

}  // namespace
}  // namespace tbx::test
