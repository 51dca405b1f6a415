#include <array>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "core/catalogue.h"
#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"

namespace tbx {
namespace {

// The list grid: 4 columns of 13 rows, filled column by column.
constexpr int kFirstRow = 2;
constexpr int kLastRow = 14;
constexpr int kFirstCol = 3;
constexpr int kLastCol = 45;
constexpr int kColStep = 14;
constexpr int kRowsPerCol = 13;
constexpr int kPageEntries = 52;
constexpr std::size_t kCellWidth = 13;

// Frames "┌─┐│┘─└│" and "┬─┐│┘─┴│" with a blank fill.
constexpr const char* kListFrame = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3 ";
constexpr const char* kPanelFrame = "\xC2\xC4\xBF\xB3\xD9\xC4\xC1\xB3 ";
constexpr char kTeeRight = '\xC3';  // ├
constexpr char kTeeLeft = '\xB4';   // ┤
constexpr char kCross = '\xC5';     // ┼

struct Label {
  int row, col;
  const char* text;
};

constexpr std::array<Label, 15> kPanelLabels{{{2, 59, "Disk Information"},
                                              {4, 60, "Disk #"},
                                              {5, 60, "Size"},
                                              {6, 60, "Used"},
                                              {7, 60, "Remain"},
                                              {8, 60, "No.Files"},
                                              {10, 59, ".Zipfile Information"},
                                              {12, 60, "Zip Size"},
                                              {13, 60, "Reg Size"},
                                              {14, 60, "No.Files"},
                                              {16, 59, "File Information"},
                                              {17, 60, "Zip Size"},
                                              {18, 60, "Reg Size"},
                                              {19, 60, "Mod Date"},
                                              {20, 60, "Mod Time"}}};

struct HotLetter {
  int col;
  const char* letter;
};

constexpr std::array<HotLetter, 8> kHotLetters{
    {{12, "U"}, {21, "V"}, {30, "R"}, {39, "C"}, {46, "D"}, {55, "S"}, {63, "L"}, {69, "Q"}}};

void put_char(Screen& s, int row, int col, char c) { s.say(row, col, std::string(1, c)); }

// "├", a line over columns 59 to 78 and "┤" across the right panel.
void panel_rule(Screen& s, int row) {
  put_char(s, row, 58, kTeeRight);
  s.hline(row, 59, 78);
  put_char(s, row, 79, kTeeLeft);
}

// The entry's name in its cell, blanks when the list has no such entry.
std::string cell_text(const App& app, int entry) {
  if (entry < 1 || entry > app.DNZF || entry > static_cast<int>(app.DDIR.size()))
    return std::string(kCellWidth, ' ');
  return padded(app.DDIR[static_cast<std::size_t>(entry - 1)], kCellWidth);
}

// The highlighted file's name; "" when there is none.
std::string highlighted_name(const App& app) {
  if (app.DNZF == 0 || app.DNDX < 1 || app.DNDX > static_cast<int>(app.DDIR.size())) return {};
  return app.DDIR[static_cast<std::size_t>(app.DNDX - 1)];
}

std::string highlighted_size_text(const App& app) {
  if (app.DNZF == 0 || app.DNDX < 1 || app.DNDX > static_cast<int>(app.DDSZ.size()))
    return std::string(5, ' ');
  return size_text(app.DDSZ[static_cast<std::size_t>(app.DNDX - 1)]);
}

// DDRV + DPTH + "*.zip", filled with blanks to 24 characters.
std::string path_text(const App& app) {
  std::string text = app.DDRV + app.DPTH + "*.zip";
  if (text.size() < 24) text.resize(24, ' ');
  return text;
}

void draw_layout(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.TSCOL);
  s.say(0, 1, "Path:");
  s.set_colour(app.ERCOL);
  s.say(0, 7, path_text(app));
  s.set_colour(app.BDCOL);
  s.box(1, 0, 21, 58, kListFrame);
  s.box(1, 58, 21, 79, kPanelFrame);
  if (!app.XVOL) panel_rule(s, 3);
  panel_rule(s, 9);
  panel_rule(s, 11);
  put_char(s, 15, 0, kTeeRight);
  s.hline(15, 1, 78);
  put_char(s, 15, 58, kCross);
  put_char(s, 15, 79, kTeeLeft);
  s.set_colour(app.TSCOL);
  for (const Label& label : kPanelLabels) s.say(label.row, label.col, label.text);
  if (app.XVOL) s.say(3, 60, "Volume");

