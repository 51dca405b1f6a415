// Output for machines read back by a real JSON parser (the system Python's
// json module): every line a whole JSON value, every text as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/output.h"
#include "program/diskette_fixture.h"
#include "support/shell.h"

namespace tbx::test {
namespace {

namespace fs = std::filesystem;

// Parses each line of `path` as one JSON value and prints `field` of it (the
// value itself when `field` is empty) as UTF-8, one per line; a line that is
// no JSON fails the test with the parser's message.
std::vector<std::string> parsed(const fs::path& path, const std::string& field) {
  const std::string command =
      "PYTHONIOENCODING=utf-8:surrogatepass /usr/bin/python3 -c '\n"
      "import json, sys\n"
      "for n, line in enumerate(open(sys.argv[1], encoding=\"utf-8\"), 1):\n"
      "    try:\n"
      "        value = json.loads(line)\n"
      "    except ValueError as e:\n"
      "        sys.exit(\"line %d: %s: %r\" % (n, e, line))\n"
      "    text = value[sys.argv[2]] if sys.argv[2] else value\n"
      "    sys.stdout.write(str(text) + \"\\n\")\n"
      "' '" + path.string() + "' '" + field + "'";
  return lines_of(shell_output(command));
}

// Every ASCII character, control characters and DEL included, and
// characters beyond ASCII, come back from the parser as they went in.
TEST(JsonOutput, EveryCharacterComesBackFromAParser) {
  ScratchDir dir;
  std::string text;
  for (int c = 0; c < 0x80; ++c) {
    if (c != '\n') text.push_back(static_cast<char>(c));
  }
  text += "\xc3\xa9\xe2\x99\xa6\xe2\x95\x90";  // é ♦ ═
  // Line feeds are split off by the reader of the lines: one of their own.
  write_file(dir / "values.jsonl", cli::json_string(text) + "\n" + cli::json_string("a\nb") + "\n");
  const std::vector<std::string> values = parsed(dir / "values.jsonl", "");
  EXPECT_EQ(values, (std::vector<std::string>{text, "a", "b"}));
}

// Text for a terminal: every control character (C0, DEL, C1) becomes "?",
// wherever it stands among printable runs; the rest passes as it is.
TEST(TerminalText, ControlCharactersBecomeQuestionMarks) {
  const std::pair<std::string, std::string> cases[] = {
      {"DOOM0113.WAD  GAME", "DOOM0113.WAD  GAME"},
      {"ab\x1b[31mcd", "ab?[31mcd"},
      {"\x01\x1f~\x7f", "??~?"},
      {"caf\xc3\xa9\xc2\x85x", "caf\xc3\xa9?x"},  // é, then NEL (C1)
      {"\xe2\x99\xa6\t", "\xe2\x99\xa6?"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(cli::terminal_text(text), shown) << text;
  // A line written for people: as it is when printable, else as above.
  ::testing::internal::CaptureStdout();
  cli::write_line("GAME.ZIP  caf\xc3\xa9");
  cli::write_line("\x1b[2Jgone");
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GAME.ZIP  caf\xc3\xa9\n?[2Jgone\n");
}

// The rows of find and of each export: names with a backslash, CP437
// control glyphs and letters beyond ASCII, a description with quotes.
TEST(JsonOutput, EveryLineOfFindAndExportParses) {
  ScratchDir dir;
  write_zips(dir / "d1", {{"GAMES.ZIP", {"DIR\\B.TXT", "\x01\x1f.TXT", "caf\xc3\xa9.txt"}},
                          {"TOOLS.ZIP", {"A.EXE"}}});
  Cli cli(dir.path());
  ASSERT_EQ(cli({"update", "d1"}).status, 0);
  {
    Database db;
    db.use(1, "QVZIP.DBF", "ZIPS", {"QVZNX.NTX", "QVZDX.NTX", "QVZTX.NTX"});
    ASSERT_TRUE(db.current().seek("GAMES"));
    db.current().replace("ZDES", "\"back\\slash\" \x84 \x7f");
    db.close_all();
  }
  const std::vector<std::string> names = {"DIR\\B.TXT", "\xe2\x98\xba\xe2\x96\xbc.TXT",
                                          "caf\xc3\xa9.txt", "A.EXE"};
  struct Case {
    std::vector<std::string> args;
    const char* field;
    std::vector<std::string> values;  // in any order
  };
  for (const Case& c : {
           // An archive's own match has no file: null.
           Case{{"find", "--format", "json", "*"}, "file", {names[0], names[1], names[2], names[3], "None", "None"}},
           Case{{"export", "--format", "json", "files"}, "file", names},
           Case{{"export", "--format", "json", "zips"},
                "description",
                {"\"back\\slash\" \xc3\xa4 \xe2\x8c\x82", ""}},
       }) {
    const Ran r = cli(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir / "out.jsonl", r.out);
    std::vector<std::string> values = parsed(dir / "out.jsonl", c.field), expected = c.values;
    std::sort(values.begin(), values.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values, expected) << ::testing::PrintToString(c.args) << "\n" << r.out;
  }
}

}  // namespace
}  // namespace tbx::test
