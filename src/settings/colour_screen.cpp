// The colour screen (MODE 3): seven screen elements, each given one of sixteen
// named colours, previewed at every change; Enter saves, Esc goes back to what
// TAMBRIX.CFG holds.
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "core/config.h"
#include "core/text.h"
#include "dos/shadow.h"
#include "platform/errors.h"
#include "settings/settings.h"

namespace tbx {
namespace {

constexpr int kTop = 3, kLeft = 17, kBottom = 19, kRight = 62;
constexpr int kColours = 16;
constexpr int kNormalColours = 8;  // the plain colours; backgrounds take only these
constexpr int kItems = 7;
constexpr int kLabelCol = 25;
constexpr int kNameCol = 47;
constexpr int kFirstItemRow = 7;
constexpr const char* kUnknownName = "       ";

constexpr const char* kNames[kColours] = {"BLACK  ", "BLUE   ", "GREEN  ", "CYAN   ",
                                          "RED    ", "MAGENTA", "BROWN  ", "GREY   ",
                                          "LGREY  ", "LBLUE  ", "LGREEN ", "LCYAN  ",
                                          "LRED   ", "LMAGENT", "YELLOW ", "WHITE  "};
constexpr const char* kCodes[kColours] = {"N  ", "B  ", "G  ", "BG ", "R  ", "RB ", "GR ", "W  ",
                                          "N+ ", "B+ ", "G+ ", "BG+", "R+ ", "RB+", "GR+", "W+ "};

struct Item {
  const char* label;
  std::string App::*variable;
  int entries;  // how many table entries, from the first, the item may take
};

constexpr Item kItemList[kItems] = {
    {"Screen Background... [       ]", &App::XBCK, kNormalColours},
    {"Subtitles........... [       ]", &App::XTIT, kColours},
    {"Border/Lines........ [       ]", &App::XBRD, kColours},
    {"Titles/Text......... [       ]", &App::XTXT, kColours},
    {"Menu Bar Text....... [       ]", &App::XMTX, kColours},
    {"Menu Bar Background. [       ]", &App::XMBK, kNormalColours},
    {"Info/Error.......... [       ]", &App::XERR, kColours},
};

using Codes = std::array<std::string, kItems>;

// The table entry (1 to 16) of a colour code, or 0 when the code is none of
// the sixteen. Codes compare without trailing blanks, the form in which they
// enter the colour strings, so "B" from a hand-edited file is BLUE like "B  ".
// An unknown code (only a file changed outside the program holds one) shows
// as blanks between its brackets, and Space gives it the first entry, BLACK;
// until then the colour strings carry it as it is, and the screen shows what
// the colour parser makes of it (black for letters it does not know).
int entry_of(const std::string& code) {
  const std::string wanted = trimmed_right(code);
  for (int i = 0; i < kColours; ++i)
    if (trimmed_right(kCodes[i]) == wanted) return i + 1;
  return 0;
}

// The five colour strings from the working codes, by the same rule as from
// the configuration variables. The variables themselves change only at Enter,
// so they are lent to the builder and given back.
void build_from(App& app, const Codes& CVRV) {
  Codes held;
  for (int i = 0; i < kItems; ++i) held[i] = std::exchange(app.*kItemList[i].variable, CVRV[i]);
  build_colour_strings(app);
  for (int i = 0; i < kItems; ++i) app.*kItemList[i].variable = std::move(held[i]);
}

void draw_dialog(App& app, const Codes& CVRV) {
  build_from(app, CVRV);
  Screen& s = app.screen;
  s.set_colour(app.BDCOL);
  s.box(kTop, kLeft, kBottom, kRight, app.DBOX);
  s.hline(5, 18, 61);
  s.hline_double(15, 18, 61);

  s.set_colour(app.TSCOL);
  for (int i = 0; i < kItems; ++i) s.say(kFirstItemRow + i, kLabelCol, kItemList[i].label);

  s.set_colour(app.NTCOL);
  s.say(4, 32, "\xF0 SCREEN COLORS \xF0");
  s.say(16, 31, "Select          Change");
  s.say(18, 26, "Exit/Save           Exit/No Save");

  s.set_colour(app.ERCOL);
  s.say(16, 27, "\x18 \x19");
  s.say(16, 41, "SPACE");
  s.say(18, 22, "<\xC4\xD9");
  s.say(18, 42, "ESC");
}

}  // namespace

void QVCOL(App& app) {
  ProcScope proc(app, "QVCOL");
  Codes CVRV;
  for (int i = 0; i < kItems; ++i) CVRV[i] = app.*kItemList[i].variable;
  int TSEL = 1;
  bool VAR1 = true;

  dos::SHADOW(app.screen, kTop, kLeft, kBottom, kRight);
  for (bool running = true; running;) {
    if (VAR1) {
      draw_dialog(app, CVRV);
      VAR1 = false;
    }
    int VAR3 = 0;
    for (int item = 1; item <= kItems; ++item) {
      const int VAR2 = entry_of(CVRV[item - 1]);
      if (item == TSEL) VAR3 = VAR2;
      app.screen.set_colour(item == TSEL ? app.MBCOL : app.NTCOL);
      app.screen.say(item + 6, kNameCol, VAR2 ? kNames[VAR2 - 1] : kUnknownName);
    }

    switch (app.console.wait_key()) {
      case key::Down:
        TSEL = TSEL == kItems ? 1 : TSEL + 1;
        break;
      case key::Up:
        TSEL = TSEL == 1 ? kItems : TSEL - 1;
        break;
      case key::Space: {
        const int next = VAR3 >= kItemList[TSEL - 1].entries ? 1 : VAR3 + 1;
        CVRV[TSEL - 1] = kCodes[next - 1];
        VAR1 = true;
        break;
      }
      case key::Enter:
        for (int i = 0; i < kItems; ++i) app.*kItemList[i].variable = CVRV[i];
        save_config(app);
        running = false;
        break;
      case key::Esc:
        // TAMBRIX.CFG exists from start-up on; without it there is nothing to
        // go back to, which is the open error of a file that cannot be read.
        // Reloading puts every configuration variable back, a record missing
        // from the file giving its default as at start-up; no other variable
        // is touched.
        if (!app.fs.exists(kConfigFile)) throw_open_error(kConfigFile, ENOENT);
        try {
          load_config(app);
        } catch (const FileError& e) {
          throw_open_error(kConfigFile, e.errno_value);
        }
        build_colour_strings(app);
        running = false;
        break;
      default:
        break;
    }
  }
  app.MODE = 1;
}

}  // namespace tbx