  s.set_colour(app.NTCOL);
  s.clear(22, 0, 24, 79);
  s.say(22, 1, "DISK       Update   Verify   Rename   Copy   Delete   Space   Log   Quit");
  s.say(23, 1, "COMMANDS");
  s.say(24, 5, "read");
  s.set_colour(app.ERCOL);
  for (const HotLetter& hot : kHotLetters) s.say(22, hot.col, hot.letter);
  s.say(24, 1, "<\xC4\xD9");
}

// Row 0 after the path, while the log drive is a changer: "Diskette:" and
// the host name of the diskette in it, cut to fit. Drawn with the page, so it
// names the diskette whose files the page shows (a diskette inserted but not
// logged, as a non-DOS one, is not). What was under it comes back once the
// log drive is another, and when the screen is left.
class DisketteName {
 public:
  void draw(App& app) {
    if (!dos::is_changer(app.dos, app.DSEL - 1)) {
      hide(app);
      return;
    }
    Screen& s = app.screen;
    if (!under_) {
      under_.emplace();
      for (int col = kLabelCol; col < kCols; ++col) under_->push_back(s.at(0, col));
    }
    const auto inserted = dos::inserted_diskette(app.dos, app.DSEL - 1);
    s.set_colour(app.TSCOL);
    s.say(0, kLabelCol, "Diskette: ");
    s.set_colour(app.ERCOL);
    s.say(0, kNameCol, padded(inserted ? inserted->shown : "", kCols - kNameCol));
  }

  void hide(App& app) {
    if (!under_) return;
    for (int col = kLabelCol; col < kCols; ++col) {
      const Cell& c = (*under_)[static_cast<std::size_t>(col - kLabelCol)];
      app.screen.put(0, col, c.ch, c.attr);
    }
    under_.reset();
  }

 private:
  static constexpr int kLabelCol = 32;
  static constexpr int kNameCol = 42;
  std::optional<std::vector<Cell>> under_;  // the cells of row 0 it covers
};

// The figures of the diskette and of the highlighted file, and the path.
void draw_values(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.ERCOL);
  s.say(0, 7, path_text(app));
  // Padded so that a shorter label (or none) leaves nothing of the last one.
  if (app.XVOL) s.say(3, 67, padded(app.DVOL, 11));
  s.say(4, 71, app.DNUM);
  s.say(5, 69, app.DSZB);
  s.say(6, 69, app.DUSB);
  s.say(7, 69, app.DRMB);
  s.say(8, 71, right_aligned(app.DNZF, 3));
  s.say(12, 69, highlighted_size_text(app));
}

// Lays the page out from DNDX (or ending with it when DEND is set) and
// finds the cell of DNDX.
void draw_page(App& app, DiskScreenLoop& loop) {
  Screen& s = app.screen;
  s.set_colour(app.NTCOL);
  int first = app.DNDX;
  if (loop.DEND) {
    first = app.DNDX - (kPageEntries - 1);
    if (first < 1) first = 1;
    loop.DEND = false;
  }
  loop.DROW = kFirstRow;
  loop.DCOL = kFirstCol;
  loop.TNDX = first;
  for (loop.TCOL = kFirstCol; loop.TCOL <= kLastCol; loop.TCOL += kColStep) {
    for (loop.TROW = kFirstRow; loop.TROW <= kLastRow; ++loop.TROW) {
      s.say(loop.TROW, loop.TCOL, cell_text(app, app.DNZF == 0 ? 0 : loop.TNDX));
      if (app.DNZF > 0 && loop.TNDX == app.DNDX) {
        loop.DROW = loop.TROW;
        loop.DCOL = loop.TCOL;
      }
      ++loop.TNDX;
    }
  }
}

void draw_bar(App& app, const DiskScreenLoop& loop, const std::string& colour) {
  app.screen.set_colour(colour);
  app.screen.say(loop.DROW, loop.DCOL, cell_text(app, app.DNZF == 0 ? 0 : app.DNDX));
}

enum class After { Stay, Redraw, Leave };

