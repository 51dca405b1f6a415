#include <string>

#include "catalog/catalog.h"
#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "platform/errors.h"

namespace tbx {
namespace {

constexpr std::size_t kNameWidth = 8;
constexpr const char* kEnterKey = "<\xC4\xD9";  // <─┘
constexpr int kDiskFull = 39;
constexpr int kFileNotFound = 2;

// The highlighted file's name, "" when the list has none at DNDX.
std::string current_name(const App& app) {
  if (app.DNDX < 1 || app.DNDX > app.DNZF || app.DNDX > static_cast<int>(app.DDIR.size()))
    return {};
  return app.DDIR[static_cast<std::size_t>(app.DNDX - 1)];
}

std::uint64_t current_size(const App& app) {
  if (app.DNDX < 1 || app.DNDX > static_cast<int>(app.DDSZ.size())) return 0;
  return app.DDSZ[static_cast<std::size_t>(app.DNDX - 1)];
}

// Marks the file being worked on in the list: ">" and its name in ERCOL.
void mark_file(App& app, const DiskScreenLoop& loop) {
  app.screen.set_colour(app.ERCOL);
  app.screen.say(loop.DROW, loop.DCOL - 1, ">" + current_name(app));
}

// A new base name as typed: one to eight DOS name bytes. The field can hold
// a "/", "\", "*", "." or bytes that are no name at all; such a name must
// never reach the rename, where a separator would move the file elsewhere.
bool plain_base_name(std::string_view name) {
  if (name.empty() || name.size() > kNameWidth) return false;
  for (char c : name)
    if (!dos_name_byte(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string drive_letter(int drive) { return std::string(1, static_cast<char>('A' + drive - 1)); }

void rename_to(App& app, const std::string& TSEL) {
  if (!dos::DISKFIXED(app.dos, app.DSEL) && !DSK_RDW(app, app.DSEL)) return;
  if (!FIL_XST(app, app.DSRC)) return;
  app.DDES = app.DDRV + app.DPTH + TSEL + ".ZIP";
  if (!plain_base_name(TSEL) || dos::FRENAME(app.dos, app.DSRC, app.DDES) != 0) {
    ERRMSG(app, "R");
    return;
  }
  app.DSRC = app.DDRV + app.DPTH + "*.zip";
  read_zip_directory(app);
}

// A copy that failed left the target as it was (the copy is written aside
// and put in place only when complete); the failure is the platform's.
[[noreturn]] void copy_failed(const App& app, int code) {
  if (code == kDiskFull)
    throw PlatformError(ErrorKind::Misc, "write error", "COPY FILE _1 TO _2", {app.DSRC, app.DDES},
                        code);
  throw PlatformError(ErrorKind::Open, "open error", "COPY FILE _1 TO _2",
                      {code == kFileNotFound ? app.DSRC : app.DDES}, code);
}

// The copy once its target is chosen: the checks of the source and the
// target, then the copy itself.
void copy_to(App& app, int TSEL, const std::string& TPTH) {
  Screen& s = app.screen;
  if (!dos::DISKFIXED(app.dos, app.DSEL) && !DSK_RDY(app, app.DSEL)) return;
  if (!FIL_XST(app, app.DSRC)) return;
  s.set_colour(app.NTCOL);
  s.clear(22, 0, 24, 79);
  app.DDES = drive_letter(TSEL) + ":" + TPTH + current_name(app);
  if (app.DDES == app.DSRC) {
    ERRMSG(app, "D");
    return;
  }
  if (current_size(app) > drive_space(app, TSEL).free) {
    ERRMSG(app, "E");
    return;
  }
  s.say(22, 1, "Copying:");
  s.say(23, 6, "to:");
  ATTONE(app);
  s.say(22, 10, app.DSRC);
  s.say(23, 10, app.DDES);
  if (const int code = dos::copy_file(app.dos, app.DSRC, app.DDES)) copy_failed(app, code);
}

}  // namespace

void QVDRE(App& app, DiskScreenLoop& loop) {
  ProcScope proc(app, "QVDRE");
  Screen& s = app.screen;
  const SavedScreen SCRN1 = s.save();
  ATTONE(app);
  mark_file(app, loop);
  s.clear(22, 0, 24, 79);
  s.say(22, 14, current_name(app));
  s.say(23, 22, ".ZIP");
  s.say(24, 46, kEnterKey);
  s.say(24, 69, "ESC");
  s.set_colour(app.NTCOL);
  s.say(22, 1, "Rename file:");
  s.say(23, 10, "to:");
  s.say(24, 50, "Ok");
  s.say(24, 73, "cancel");

  // Typing into the eighth position must not leave the field: it ends just
  // before the ".ZIP" shown after it.
  InputField name{23, 14, "@!", std::string(kNameWidth, ' '), 0};
  app.input.set_confirm(true);
  s.show_cursor(true);
  const bool entered = app.input.read(name);
  s.show_cursor(false);
  app.input.set_confirm(false);
  const std::string TSEL = trimmed_right(name.text);
  if (entered && !TSEL.empty()) rename_to(app, TSEL);
  s.restore(SCRN1);
}

void QVDCO(App& app, DiskScreenLoop& loop) {
  ProcScope proc(app, "QVDCO");
  Screen& s = app.screen;
  const SavedScreen SCRN1 = s.save();
  s.set_colour(app.NTCOL);
  s.clear(22, 0, 24, 79);
  s.say(22, 1, "Copy file:");
  s.say(23, 8, "to:");
  s.say(24, 73, "cancel");
  ATTONE(app);
  mark_file(app, loop);
  s.say(22, 12, current_name(app));
  s.say(24, 69, "ESC");

  std::string TPTH = "\\";
  const int TSEL = app.input.menu(drive_menu(app, 23, 12), 1);
  bool chosen = false;
  if (TSEL != 0) {
    if (dos::DISKFIXED(app.dos, TSEL)) {
      if (auto entered = ask_directory(app, TSEL, 24, "Path:")) {
        TPTH = *entered;
        chosen = true;
      }
    } else {
      chosen = DSK_RDW(app, TSEL);
    }
  }
  if (chosen) copy_to(app, TSEL, TPTH);
  s.restore(SCRN1);
}

void QVDER(App& app, DiskScreenLoop& loop) {
  ProcScope proc(app, "QVDER");
  Screen& s = app.screen;
  const SavedScreen SCRN1 = s.save();
  s.set_colour(app.NTCOL);
  s.clear(22, 0, 24, 79);
  s.say(22, 1, "Delete File:");
  show_confirmation(app);
  ATTONE(app);
  mark_file(app, loop);
  s.say(22, 14, app.DSRC);
  show_confirmation_keys(app);

  if (!ask_confirmation(app, false)) {
    loop.ACTION = "N";
  } else if (!dos::DISKFIXED(app.dos, app.DSEL) && !DSK_RDW(app, app.DSEL)) {
    loop.ACTION = "N";
  } else if (!FIL_XST(app, app.DSRC)) {
    loop.ACTION = "N";
  } else if (dos::FDELETE(app.dos, app.DSRC) != 0) {
    ERRMSG(app, "O");
    loop.ACTION = "N";
  } else {
    ATTONE(app);
    DSK_DAT(app);
  }
  s.restore(SCRN1);
}

}  // namespace tbx
