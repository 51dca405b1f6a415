#include <string>

#include "core/catalogue.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "dos/shadow.h"

namespace tbx {
namespace {

constexpr int kTop = 3, kLeft = 22, kBottom = 21, kRight = 55;
constexpr int kFirstRow = 8;
constexpr int kLastRow = 17;
constexpr int kLineCol = 26;
constexpr int kPageStep = 9;
// The mark shown in front of a disk whose record is marked for removal.
constexpr char kRemovalMark = 0x04;

// Working values of the view; they live only while it is open.
struct SpaceLoop {
  bool FLOP = true;
  bool FEND = false;
  std::uint32_t FREC = 0;
  int FROW = kFirstRow;
  int TROW = kFirstRow;
  int KEYIN = 0;
  std::string ACTION = " ";
  SavedScreen SCRN1;
};

bool is_free_disk(const WorkArea& disks) { return disks.field("DDN0") == free_fill(3); }

// Free records sort first, so skipping forward from anywhere never passes a
// real disk; at the end of the table it stops.
void skip_free_disks(WorkArea& disks) {
  while (!disks.eof() && is_free_disk(disks)) disks.skip(1);
}

// 26 characters under the heading "Disk  Size   Used   Remain"; blank at the
// end of the table.
std::string disk_line(const WorkArea& disks) {
  return std::string(1, disks.deleted() ? kRemovalMark : ' ') + disks.field("DDN0") + "  " +
         disks.field("DSIZ") + "  " + disks.field("DUSE") + "  " + disks.field("DRMN") + " ";
}

void draw_box(App& app) {
  Screen& s = app.screen;
  list_dialog_frame(app, kLeft, kRight);
  s.set_colour(app.NTCOL);
  s.say(4, 32, "\xF0 DISK SPACE \xF0");
  s.say(19, 38, "cancel");
  s.say(20, 25, "Hme  PgUp  \x18    \x19  PgDn  End");
  s.set_colour(app.TSCOL);
  s.say(6, 26, "Disk  Size   Used   Remain");
  s.set_colour(app.ERCOL);
  s.say(19, 34, "ESC");
}

// One page from the current record (or ending with it when FEND is set);
// leaves the table on record FREC with FROW its row.
void draw_page(App& app, SpaceLoop& loop, WorkArea& disks) {
  Screen& s = app.screen;
  s.set_colour(app.NTCOL);
  skip_free_disks(disks);
  loop.FREC = disks.recno();
  if (loop.FEND) {
    disks.skip(-kPageStep);
    skip_free_disks(disks);
    loop.FEND = false;
  }
  loop.FROW = kFirstRow;
  for (loop.TROW = kFirstRow; loop.TROW <= kLastRow; ++loop.TROW) {
    if (disks.eof()) {
      s.say(loop.TROW, 24, std::string(30, ' '));
    } else {
      s.say(loop.TROW, kLineCol, disk_line(disks));
      if (disks.recno() == loop.FREC) loop.FROW = loop.TROW;
      disks.skip(1);
    }
  }
  disks.go_to(loop.FREC);
}

enum class After { Stay, NewPage };

After act_on_key(SpaceLoop& loop, WorkArea& disks) {
  switch (loop.KEYIN) {
    case key::Esc:
      loop.FLOP = false;
      return After::NewPage;
    case key::Down:
      disks.skip(1);
      if (disks.eof()) {
        disks.skip(-1);
        return After::Stay;
      }
      if (++loop.FROW > kLastRow) {
        loop.FEND = true;
        return After::NewPage;
      }
      return After::Stay;
    case key::Up:
      if (disks.bof()) return After::Stay;
      disks.skip(-1);
      return --loop.FROW < kFirstRow ? After::NewPage : After::Stay;
    case key::PgDn:
      disks.skip(kPageStep);
      if (disks.eof()) {
        disks.go_bottom();
        loop.FEND = true;
      }
      return After::NewPage;
    case key::PgUp:
      if (disks.bof()) return After::Stay;
      disks.skip(-kPageStep);
      return After::NewPage;
    case key::End:
      disks.go_bottom();
      loop.FEND = true;
      return After::NewPage;
    case key::Home:
      disks.go_top();
      return After::NewPage;
    default:
      return After::Stay;
  }
}

}  // namespace

void list_dialog_frame(App& app, int left, int right) {
  Screen& s = app.screen;
  s.set_colour(app.BDCOL);
  s.box(kTop, left, kBottom, right, app.DBOX);
  s.hline(5, left + 1, right - 1);
  s.hline(7, left + 1, right - 1);
  s.hline_double(18, left + 1, right - 1);
  dos::SHADOW(s, kTop, left, kBottom, right);
}

void QVSPA(App& app) {
  ProcScope proc(app, "QVSPA");
  SpaceLoop loop;
  loop.SCRN1 = app.screen.save();
  draw_box(app);
  app.db.select("DISKS");
  WorkArea& disks = app.db.current();
  disks.go_top();
  loop.FEND = false;
  loop.FLOP = true;

  while (loop.FLOP) {
    draw_page(app, loop, disks);
    for (;;) {
      skip_free_disks(disks);
      app.screen.set_colour(app.MBCOL);
      app.screen.say(loop.FROW, kLineCol, disk_line(disks));
      loop.KEYIN = app.console.wait_key();
      loop.ACTION = loop.KEYIN >= 65 && loop.KEYIN <= 122
                        ? upper(std::string(1, static_cast<char>(loop.KEYIN)))
                        : " ";
      app.screen.set_colour(app.NTCOL);
      app.screen.say(loop.FROW, kLineCol, disk_line(disks));
      if (act_on_key(loop, disks) == After::NewPage) break;
    }
  }
  app.db.select("ZIPS");
  app.screen.restore(loop.SCRN1);
}

}  // namespace tbx
