#include <array>

#include "browse/browse.h"
#include "core/catalogue.h"
#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "settings/settings.h"

namespace tbx {
namespace {

constexpr int kFirstRow = 5;
constexpr int kLastRow = 14;
constexpr int kPageStep = 9;

struct HotLetter {
  int col;
  const char* letter;
};

constexpr std::array<HotLetter, 9> kHotLetters{{{9, "F"},
                                                {16, "E"},
                                                {23, "L"},
                                                {29, "P"},
                                                {37, "S"},
                                                {45, "C"},
                                                {54, "O"},
                                                {65, "R"},
                                                {75, "Q"}}};

bool is_free_zip(const WorkArea& zips) { return zips.field("ZNAM") == free_fill(8); }

// Moves forward over free records; the end of the table stops it.
void skip_free_zips(WorkArea& zips) {
  while (!zips.eof() && is_free_zip(zips)) zips.skip(1);
}

// The list line of the current zip record, 55 characters.
std::string list_line(const WorkArea& zips) {
  return " " + zips.field("ZNAM") + " " + zips.field("ZDN0") + " " + zips.field("ZTYP") + " " +
         zips.field("ZDES");
}

// Records in the table minus the leading records that are free by `is_free`,
// counted in the order in force; the table is left on the first real record.
// A free record's key is all 0x04 in every order: the index counts them.
template <typename IsFree>
std::uint32_t count_real(WorkArea& area, IsFree is_free) {
  if (area.order() != 0) return area.reccount() - area.skip_leading(free_fill(area.key().size()));
  std::uint32_t stepped = 0;
  area.go_top();
  while (!area.eof() && is_free(area)) {
    area.skip(1);
    ++stepped;
  }
  return area.reccount() - stepped;
}

void draw_screen_texts(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.NTCOL);
  s.clear(22, 0, 24, 79);
  s.say(22, 1, "ZIPS    Find   Edit   Log   Print   Space   Color   cOnfigure   Reindex   Quit");
  s.say(23, 1, "COMMANDS              Hme   PgUp   \x18      \x19   PgDn   End");
  s.say(24, 5, "files");
  s.set_colour(app.ERCOL);
  s.say(0, 7, "Database" + std::string(18, ' '));
  for (const HotLetter& hot : kHotLetters) s.say(22, hot.col, hot.letter);
  s.say(24, 1, "<\xC4\xD9");
}

void draw_counts(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.ERCOL);
  app.db.select("DISKS");
  s.say(6, 73, right_aligned(count_real(app.db.current(), [](const WorkArea& a) {
                               return a.field("DDN0") == free_fill(3);
                             }),
                             3));
  app.db.select("FILES");
  s.say(8, 71, right_aligned(count_real(app.db.current(), [](const WorkArea& a) {
                               return a.field("FNAM").starts_with(free_fill(8));
                             }),
                             5));
  app.db.select("ZIPS");
  s.say(7, 71, right_aligned(count_real(app.db.current(), is_free_zip), 5));
}

// Up to twenty files of the highlighted zip, column by column.
void draw_file_panel(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.NTCOL);
  WorkArea& files = app.db.area("FILES");
  files.seek(app.DZIP + app.DNUM);
  for (int col = 2; col <= 44; col += 14) {
    for (int row = 16; row <= 20; ++row) {
      if (!files.eof() && files.field("FZIP") == app.DZIP && files.field("FDN0") == app.DNUM) {
        s.say(row, col, " " + files.field("FNAM"));
        files.skip(1);
      } else {
        s.say(row, col, std::string(13, ' '));
      }
    }
  }
}

void draw_information(App& app, const ZipListLoop& loop) {
  Screen& s = app.screen;
  s.set_colour(app.ERCOL);
  WorkArea& disks = app.db.area("DISKS");
  const bool known = disks.seek(app.DNUM);
  s.say(18, 67, known ? disks.field("DSIZ") : "*****");
  s.say(19, 67, known ? disks.field("DUSE") : "*****");
  s.say(20, 67, known ? disks.field("DRMN") : "*****");
  const WorkArea& zips = app.db.area("ZIPS");
  s.say(4, 66, loop.DLST);
  s.say(12, 69, zips.field("ZCSZ"));
  s.say(13, 69, zips.field("ZRSZ"));
  s.say(14, 71, zips.field("ZNOF"));
}

