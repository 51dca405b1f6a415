#include <string>

#include "browse/browse.h"

namespace tbx {
namespace {

// The FILES order whose key is FZIP+FDN0: the members of one archive are one
// run of consecutive entries in it.
constexpr int kMembersOrder = 1;

constexpr int kFirstCol = 2;
constexpr int kLastCol = 44;
constexpr int kColStep = 14;
constexpr int kBottomRow = 20;

// The slots of a view: columns 2, 16, 30 and 44, rows `top` to 20, filled
// column by column.
struct Grid {
  int top;        // first slot row
  long col_move;  // members between two slots side by side
  long back_step; // members from the first slot to the last
};

constexpr Grid kPanel{16, 5, 19};
constexpr Grid kFullScreen{2, 19, 75};

// Frame pieces of the information panel.
constexpr char kTeeRight = '\xC3';  // ├
constexpr char kTeeLeft = '\xB4';   // ┤
constexpr char kCross = '\xC5';     // ┼
constexpr char kVertical = '\xB3';  // │
// "┬─┐│┘─┴│" with a blank fill: the panel hangs from the top line of the frame.
constexpr const char* kPanelFrame = "\xC2\xC4\xBF\xB3\xD9\xC4\xC1\xB3 ";

std::string one(char c) { return std::string(1, c); }

// The end of the table reads as blank fields, which must not pass for a
// member of an archive with a blank name.
bool belongs(const App& app, const WorkArea& files) {
  return !files.eof() && files.field("FZIP") == app.DZIP && files.field("FDN0") == app.DNUM;
}

bool seek_first_member(const App& app, WorkArea& files) {
  return files.seek(app.DZIP + app.DNUM);
}

void draw_panel(App& app, const ZipListLoop& loop) {
  Screen& s = app.screen;
  s.set_colour(app.BDCOL);
  s.box(1, 58, 21, 79, kPanelFrame);
  s.say(4, 58, one(kTeeLeft));
  for (int row : {3, 5, 10, 15}) {
    s.hline(row, 59, 78);
    s.say(row, 58, one(row == 15 ? kCross : kTeeRight));
    s.say(row, 79, one(kTeeLeft));
  }

  struct Label {
    int row, col;
    const char* text;
  };
  static constexpr Label kLabels[] = {
      {2, 59, "Database Information"}, {4, 60, "Order"},     {6, 59, ".Zipfile Information"},
      {7, 60, "Zip Size"},             {8, 60, "Reg Size"},  {9, 60, "No.Files"},
      {11, 59, "Disk Information"},    {12, 60, "Size"},     {13, 60, "Used"},
      {14, 60, "Remain"},              {16, 59, "File Information"},
      {17, 60, "Zip Size"},            {18, 60, "Reg Size"}, {19, 60, "Mod Date"},
      {20, 60, "Mod Time"},
  };
  s.set_colour(app.TSCOL);
  for (const Label& label : kLabels) s.say(label.row, label.col, label.text);

  s.set_colour(app.NTCOL);
  s.clear(22, 0, 24, 79);
  s.say(22, 1, "FILES");
  s.say(23, 27, "Hme   \x18   <\xC4  \xC4>   \x19   End");
  s.say(24, 5, "more");
  s.say(24, 73, "cancel");

  s.set_colour(app.ERCOL);
  s.say(24, 1, "<\xC4\xD9");
  s.say(24, 69, "ESC");
  s.say(4, 66, loop.DLST);
  app.db.select("ZIPS");
  const WorkArea& zips = app.db.current();
  // The ">" in place of the line's leading blank marks the archive browsed.
  s.say(loop.DROW, 2,
        ">" + zips.field("ZNAM") + " " + zips.field("ZDN0") + " " + zips.field("ZTYP") + " " +
            zips.field("ZDES"));
  s.say(7, 69, zips.field("ZCSZ"));
  s.say(8, 69, zips.field("ZRSZ"));
  s.say(9, 71, zips.field("ZNOF"));

  app.db.select("DISKS");
  WorkArea& disks = app.db.current();
  disks.go_top();
  const bool known = disks.seek(app.DNUM);
  s.set_colour(app.ERCOL);
  s.say(12, 67, known ? disks.field("DSIZ") : "0    ");
  s.say(13, 67, known ? disks.field("DUSE") : "0    ");
  s.say(14, 67, known ? disks.field("DRMN") : "0    ");
  app.db.select("FILES");
}

// Fills the grid from the cursor member, or so that it ends with the cursor
// member when FEND is set; leaves FILES on the cursor member and FROW/FCOL on
// its slot.
void redraw(App& app, FileListLoop& files, WorkArea& members, const Grid& grid) {
  Screen& s = app.screen;
  s.set_colour(app.NTCOL);
  files.FREC = members.recno();
  if (files.FEND) {
    members.skip(-grid.back_step);
    // Fewer members than slots before the cursor: the grid starts at the first.
    if (!belongs(app, members)) seek_first_member(app, members);
    files.FEND = false;
  }
  files.FROW = grid.top;
  files.FCOL = kFirstCol;
  for (files.TCOL = kFirstCol; files.TCOL <= kLastCol; files.TCOL += kColStep) {
    for (files.TROW = grid.top; files.TROW <= kBottomRow; ++files.TROW) {
      if (belongs(app, members)) {
        s.say(files.TROW, files.TCOL, " " + members.field("FNAM"));
        if (members.recno() == files.FREC) {
          files.FROW = files.TROW;
          files.FCOL = files.TCOL;
        }
        members.skip(1);
      } else {
        // Once past the last member every later slot is blank; the pointer
        // stays put.
        s.say(files.TROW, files.TCOL, std::string(14, ' '));
      }
    }
  }
  members.go_to(files.FREC);
}

enum class After { Stay, Moved, Redraw };

// Down, Up, Right and Left. A step that would leave the archive's run of
// entries is taken back, so the cursor never rests on another archive's
// member or on the end of the table.
After move_cursor(App& app, FileListLoop& files, WorkArea& members, const Grid& grid) {
  switch (files.KEYIN) {
    case key::Down:
      members.skip(1);
      if (!belongs(app, members)) {
        members.skip(-1);
        return After::Stay;
      }
      ++files.FROW;
      return After::Moved;
    case key::Up: {
      if (members.bof()) return After::Stay;
      const std::uint32_t here = members.recno();
      members.skip(-1);
      // Before the first entry of the index the pointer stays on it.
      if (members.bof()) {
        members.go_to(here);
        return After::Stay;
      }
      if (!belongs(app, members)) {
        members.skip(1);
        return After::Stay;
      }
      --files.FROW;
      return After::Moved;
    }
    case key::Right:
      files.FREC = members.recno();
      members.skip(grid.col_move);
      if (members.eof() || !belongs(app, members)) {
        members.go_to(files.FREC);
        return After::Stay;
      }
      files.FCOL += kColStep;
      return After::Moved;
    case key::Left:
      files.FREC = members.recno();
      members.skip(-grid.col_move);
      if (members.bof() || !belongs(app, members)) {
        members.go_to(files.FREC);
        return After::Stay;
      }
      files.FCOL -= kColStep;
      return After::Moved;
    default:
      return After::Stay;
  }
}

// A cursor that left the grid either wraps to the neighbouring grid column or
// scrolls the grid; the first rule that applies decides.
After place_cursor(FileListLoop& files, const Grid& grid) {
  if (files.FCOL < kFirstCol) {
    files.FCOL = kFirstCol;
    files.FEND = true;
    return After::Redraw;
  }
  if (files.FCOL > kLastCol) {
    files.FCOL = kLastCol;
    files.FEND = true;
    return After::Redraw;
  }
  if (files.FROW < grid.top) {
    if (files.FCOL > 15) {
      files.FROW = kBottomRow;
      files.FCOL -= kColStep;
      return After::Stay;
    }
    return After::Redraw;  // the grid then starts at the cursor member
  }
  if (files.FROW > kBottomRow) {
    if (files.FCOL < 31) {
      files.FROW = grid.top;
      files.FCOL += kColStep;
      return After::Stay;
    }
    files.FEND = true;
    return After::Redraw;
  }
  return After::Stay;
}

void to_last_member(const App& app, WorkArea& members) {
  while (belongs(app, members)) members.skip(1);
  members.skip(-1);
}

// The browse loop of either view, until FLOP is false.
void browse(App& app, ZipListLoop& loop, FileListLoop& files, const Grid& grid, bool full_screen) {
  Screen& s = app.screen;
  WorkArea& members = app.db.current();
  while (files.FLOP) {
    redraw(app, files, members, grid);
    for (;;) {
      s.set_colour(app.MBCOL);
      s.say(files.FROW, files.FCOL, " " + members.field("FNAM"));
      s.set_colour(app.ERCOL);
      s.say(17, 69, members.field("FCSZ"));
      s.say(18, 69, members.field("FRSZ"));
      s.say(19, 69, members.field("FDAT"));
      s.say(20, 69, members.field("FTIM"));

      files.KEYIN = app.console.wait_key();
      s.set_colour(app.NTCOL);
      s.say(files.FROW, files.FCOL, " " + members.field("FNAM"));

      After after = After::Stay;
      switch (files.KEYIN) {
        case key::Down:
        case key::Up:
        case key::Right:
        case key::Left:
          after = move_cursor(app, files, members, grid);
          break;
        case key::End:
          to_last_member(app, members);
          if (full_screen) {
            files.FEND = true;
            after = After::Redraw;
          } else {
            // Past the last grid column: placing the cursor turns this into a
            // redraw that ends with the last member.
            files.FCOL = kLastCol + 2;
            after = After::Moved;
          }
          break;
        case key::Home:
          seek_first_member(app, members);
          after = After::Redraw;
          break;
        case key::Esc:
          files.FLOP = false;
          after = After::Redraw;
          break;
        case key::Enter:
          if (!full_screen) QVFIB(app, loop, files);
          files.FLOP = false;
          after = After::Redraw;
          break;
        default:
          break;
      }
      if (after == After::Moved) after = place_cursor(files, grid);
      if (after == After::Redraw) break;
    }
  }
}

}  // namespace

void QVFIA(App& app, ZipListLoop& loop) {
  ProcScope proc(app, "QVFIA");
  FileListLoop files;
  files.SCRN1 = app.screen.save();
  app.db.select("FILES");
  WorkArea& members = app.db.current();
  members.set_order(kMembersOrder);
  members.go_top();
  if (!seek_first_member(app, members)) {
    app.db.select("ZIPS");
    app.screen.restore(files.SCRN1);
    return;
  }
  draw_panel(app, loop);
  files.FEND = false;
  files.FLOP = true;
  browse(app, loop, files, kPanel, false);
  app.db.select("ZIPS");
  app.screen.restore(files.SCRN1);
}

void QVFIB(App& app, ZipListLoop& loop, FileListLoop& files) {
  ProcScope proc(app, "QVFIB");
  Screen& s = app.screen;
  s.set_colour(app.BDCOL);
  s.clear(2, 1, 20, 57);
  s.say(4, 0, one(kVertical));
  s.say(4, 58, one(kVertical));
  s.say(15, 0, one(kVertical));
  s.say(15, 58, one(kTeeRight));
  s.set_colour(app.NTCOL);
  s.say(24, 5, "zips");
  files.FEND = false;
  files.FLOP = true;
  WorkArea& members = app.db.current();
  members.go_top();
  // Only the panel view calls this, on a member it found; without one there
  // is nothing to browse.
  if (seek_first_member(app, members)) browse(app, loop, files, kFullScreen, true);
  files.FLOP = false;
}

}  // namespace tbx
