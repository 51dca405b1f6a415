// Free records as other dBASE readers see them: an update that frees records
// also gives them the dBASE deletion mark, so a reader such as dbfread skips
// them; the program goes on treating them as free records, and takes the
// mark off when it uses one again.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "program/diskette_fixture.h"
#include "support/shell.h"

namespace tbx::test {
namespace {

// The live records of a table as Debian's python3-dbfread gives them: one
// field per record, trailing blanks gone.
std::multiset<std::string> live(const std::string& table, const std::string& field) {
  const std::string command = "/usr/bin/python3 -c 'import sys, warnings\n"
                              "warnings.simplefilter(\"ignore\")\n"
                              "from dbfread import DBF\n"
                              "for r in DBF(sys.argv[1], raw=True): print(r[sys.argv[2]].decode(\"cp437\").rstrip())' " +
                              table + " " + field;
  std::multiset<std::string> out;
  std::istringstream lines(shell_output(command));
  for (std::string line; std::getline(lines, line);) out.insert(line);
  return out;
}

TEST(FreeRecords, CarryTheDeletionMarkForOtherReadersAndAreTakenAgain) {
  Diskette t;
  t.make_zips({{"KEEP.ZIP", {"A.TXT"}}, {"GONE.ZIP", {"B.TXT", "C.TXT"}}});
  t.update(4);
  t.remove_zip("GONE.ZIP");
  t.update(4);
  t.db.commit_all();
  // The program still has the records, free; another reader sees them no more.
  EXPECT_EQ(t.db.area("FILES").reccount(), 3u);
  EXPECT_EQ(live("QVFIL.DBF", "FNAM"), (std::multiset<std::string>{"A.TXT"}));
  EXPECT_EQ(live("QVZIP.DBF", "ZNAM"), (std::multiset<std::string>{"KEEP"}));
  std::size_t marked = 0;
  WorkArea& files = t.db.area("FILES");
  for (std::uint32_t r = 1; r <= files.reccount(); ++r) {
    files.go_to(r);
    if (files.deleted()) {
      ++marked;
      EXPECT_EQ(files.field("FNAM"), free_fill(12));
    }
  }
  EXPECT_EQ(marked, 2u);
  // A new archive takes the free records again, live.
  t.make_zips({{"NEW.ZIP", {"D.TXT", "E.TXT"}}});
  t.update(4);
  t.db.commit_all();
  EXPECT_EQ(t.db.area("FILES").reccount(), 3u);
  EXPECT_EQ(live("QVFIL.DBF", "FNAM"), (std::multiset<std::string>{"A.TXT", "D.TXT", "E.TXT"}));
  EXPECT_EQ(live("QVZIP.DBF", "ZNAM"), (std::multiset<std::string>{"KEEP", "NEW"}));
}

}  // namespace
}  // namespace tbx::test
