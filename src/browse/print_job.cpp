#include "browse/print_job.h"

#include <string>

#include "core/core.h"
#include "dos/shadow.h"
#include "settings/settings.h"

namespace tbx {
namespace {

constexpr int kTop = 3, kLeft = 20, kBottom = 15, kRight = 57;
constexpr int kMessageRow = 6, kMessageCol = 25;
constexpr int kKeyRow = 14;

// XMRG comes from TAMBRIX.CFG; whatever it holds, the margin is 0 to 9.
int margin_of(double XMRG) {
  if (!(XMRG >= 0)) return 0;
  if (XMRG > 9) return 9;
  return static_cast<int>(XMRG);
}

// The failure handler gets the procedure that was printing and the line
// counted from where that procedure begins, as the other handlers do.
bool on_printer_failure(App& app, const Printer::Where& where) {
  std::string NAME = "<startup>";
  int LINE = static_cast<int>(where.line());
  if (!app.procs.empty()) {
    const ProcFrame& proc = app.procs.back();
    NAME = proc.name;
    if (std::string_view(proc.file) == where.file_name() && where.line() >= proc.line)
      LINE = static_cast<int>(where.line() - proc.line) + 1;
  }
  return PRINT_ERROR(app, NAME, LINE);
}

// Output goes back to the screen, however printing ends: a job that did
// not reach its end is abandoned (a PDF of it is not written).
struct PrinterSession {
  Printer& printer;
  ~PrinterSession() {
    printer.abandon_output();
    printer.set_failure_handler(nullptr);
  }
};

}  // namespace

void draw_print_dialog(App& app, std::string_view title) {
  Screen& s = app.screen;
  s.set_colour(app.BDCOL);
  s.box(kTop, kLeft, kBottom, kRight, app.DBOX);
  s.hline(5, kLeft + 1, kRight - 1);
  s.hline_double(12, kLeft + 1, kRight - 1);
  dos::SHADOW(s, kTop, kLeft, kBottom, kRight);
  s.set_colour(app.NTCOL);
  const int width = kRight - kLeft + 1;
  s.say(4, kLeft + (width - static_cast<int>(title.size())) / 2, title);
}

void show_ready_keys(App& app) {
  Screen& s = app.screen;
  s.set_colour(app.NTCOL);
  s.say(kKeyRow, 24, "      Ready           cancel  ");
  s.set_colour(app.ERCOL);
  s.say(kKeyRow, 26, "<\xC4\xD9");
  s.say(kKeyRow, 42, "ESC");
}

bool start_printing(App& app) {
  Screen& s = app.screen;
  if (!printer_ready(app.printer)) {
    ERTONE(app);
    s.say(kMessageRow, kMessageCol, " >>> PRINTER  NOT READY <<< ");
    return false;
  }
  s.say(kMessageRow, kMessageCol, "      ... Printing ...      ");
  return true;
}

void run_print_job(App& app, const std::function<void(Printer&)>& job) {
  if (app.printer == nullptr) return;
  Printer& printer = *app.printer;
  const bool unwound_before = app.failed_proc.has_value();
  app.console.flush();  // "... Printing ..." is up while the printer takes its time
  PrinterSession session{printer};
  printer.set_failure_handler([&app](const Printer::Where& where) {
    return on_printer_failure(app, where);
  });
  try {
    printer.set_margin(margin_of(app.XMRG));
    job(printer);
    // The job ends here, and may still fail (a command that exits with a
    // failure status, a PDF that cannot be written).
    printer.end_output();
  } catch (const PrintAbort&) {
    // An abandoned job is no failure of the procedures it passed through.
    if (!unwound_before) app.failed_proc.reset();
  }
}

void stop_on_esc(App& app, Printer& printer, Printer::Where where) {
  app.console.poll_key();
  if (app.console.last_key() == key::Esc) {
    printer.eject(where);
    throw PrintAbort();
  }
}

}  // namespace tbx