// The commands and movement keys; what the screen does next.
After act_on_key(App& app, DiskScreenLoop& loop) {
  const std::string& a = loop.ACTION;
  if (a == "U" || a == "V") {
    app.screen.say(12, 69, std::string(5, ' '));
    if (a == "U")
      QVDUP(app, loop);
    else
      QVDVE(app, loop);
    app.DNDX = 1;
    return After::Redraw;
  }
  if (a == "R") {
    QVDRE(app, loop);
    return After::Stay;
  }
  if (a == "C") {
    QVDCO(app, loop);
    return After::Stay;
  }
  if (a == "D") {
    QVDER(app, loop);
    return loop.ACTION == "N" ? After::Stay : After::Redraw;
  }
  if (a == "S") {
    QVSPA(app);
    return After::Stay;
  }
  if (a == "L") {
    QVLOG(app, loop.ACTION);
    return loop.ACTION == "N" ? After::Stay : After::Redraw;
  }
  // A changer drive takes another diskette from its box: the chosen one, or
  // the next.
  if ((a == "I" || a == "N") && dos::is_changer(app.dos, app.DSEL - 1)) {
    const bool inserted = a == "I" ? QVDIN(app) : QVDNX(app);
    return inserted ? After::Redraw : After::Stay;
  }
  if (loop.KEYIN == key::Enter) {
    if (app.DNZF == 0)
      ERTONE(app);
    else
      QVDVZ(app, loop);
    return After::Stay;
  }
  if (a == "Q") {
    app.MODE = 1;
    loop.DLOP = false;
    return After::Leave;
  }
  switch (loop.KEYIN) {
    case key::Down:
      if (app.DNDX < app.DNZF) {
        ++app.DNDX;
        ++loop.DROW;
      }
      break;
    case key::Up:
      if (app.DNDX > 1) {
        --app.DNDX;
        --loop.DROW;
      }
      break;
    case key::Right:
      if (app.DNDX + kRowsPerCol <= app.DNZF) {
        app.DNDX += kRowsPerCol;
        loop.DCOL += kColStep;
      }
      break;
    case key::Left:
      if (app.DNDX - kRowsPerCol > 0) {
        app.DNDX -= kRowsPerCol;
        loop.DCOL -= kColStep;
      }
      break;
    case key::End:
      app.DNDX = app.DNZF;
      loop.DEND = true;
      return After::Redraw;
    case key::Home: app.DNDX = 1; return After::Redraw;
    default: break;
  }
  // The bar left the grid: move it to the next or previous column, or lay
  // the page out again around the new entry.
  if (loop.DCOL < kFirstCol) {
    loop.DCOL = kFirstCol;
    loop.DEND = true;
    return After::Redraw;
  }
  if (loop.DCOL > kLastCol) {
    loop.DCOL = kLastCol;
    loop.DEND = true;
    return After::Redraw;
  }
  if (loop.DROW < kFirstRow) {
    if (loop.DCOL > 15) {
      loop.DROW = kLastRow;
      loop.DCOL -= kColStep;
      return After::Stay;
    }
    return After::Redraw;
  }
  if (loop.DROW > kLastRow) {
    // Only the first two columns pass on to the top of the next one; from
    // the third the page is laid out again to end with the new entry.
    if (loop.DCOL < 31) {
      loop.DROW = kFirstRow;
      loop.DCOL += kColStep;
      return After::Stay;
    }
    loop.DEND = true;
    return After::Redraw;
  }
  return After::Stay;
}

bool refused(App& app, const DiskScreenLoop& loop) {
  const std::string& a = loop.ACTION;
  if (app.DNZF == 0 && (a == "U" || a == "V" || a == "R" || a == "C" || a == "D")) {
    ERRMSG(app, "B");
    return true;
  }
  if ((a == "U" || a == "V") && dos::DISKFIXED(app.dos, app.DSEL)) {
    ERRMSG(app, "C");
    return true;
  }
  return false;
}

}  // namespace

int next_disk_number(App& app) {
  WorkArea& disks = app.db.area("DISKS");
  disks.go_bottom();
  if (disks.eof() || disks.reccount() == 0 || disks.field("DDN0") == free_fill(3)) return 1;
  const std::string number = disks.field("DDN0");
  int value = 0;
  std::size_t i = number.find_first_not_of(' ');
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
    value = value * 10 + (number[i] - '0');
  return value + 1;
}

void QVDFI(App& app) {
  ProcScope proc(app, "QVDFI");
  DiskScreenLoop loop;
  DisketteName diskette;
  draw_layout(app);
  loop.DNXT = next_disk_number(app);
  loop.DEND = false;
  loop.DLOP = true;

  while (loop.DLOP) {
    // The list can have changed under DNDX (a deletion, another drive).
    if (app.DNDX > app.DNZF) app.DNDX = app.DNZF;
    if (app.DNDX < 1 && app.DNZF > 0) app.DNDX = 1;
    draw_page(app, loop);
    diskette.draw(app);
    for (;;) {
      draw_bar(app, loop, app.MBCOL);
      draw_values(app);
      app.DSRC = app.DDRV + app.DPTH + highlighted_name(app);
      loop.KEYIN = app.console.wait_key();
      loop.ACTION = loop.KEYIN >= 65 && loop.KEYIN <= 122
                        ? upper(std::string(1, static_cast<char>(loop.KEYIN)))
                        : " ";
      if (refused(app, loop)) continue;
      draw_bar(app, loop, app.NTCOL);
      const After next = act_on_key(app, loop);
      if (next != After::Stay) break;
    }
  }
  diskette.hide(app);
}

}  // namespace tbx
