// The configuration dialog: three switches and the printer margin, edited in
// place in the program record and written to TAMBRIX.CFG when it closes.
#include <string>

#include "core/config.h"
#include "dos/shadow.h"
#include "settings/settings.h"

namespace tbx {
namespace {

constexpr int kTop = 3, kLeft = 23, kBottom = 18, kRight = 55;
constexpr int kItems = 4;
constexpr int kValueCol = 27;
constexpr int kMarginItem = 4;
constexpr int kMaxMargin = 9;

// The rows of the four items, in item order.
constexpr int kItemRow[kItems] = {7, 9, 11, 13};
constexpr const char* kItemName[kItems] = {"Auto Disk ID (volume)", "Display Files (speed)",
                                           "Attention Tones (beeps)", "Left Margin (printer)"};

// The column of value cells: corners and sides clockwise from the top left.
constexpr const char* kCellFrame = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";
constexpr const char* kCellDivider = "\xC3\xC4\xB4";  // "├─┤"
constexpr char kOnMark = '\x04';                     // "♦"

// The switch an item edits; the margin item has none.
bool* switch_of(App& app, int item) {
  switch (item) {
    case 1: return &app.XVOL;
    case 2: return &app.XFIL;
    case 3: return &app.XTON;
    default: return nullptr;
  }
}

// XMRG as the one digit of its cell. The margin only ever holds 0 to 9 (the
// loader rejects anything else), but a digit is produced whatever it holds.
char margin_digit(double margin) {
  if (!(margin >= 0)) return '0';
  if (margin >= kMaxMargin) return static_cast<char>('0' + kMaxMargin);
  return static_cast<char>('0' + static_cast<int>(margin));
}

void draw_dialog(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.BDCOL);
  s.box(kTop, kLeft, kBottom, kRight, app.DBOX);
  s.hline(5, 24, 54);
  s.box(6, 26, 14, 28, kCellFrame);
  for (int row : {8, 10, 12}) s.say(row, 26, kCellDivider);
  s.hline_double(15, 24, 54);
  dos::SHADOW(s, kTop, kLeft, kBottom, kRight);

  s.set_colour(app.NTCOL);
  s.say(4, 31, "\xF0 CONFIGURATION \xF0");
  s.say(16, 30, "Select          Change");
  s.say(17, 39, "cancel");

  s.set_colour(app.ERCOL);
  s.say(16, 27, "\x18\x19");
  s.say(16, 40, "SPACE");
  s.say(17, 34, "ESC");

  s.set_colour(app.TSCOL);
  for (int i = 0; i < kItems; ++i) s.say(kItemRow[i], 30, kItemName[i]);
}

void show_values(App& app, int TSEL) {
  for (int item = 1; item <= kItems; ++item) {
    const bool* on = switch_of(app, item);
    const char value = on ? (*on ? kOnMark : ' ') : margin_digit(app.XMRG);
    app.screen.set_colour(item == TSEL ? app.MBCOL : app.ERCOL);
    app.screen.say(kItemRow[item - 1], kValueCol, std::string(1, value));
  }
}

}  // namespace

void QVCFG(App& app) {
  ProcScope proc(app, "QVCFG");
  const SavedScreen SCRN1 = app.screen.save();
  draw_dialog(app);
  int TSEL = 1;

  for (;;) {
    show_values(app, TSEL);
    const int key = app.console.wait_key();
    if (key == key::Esc) break;
    if (key == key::Up) {
      TSEL = TSEL == 1 ? kItems : TSEL - 1;
    } else if (key == key::Down) {
      TSEL = TSEL == kItems ? 1 : TSEL + 1;
    } else if (key == key::Space) {
      if (bool* on = switch_of(app, TSEL)) {
        *on = !*on;
      } else if (TSEL == kMarginItem) {
        app.XMRG = app.XMRG >= kMaxMargin ? 0 : app.XMRG + 1;
      }
    }
  }

  // There is no way out without saving: Esc keeps the changes and writes them.
  save_config(app);
  app.screen.restore(SCRN1);
}

}  // namespace tbx