// One page from the current record; leaves the table on record RNUM.
void draw_page(App& app, ZipListLoop& loop) {
  WorkArea& zips = app.db.area("ZIPS");
  app.screen.set_colour(app.NTCOL);
  skip_free_zips(zips);
  loop.RNUM = zips.recno();
  if (loop.DEND) {
    zips.skip(-kPageStep);
    skip_free_zips(zips);
    loop.DEND = false;
  }
  loop.DROW = kFirstRow;
  for (int row = kFirstRow; row <= kLastRow; ++row) {
    if (zips.eof()) {
      app.screen.clear(row, 2, row, 57);
    } else {
      app.screen.say(row, 2, list_line(zips));
      if (zips.recno() == loop.RNUM) loop.DROW = row;
      zips.skip(1);
    }
  }
  zips.go_to(loop.RNUM);
}

enum class After { Stay, Redraw, Leave };

After act_on_key(App& app, ZipListLoop& loop) {
  WorkArea& zips = app.db.area("ZIPS");
  switch (loop.KEYIN) {
    case key::Down:
      zips.skip(1);
      if (zips.eof()) {
        zips.skip(-1);
        return After::Stay;
      }
      if (++loop.DROW > kLastRow) {
        loop.DEND = true;
        return After::Redraw;
      }
      return After::Stay;
    case key::Up:
      zips.skip(-1);
      return --loop.DROW < kFirstRow ? After::Redraw : After::Stay;
    case key::PgDn:
      zips.skip(kPageStep);
      if (zips.eof()) {
        zips.skip(-1);
        loop.DEND = true;
      }
      return After::Redraw;
    case key::PgUp:
      zips.skip(-kPageStep);
      return After::Redraw;
    case key::End:
      zips.go_bottom();
      loop.DEND = true;
      return After::Redraw;
    case key::Home:
      zips.go_top();
      return After::Redraw;
    default:
      break;
  }
  if (loop.ACTION == "F") {
    QV_FIND(app, loop);
    return After::Redraw;
  }
  if (loop.ACTION == "W") {
    QV_WHERE(app, loop);
    return loop.ACTION == "N" ? After::Stay : After::Redraw;
  }
  if (loop.ACTION == "E") {
    QV_EDIT(app, loop);
    return loop.DEND ? After::Redraw : After::Stay;
  }
  if (loop.ACTION == "L") {
    QVLOG(app, loop.ACTION);
    if (loop.ACTION == "N") return After::Stay;
    loop.DLOP = false;
    app.MODE = 2;
    return After::Leave;
  }
  if (loop.ACTION == "P") {
    QVZRS(app);
    return After::Stay;
  }
  if (loop.ACTION == "S") {
    QVSPA(app);
    return After::Stay;
  }
  if (loop.ACTION == "R") {
    QVZRE(app, loop);
    return After::Redraw;
  }
  if (loop.ACTION == "C") {
    loop.DLOP = false;
    app.MODE = 3;
    return After::Leave;
  }
  if (loop.ACTION == "O") {
    QVCFG(app);
    if (!app.XFIL) {
      app.screen.set_colour(app.NTCOL);
      app.screen.clear(16, 1, 20, 57);
    }
    return After::Stay;
  }
  if (loop.ACTION == "Q") {
    loop.DLOP = false;
    app.MODE = 4;
    return After::Leave;
  }
  if (loop.KEYIN == key::Enter) {
    loop.RNUM = zips.recno();
    QVFIA(app, loop);
    app.db.area("ZIPS").go_to(loop.RNUM);
  }
  return After::Stay;
}

}  // namespace

void QVZFI(App& app) {
  ProcScope proc(app, "QVZFI");
  ZipListLoop loop;
  QV_MSCR(app);
  draw_screen_texts(app);
  draw_counts(app);
  WorkArea& zips = app.db.area("ZIPS");
  zips.set_order(1);
  loop.DLST = "Filename    ";
  loop.DEND = false;
  loop.DLOP = true;

  while (loop.DLOP) {
    draw_page(app, loop);
    for (;;) {
      skip_free_zips(zips);
      app.DZIP = zips.field("ZNAM");
      app.DNUM = zips.field("ZDN0");
      app.screen.set_colour(app.MBCOL);
      app.screen.say(loop.DROW, 2, list_line(zips));
      if (app.XFIL) draw_file_panel(app);
      draw_information(app, loop);

      loop.KEYIN = app.console.wait_key();
      loop.ACTION = loop.KEYIN >= 65 && loop.KEYIN <= 122
                        ? upper(std::string(1, static_cast<char>(loop.KEYIN)))
                        : " ";
      if (zips.reccount() == 0 && loop.ACTION != "L" && loop.ACTION != "C" &&
          loop.ACTION != "O" && loop.ACTION != "Q") {
        ERRMSG(app, "A");
        continue;
      }
      app.screen.set_colour(app.NTCOL);
      app.screen.say(loop.DROW, 2, list_line(zips));
      if (act_on_key(app, loop) != After::Stay) break;
    }
  }
}

}  // namespace tbx
