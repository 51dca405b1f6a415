// The entries of the highlighted zip file, read from the diskette into TEMP
// and shown in the empty lower panel of the disk screen. The view moves the
// record pointer of TEMP and nothing else; the catalogue is not touched.
#include <cstdint>
#include <string>

#include "catalog/catalog.h"
#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"

namespace tbx {
namespace {

// The entry grid: 4 columns of 5 rows, filled column by column.
constexpr int kFirstRow = 16;
constexpr int kLastRow = 20;
constexpr int kFirstCol = 3;
constexpr int kLastCol = 45;
constexpr int kColStep = 14;
constexpr long kRowsPerCol = 5;
constexpr long kPageEntries = 20;
constexpr std::size_t kCellWidth = 13;

// Screen-loop variables of the view.
struct ZipView {
  std::uint32_t FREC = 0;  // the current entry, kept across a redraw
  int FROW = kFirstRow;
  int FCOL = kFirstCol;
  bool FEND = false;  // the next redraw ends its page with the current entry
  bool FLOP = true;   // cleared by Esc
  int KEYIN = 0;
};

std::string highlighted_name(const App& app) {
  if (app.DNDX < 1 || app.DNDX > static_cast<int>(app.DDIR.size())) return {};
  return app.DDIR[static_cast<std::size_t>(app.DNDX - 1)];
}

// Lays the page out from the current entry, or ending with it when FEND is
// set (as far as entries precede it), and finds the current entry's cell.
void draw_page(App& app, WorkArea& temp, ZipView& v) {
  Screen& s = app.screen;
  s.set_colour(app.NTCOL);
  v.FREC = temp.recno();
  if (v.FEND) {
    temp.skip(-(kPageEntries - 1));  // stops at the first entry
    v.FEND = false;
  }
  v.FROW = kFirstRow;
  v.FCOL = kFirstCol;
  for (int TCOL = kFirstCol; TCOL <= kLastCol; TCOL += kColStep) {
    for (int TROW = kFirstRow; TROW <= kLastRow; ++TROW) {
      if (temp.eof()) {
        s.say(TROW, TCOL, std::string(kCellWidth, ' '));
        continue;
      }
      s.say(TROW, TCOL, temp.field("FNAM"));
      if (temp.recno() == v.FREC) {
        v.FROW = TROW;
        v.FCOL = TCOL;
      }
      temp.skip(1);
    }
  }
  temp.go_to(v.FREC);
}

enum class After { Stay, Redraw, Leave };

After act_on_key(WorkArea& temp, ZipView& v) {
  const std::uint32_t here = temp.recno();
  switch (v.KEYIN) {
    case key::Down:
      temp.skip(1);
      if (temp.eof()) {
        temp.skip(-1);  // the last entry: nothing moves
      } else {
        ++v.FROW;
      }
      break;
    case key::Up:
      temp.skip(-1);
      if (!temp.bof()) --v.FROW;
      break;
    case key::Right:
      temp.skip(kRowsPerCol);
      if (temp.eof()) {
        temp.go_to(here);
      } else {
        v.FCOL += kColStep;
      }
      break;
    case key::Left:
      temp.skip(-kRowsPerCol);
      if (temp.bof()) {
        temp.go_to(here);
      } else {
        v.FCOL -= kColStep;
      }
      break;
    case key::End:
      temp.go_bottom();
      v.FEND = true;
      return After::Redraw;
    case key::Home:
      temp.go_top();
      return After::Redraw;
    case key::Esc:
      v.FLOP = false;
      return After::Leave;
    default:
      break;
  }
  // The highlight left the grid: on to the next or previous column, or the
  // page laid out again around the new entry. As on the disk screen, Down
  // from the third column lays the page out instead of moving on.
  if (v.FCOL < kFirstCol) {
    v.FCOL = kFirstCol;
    v.FEND = true;
    return After::Redraw;
  }
  if (v.FCOL > kLastCol) {
    v.FCOL = kLastCol;
    v.FEND = true;
    return After::Redraw;
  }
  if (v.FROW < kFirstRow) {
    if (v.FCOL > 15) {
      v.FROW = kLastRow;
      v.FCOL -= kColStep;
      return After::Stay;
    }
    return After::Redraw;
  }
  if (v.FROW > kLastRow) {
    if (v.FCOL < 31) {
      v.FROW = kFirstRow;
      v.FCOL += kColStep;
      return After::Stay;
    }
    v.FEND = true;
    return After::Redraw;
  }
  return After::Stay;
}

}  // namespace

void QVDVZ(App& app, DiskScreenLoop& loop) {
  ProcScope proc(app, "QVDVZ");
  Screen& s = app.screen;
  const SavedScreen SCRN1 = s.save();
  s.set_colour(app.ERCOL);
  s.say(loop.DROW, loop.DCOL - 1, ">" + highlighted_name(app));
  // A fixed disk is always there; a diskette may have been taken out.
  if (!dos::DISKFIXED(app.dos, app.DSEL) && !DSK_RDY(app, app.DSEL)) {
    s.restore(SCRN1);
    return;
  }
  s.clear(22, 0, 24, 79);
  ZIPSTA(app, "READ");
  QVDRZ(app);
  if (app.DERR > 0) {
    ERRMSG(app, read_error_code(app.DERR));
    s.restore(SCRN1);
    return;
  }

  s.set_colour(app.ERCOL);
  s.clear(22, 0, 24, 79);
  s.say(12, 69, app.DCSZ);
  s.say(13, 69, app.DRSZ);
  s.say(14, 71, app.DNOF);
  s.say(24, 69, "ESC");
  s.set_colour(app.NTCOL);
  s.say(22, 1, "READ");
  s.say(23, 27, "Hme   \x18   <\xC4  \xC4>   \x19   End");
  s.say(24, 73, "cancel");

  app.db.select("TEMP");
  WorkArea& temp = app.db.current();
  temp.go_top();
  ZipView v;
  while (v.FLOP) {
    draw_page(app, temp, v);
    for (;;) {
      s.set_colour(app.MBCOL);
      s.say(v.FROW, v.FCOL, temp.field("FNAM"));
      s.set_colour(app.ERCOL);
      s.say(17, 69, temp.field("FCSZ"));
      s.say(18, 69, temp.field("FRSZ"));
      s.say(19, 69, temp.field("FDAT"));
      s.say(20, 69, temp.field("FTIM"));
      v.KEYIN = app.console.wait_key();
      s.set_colour(app.NTCOL);
      s.say(v.FROW, v.FCOL, temp.field("FNAM"));
      if (act_on_key(temp, v) != After::Stay) break;
    }
  }
  s.restore(SCRN1);
}

}  // namespace tbx
