/*
 * Draws the fixed parts of the main screen and the title banner over them. QV_MSCR clears the
 * screen, rules it into panels and writes the captions. QV_LOGO then alters row 15 of that frame
 * and lays the banner across the left panel, so it needs the frame drawn first. Both leave the
 * last colour they set in force.
 */
#include <array>
#include <string>

#include "core/core.h"

namespace tbx {
namespace {

// Frame "┌─┐│┘─└│" with a blank fill.
constexpr const char* kMainFrame = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3 ";
constexpr char kTeeDown = '\xC2';   // ┬
constexpr char kTeeRight = '\xC3';  // ├
constexpr char kTeeLeft = '\xB4';   // ┤
constexpr char kCross = '\xC5';     // ┼
constexpr char kTeeUp = '\xC1';     // ┴
constexpr char kVertical = '\xB3';  // │

struct Label {
  int row, col;
  const char* text;
};

// Path: sits on row 0, above the box; the others fit between the rules QV_MSCR draws, so moving a
// rule means moving its captions.
constexpr std::array<Label, 17> kLabels{{
    {0, 1, "Path:"},
    {2, 5, ".Zip   Dsk Type"},
    {3, 3, "Filename No. Prgm              Description"},
    {2, 59, "Database Information"},
    {4, 60, "Order"},
    {5, 60, "Total"},
    {6, 61, "No. Disks"},
    {7, 61, "Zip Files"},
    {8, 61, "Reg Files"},
    {10, 59, ".Zipfile Information"},
    {12, 60, "Zip Size"},
    {13, 60, "Reg Size"},
    {14, 60, "No.Files"},
    {16, 59, "Disk Information"},
    {18, 60, "Size"},
    {19, 60, "Used"},
    {20, 60, "Remain"},
}};

void put_char(Screen& s, int row, int col, char c) { s.say(row, col, std::string(1, c)); }

// The banner: the name in letters seven rows high drawn with full blocks,
// and below the name's right end the version in figures of half blocks.
constexpr int kBannerWidth = 47;
constexpr int kLetterWidth = 5;

constexpr std::array<std::array<const char*, 7>, 7> kLetters{{
    {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "},  // T
    {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"},  // A
    {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"},  // M
    {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "},  // B
    {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"},  // R
    {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"},  // I
    {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"},  // X
}};

// "3.1" in pixels five rows high; two pixel rows make one screen row.
constexpr std::array<const char*, 6> kVersion{
    "###    # ", "  #   ## ", " ##    # ", "  #    # ", "### # ###", "         "};

std::array<std::string, 10> banner() {
  std::array<std::string, 10> lines;
  lines.fill(std::string(kBannerWidth, ' '));
  constexpr int name_width = 7 * (kLetterWidth + 1) - 1;
  constexpr int name_left = (kBannerWidth - name_width) / 2;
  for (int row = 0; row < 7; ++row) {
    for (int letter = 0; letter < 7; ++letter) {
      for (int x = 0; x < kLetterWidth; ++x) {
        if (kLetters[letter][row][x] == '#')
          lines[row][name_left + letter * (kLetterWidth + 1) + x] = '\xDB';
      }
    }
  }
  const int version_width = static_cast<int>(std::string(kVersion[0]).size());
  // 3 + 41 - 9 = 35, so the version ends in the same column as the name.
  const int version_left = name_left + name_width - version_width;
  for (int row = 0; row < 3; ++row) {
    for (int x = 0; x < version_width; ++x) {
      bool top = kVersion[2 * row][x] == '#';
      bool bottom = kVersion[2 * row + 1][x] == '#';
      // In the first pair of pixel rows x = 0 is set above only and gives the upper half block, x
      // = 2 is set in both and gives the full one.
      char c = top && bottom ? '\xDB' : top ? '\xDF' : bottom ? '\xDC' : ' ';
      lines[7 + row][version_left + x] = c;
    }
  }
  return lines;
}

}  // namespace

void QV_MSCR(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.BDCOL);
  s.clear_all();
  s.box(1, 0, 21, 79, kMainFrame);
  s.hline(3, 59, 78);
  s.hline(4, 1, 57);
  s.hline(9, 59, 78);
  s.hline(11, 59, 78);
  s.hline(15, 1, 78);
  s.hline(17, 59, 78);
  s.vline(58, 2, 20);
  // Junctions go on last: the vertical rule has just overwritten column 58 of row 15, and the box
  // has plain sides.
  put_char(s, 1, 58, kTeeDown);
  put_char(s, 3, 58, kTeeRight);
  put_char(s, 3, 79, kTeeLeft);
  put_char(s, 4, 0, kTeeRight);
  put_char(s, 4, 58, kTeeLeft);
  put_char(s, 9, 58, kTeeRight);
  put_char(s, 9, 79, kTeeLeft);
  put_char(s, 11, 58, kTeeRight);
  put_char(s, 11, 79, kTeeLeft);
  put_char(s, 15, 0, kTeeRight);
  put_char(s, 15, 58, kCross);
  put_char(s, 15, 79, kTeeLeft);
  put_char(s, 17, 58, kTeeRight);
  put_char(s, 17, 79, kTeeLeft);
  put_char(s, 21, 58, kTeeUp);
  s.set_colour(app.TSCOL);
  for (const Label& label : kLabels) s.say(label.row, label.col, label.text);
}

void QV_LOGO(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.BDCOL);
  // The banner covers rows 8 to 17, so the left part of the rule on row 15 goes first; its left
  // tee becomes plain side and the cross loses its left arm.
  s.clear(15, 1, 15, 57);
  put_char(s, 15, 0, kVertical);
  put_char(s, 15, 58, kTeeRight);
  s.set_colour(app.NTCOL);
  const auto lines = banner();
  for (int i = 0; i < 10; ++i) s.say(8 + i, 6, lines[static_cast<std::size_t>(i)]);
}

}  // namespace tbx
