// The box of a changer drive: the light-bar list from which a diskette is
// inserted (when the drive is logged, and with I on the disk screen), and N,
// the next diskette of the box.
//
// The list is a dialog like the disk space view: a DBOX frame with a shadow,
// ten lines at a time, the whole screen saved on entry and restored on exit.
// A diskette's line shows the disk number its label "ZIP-nnn" gives when that
// disk is in DISKS, read when the line is first shown, so a box of hundreds
// opens at once. Host names are shown as the drive layer makes them safe
// (CP437, no control bytes), cut to the width of the line.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"

namespace tbx {
namespace {

constexpr int kLeft = 16, kRight = 63;  // the box spans rows 3 to 21
constexpr int kFirstRow = 8;
constexpr int kPageLines = 10;
constexpr int kLineCol = 19;
constexpr std::size_t kLineWidth = 43;
constexpr std::size_t kNameWidth = 36;
// The mark in front of the diskette that is in the drive (►).
constexpr char kInsertedMark = 0x10;

// Working values of the list; they live only while it is open.
struct BoxLoop {
  int drive = 0;                                   // zero-based
  std::vector<dos::Diskette> box;                  // in name order
  std::vector<std::optional<std::string>> number;  // disk number texts, once read
  std::optional<std::string> inserted;             // key of the diskette in the drive
  int top = 0;                                     // first diskette of the page
  int current = 0;                                 // the highlighted one
  int KEYIN = 0;
};

int count(const BoxLoop& loop) { return static_cast<int>(loop.box.size()); }

// "  7" when the label of the diskette names a catalogued disk, else blanks.
const std::string& disk_number(App& app, BoxLoop& loop, int i) {
  auto& known = loop.number[static_cast<std::size_t>(i)];
  if (!known) {
    known = "   ";
    const std::string label =
        dos::diskette_label(app.dos, loop.drive, loop.box[static_cast<std::size_t>(i)]);
    if (const auto n = label_number(label); n && *n >= 1) {
      const std::string text = right_aligned(*n, 3);
      if (app.db.area("DISKS").seek(text)) known = text;
    }
  }
  return *known;
}

// 43 characters: the mark, the disk number, two blanks, the name cut to fit.
std::string line_text(App& app, BoxLoop& loop, int i) {
  if (i < 0 || i >= count(loop)) return std::string(kLineWidth, ' ');
  const dos::Diskette& d = loop.box[static_cast<std::size_t>(i)];
  const bool in_drive = loop.inserted && *loop.inserted == d.key;
  return std::string(1, in_drive ? kInsertedMark : ' ') + disk_number(app, loop, i) + "  " +
         padded(d.shown, kNameWidth) + " ";
}

void draw_box(App& app, const BoxLoop& loop) {
  Screen& s = app.screen;
  list_dialog_frame(app, kLeft, kRight);
  s.set_colour(app.NTCOL);
  s.say(
      4, 27,
      "\xF0 INSERT DISKETTE IN " + std::string(1, static_cast<char>('A' + loop.drive)) + ": \xF0");
  s.say(19, 28, "insert");
  s.say(19, 49, "cancel");
  s.say(20, 26, "Hme  PgUp  \x18    \x19  PgDn  End");
  s.set_colour(app.TSCOL);
  s.say(6, kLineCol, "Disk  Diskette");
  s.set_colour(app.ERCOL);
  s.say(19, 24, "<\xC4\xD9");
  s.say(19, 45, "ESC");
}

void draw_page(App& app, BoxLoop& loop) {
  app.screen.set_colour(app.NTCOL);
  for (int row = 0; row < kPageLines; ++row)
    app.screen.say(kFirstRow + row, kLineCol, line_text(app, loop, loop.top + row));
}

// Moves the bar by `step` lines (a page for PgUp and PgDn), keeping it on a
// diskette and its page on the screen.
void move(BoxLoop& loop, int step) {
  if (count(loop) == 0) return;
  loop.current = std::clamp(loop.current + step, 0, count(loop) - 1);
  if (loop.current < loop.top) loop.top = loop.current;
  if (loop.current >= loop.top + kPageLines) loop.top = loop.current - kPageLines + 1;
}

void read_box(App& app, BoxLoop& loop) {
  loop.box = dos::changer_box(app.dos, loop.drive);
  loop.number.assign(loop.box.size(), std::nullopt);
  const auto in_drive = dos::inserted_diskette(app.dos, loop.drive);
  loop.inserted = in_drive ? std::optional<std::string>(in_drive->key) : std::nullopt;
  loop.current = 0;
  for (int i = 0; i < count(loop); ++i)
    if (loop.inserted && loop.box[static_cast<std::size_t>(i)].key == *loop.inserted)
      loop.current = i;
  loop.top = std::max(0, std::min(loop.current, count(loop) - kPageLines));
}

// The diskette now in the log drive, read as the log directory.
void read_inserted(App& app) {
  DSK_RDY(app, app.DSEL);  // "J" or "K" when it cannot be read; it is shown empty then
  app.DPTH = "\\";
  DSK_DAT(app);
}

}  // namespace

bool QVCHG(App& app, int drive) {
  ProcScope proc(app, "QVCHG");
  const SavedScreen SCRN1 = app.screen.save();
  BoxLoop loop;
  loop.drive = drive - 1;
  read_box(app, loop);
  draw_box(app, loop);
  bool inserted = false;
  for (bool open = true; open;) {
    draw_page(app, loop);
    app.screen.set_colour(app.MBCOL);
    app.screen.say(kFirstRow + loop.current - loop.top, kLineCol,
                   line_text(app, loop, count(loop) == 0 ? -1 : loop.current));
    loop.KEYIN = app.console.wait_key();
    switch (loop.KEYIN) {
      case key::Esc: open = false; break;
      case key::Down: move(loop, 1); break;
      case key::Up: move(loop, -1); break;
      case key::PgDn: move(loop, kPageLines); break;
      case key::PgUp: move(loop, -kPageLines); break;
      case key::End: move(loop, count(loop)); break;
      case key::Home: move(loop, -count(loop)); break;
      case key::Enter:
        if (count(loop) > 0 &&
            dos::insert_diskette(app.dos, loop.drive,
                                 loop.box[static_cast<std::size_t>(loop.current)])) {
          inserted = true;
          open = false;
        } else {
          // No diskette there (any more): the box as it is now.
          ERTONE(app);
          read_box(app, loop);
        }
        break;
      default: break;
    }
  }
  app.screen.restore(SCRN1);
  return inserted;
}

bool QVDIN(App& app) {
  ProcScope proc(app, "QVDIN");
  if (!QVCHG(app, app.DSEL)) return false;
  read_inserted(app);
  return true;
}

bool QVDNX(App& app) {
  ProcScope proc(app, "QVDNX");
  const auto next = dos::next_diskette(app.dos, app.DSEL - 1);
  if (!next || !dos::insert_diskette(app.dos, app.DSEL - 1, *next)) {
    ERRMSG(app, "S");
    return false;
  }
  read_inserted(app);
  return true;
}

}  // namespace tbx
