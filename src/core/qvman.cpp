#include "browse/browse.h"
#include "catalog/catalog.h"
#include "core/config.h"
#include "core/core.h"
#include "diskette/diskette.h"
#include "settings/settings.h"

namespace tbx {
namespace {

constexpr double kClosingTitleSeconds = 1.5;

// "█▀███▄██ ": the frame of pop-up boxes.
constexpr const char* kBoxFrame = "\xDB\xDF\xDB\xDB\xDB\xDC\xDB\xDB ";

void create_program_variables(App& app) {
  app.DNUM = app.DVOL = app.DSZB = app.DUSB = app.DRMB = "";
  app.DCSZ = app.DRSZ = app.DZIP = app.DDRV = app.DPTH = app.DSRC = app.DDES = "";
  app.DDIR.clear();
  app.DDSZ.clear();
  app.DSEL = 1;
  app.DERR = 0;
  app.DNZF = 0;
  app.DNOF = "";
  app.DNDX = 0;
  app.DWRL = 0;
  app.DN0D = NUM_DRV(app);
  app.DBOX = kBoxFrame;
}

}  // namespace

void QVPRO(App&) {}

void QVMAN(App& app) {
  ProcScope proc(app, "QVMAN");
  if (!app.fs.exists(kConfigFile)) {
    set_default_config(app, app.console.is_colour());
    save_config(app);
  }
  load_config(app);
  build_colour_strings(app);
  create_program_variables(app);
  QV_MSCR(app);
  QV_LOGO(app);
  QVSET(app);

  app.MODE = 1;
  while (app.MODE != 4) {
    switch (app.MODE) {
      case 1: QVZFI(app); break;
      case 2: QVDFI(app); break;
      case 3: QVCOL(app); break;
      default: app.MODE = 1; break;  // no other value occurs
    }
  }

  app.db.close_all();
  QV_MSCR(app);
  QV_LOGO(app);
  app.console.wait_key_for(kClosingTitleSeconds);
  app.screen.set_colour("W/N");
  app.screen.clear_all();
  app.screen.show_cursor(true);
  app.console.refresh();
}

int run_program(App& app) {
  ERRORSYS(app);
  // A read or write of a medium may block for long (a slow diskette, a
  // device that does not answer): what the program has drawn is shown first.
  app.dos.set_before_io([&app] { app.console.flush(); });
  try {
    QVMAN(app);
    return 0;
  } catch (const PlatformError& e) {
    app.failure_line = handle_failure(app, e);
    return 1;
  } catch (const FileError& e) {
    app.failure_line = handle_failure(app, PlatformError(ErrorKind::Open, "open error", "", {e.path},
                                      dos_error_from_errno(e.errno_value)));
    return 1;
  }
}

}  // namespace tbx
