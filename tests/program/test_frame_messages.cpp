// The main frame, the title screen, messages, status texts, tones and spinner.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/core.h"
#include "support/harness.h"

namespace tbx::test {
namespace {

struct Prepared : Harness {
  Prepared() {
    set_default_config(app, true);
    build_colour_strings(app);
  }
};

TEST(MainFrame, JunctionsLinesAndLabels) {
  Prepared t;
  QV_MSCR(t.app);
  struct Expect {
    int row, col;
    char ch;
  };
  for (const Expect& e : {Expect{1, 0, '\xDA'}, Expect{1, 79, '\xBF'}, Expect{21, 0, '\xC0'},
                          Expect{21, 79, '\xD9'}, Expect{1, 58, '\xC2'}, Expect{15, 58, '\xC5'},
                          Expect{21, 58, '\xC1'}, Expect{4, 0, '\xC3'}, Expect{4, 58, '\xB4'},
                          Expect{3, 79, '\xB4'}, Expect{10, 58, '\xB3'}, Expect{15, 30, '\xC4'},
                          Expect{17, 79, '\xB4'}, Expect{12, 30, ' '}})
    EXPECT_EQ(t.screen().at(e.row, e.col).ch, static_cast<std::uint8_t>(e.ch))
        << e.row << "," << e.col;
  EXPECT_EQ(t.text(3, 3, 42), "Filename No. Prgm              Description");
  EXPECT_EQ(t.text(2, 59, 20), "Database Information");
  EXPECT_EQ(t.text(20, 60, 6), "Remain");
  EXPECT_EQ(t.text(0, 1, 5), "Path:");
  EXPECT_EQ(t.attr(0, 1), Harness::colour(t.app.TSCOL));
  EXPECT_EQ(t.attr(1, 0), Harness::colour(t.app.BDCOL));
  EXPECT_EQ(t.screen().colour(), t.app.TSCOL);
}

TEST(MainFrame, DrawsTheSameScreenWhateverWasBefore) {
  Prepared t;
  QV_MSCR(t.app);
  const SavedScreen first = t.screen().save();
  t.screen().set_colour("R/G");
  t.screen().say(12, 10, "garbage everywhere");
  t.screen().say(0, 40, "more");
  QV_MSCR(t.app);
  EXPECT_EQ(t.screen().save().cells, first.cells);
}

TEST(TitleScreen, OpensTheLeftPanelAndDrawsTheBanner) {
  Prepared t;
  QV_MSCR(t.app);
  const SavedScreen frame = t.screen().save();
  QV_LOGO(t.app);
  EXPECT_EQ(t.text(15, 1, 57).find('\xC4'), std::string::npos);
  EXPECT_EQ(t.screen().at(15, 0).ch, 0xB3);
  EXPECT_EQ(t.screen().at(15, 58).ch, 0xC3);
  for (int r = 0; r < kRows; ++r)
    for (int c = 59; c < kCols; ++c)
      EXPECT_EQ(t.screen().at(r, c), frame.cells[r][c]) << r << "," << c;
  // The banner: ten rows of 47 cells from column 6, only blocks and blanks.
  int blocks = 0;
  for (int r = 8; r <= 17; ++r) {
    for (unsigned char c : t.text(r, 6, 47)) {
      EXPECT_TRUE(c == ' ' || c == 0xDB || c == 0xDC || c == 0xDF) << r;
      blocks += c != ' ';
    }
    EXPECT_EQ(t.attr(r, 6), Harness::colour(t.app.NTCOL));
  }
  EXPECT_GT(blocks, 100);
  EXPECT_EQ(t.screen().colour(), t.app.NTCOL);
}

TEST(ErrorMessage, ShowsTextWithErrorTonesAndRestoresTheScreen) {
  Prepared t;
  t.app.XTON = false;  // the error tones sound all the same
  QV_MSCR(t.app);
  t.screen().say(23, 0, "bottom rows kept");
  const SavedScreen before = t.screen().save();
  std::string row22;
  t.h.display.on_present = [&](const Screen& s) { row22 = s.text(22); };
  ERRMSG(t.app, "K");
  EXPECT_EQ(row22.substr(0, 26), " ERROR: DRIVE NOT READY   ");
  EXPECT_EQ(t.screen().save().cells, before.cells);
  EXPECT_DOUBLE_EQ(t.h.clock.now(), 3.0 + 5.5 / 18.2);
  ASSERT_EQ(t.h.speaker.tones().size(), 2u);
  EXPECT_EQ(t.h.speaker.tones()[0], std::make_pair(220.0, 2.75));
  EXPECT_EQ(t.h.speaker.tones()[1], std::make_pair(130.8, 2.75));
  EXPECT_EQ(t.screen().colour(), t.app.ERCOL);
}

TEST(ErrorMessage, AKeyEndsItAndIsConsumed) {
  Prepared t;
  t.keys().push('y', 0.5);
  t.keys().push('z');
  ERRMSG(t.app, "M");
  EXPECT_EQ(t.h.console.last_key(), 'y');
  EXPECT_EQ(t.h.keys.pending(), 1u);
}

TEST(ErrorMessage, TextsOfTheCodes) {
  struct Case {
    const char* code;
    const char* text;
  };
  for (const Case& c : {Case{"A", "NO FILES IN DATABASE"}, Case{"C", "CANNOT UPDATE/VERIFY FROM FIXED DISK"},
                        Case{"E", "INSUFFICENT DISK SPACE"}, Case{"N", "WRITTING VOLUME LABEL"},
                        Case{"P", "DISK NUMBER MUST BE GREATER THAN 0"}, Case{"R", "CANNOT RENAME FILE"},
                        Case{"Q", ""}, Case{"AB", ""}})
    EXPECT_EQ(message_text(c.code), c.text) << c.code;
  Prepared t;
  std::string row22;
  t.h.display.on_present = [&](const Screen& s) { row22 = s.text(22); };
  ERRMSG(t.app, "Q");
  EXPECT_EQ(row22, " ERROR:" + std::string(73, ' '));
}

TEST(Status, LaterTextCoversTheEarlierOneInTheErrorColour) {
  Prepared t;
  ZIPSTA(t.app, "READ");
  ZIPSTA(t.app, "UPDA");
  EXPECT_EQ(t.text(22, 1, 27), "STATUS: Updating database  ");
  EXPECT_EQ(t.attr(22, 1), Harness::colour(t.app.NTCOL));
  EXPECT_EQ(t.attr(22, 9), Harness::colour(t.app.ERCOL));
  EXPECT_EQ(t.h.speaker.tones().size(), 4u);
  ZIPSTA(t.app, "REMV");
  EXPECT_EQ(t.text(22, 8, 19), " Removing old files");
}

TEST(Status, AttentionTonesOnlyWithTonesOn) {
  Prepared t;
  t.app.XTON = false;
  t.screen().set_colour(t.app.NTCOL);
  ATTONE(t.app);
  ZIPSTA(t.app, "VRFY");
  EXPECT_TRUE(t.h.speaker.tones().empty());
  EXPECT_EQ(t.screen().colour(), t.app.ERCOL);
  t.app.XTON = true;
  ATTONE(t.app);
  ASSERT_EQ(t.h.speaker.tones().size(), 2u);
  EXPECT_EQ(t.h.speaker.tones()[0], std::make_pair(500.0, 1.0));
}

TEST(Spinner, TurnsThroughFourPhases) {
  Prepared t;
  std::string seen;
  for (int i = 0; i < 5; ++i) {
    TWIRL(t.app);
    seen.push_back(static_cast<char>(t.screen().at(22, 78).ch));
  }
  EXPECT_EQ(seen, "|/\xC4\\|");
}

}  // namespace
}  // namespace tbx::test
