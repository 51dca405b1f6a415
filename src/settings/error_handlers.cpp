#include <cstring>

#include "settings/settings.h"

namespace tbx {
namespace {

std::string message_line(const std::string& NAME, int LINE, const std::string& INFO) {
  return "Proc " + NAME + " line " + std::to_string(LINE) + ", " + INFO;
}

// Shows the line in the colour in force, waits for a key, shows the cursor and
// closes the tables; the screen is left as it is.
void report_and_end(App& app, const std::string& line) {
  app.screen.clear(0, 0, 0, 79);
  app.screen.say(0, 0, line);
  app.console.wait_key();
  app.screen.show_cursor(true);
  app.console.refresh();
  try {
    app.db.close_all();
  } catch (...) {
    // A failure while a handler runs is not handled again.
  }
}

constexpr const char* kWriteError = "write error";

std::string operand(const PlatformError& e, std::size_t i) {
  return i < e.operands.size() ? e.operands[i] : std::string();
}

}  // namespace

void ERRORSYS(App&) {}

void EXPR_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO,
                const std::string&, const std::string&, const std::string&, const std::string&) {
  report_and_end(app, message_line(NAME, LINE, INFO));
}

void UNDEF_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO,
                 const std::string&, const std::string& _1) {
  report_and_end(app, message_line(NAME, LINE, INFO) + " " + _1);
}

void MISC_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO,
                const std::string&) {
  report_and_end(app, message_line(NAME, LINE, INFO));
}

void OPEN_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO,
                const std::string&, const std::string& _1, int dos_error) {
  report_and_end(app, message_line(NAME, LINE, INFO) + " " + _1 + " (" +
                          std::to_string(dos_error) + ")");
}

void DB_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO) {
  report_and_end(app, message_line(NAME, LINE, INFO));
}

std::string handle_failure(App& app, const PlatformError& e) {
  // The procedure is the innermost one the failure unwound; the line is
  // counted from the line where that procedure begins.
  std::string NAME = "<startup>";
  int LINE = static_cast<int>(e.where.line());
  if (app.failed_proc) {
    NAME = app.failed_proc->name;
    if (std::strcmp(app.failed_proc->file, e.where.file_name()) == 0 &&
        e.where.line() >= app.failed_proc->line)
      LINE = static_cast<int>(e.where.line() - app.failed_proc->line) + 1;
  }
  app.failed_proc.reset();
  std::string line = message_line(NAME, LINE, e.info);
  switch (e.kind) {
    case ErrorKind::Expr:
      EXPR_ERROR(app, NAME, LINE, e.info, e.model, operand(e, 0), operand(e, 1), operand(e, 2));
      break;
    case ErrorKind::Undef:
      line += " " + operand(e, 0);
      UNDEF_ERROR(app, NAME, LINE, e.info, e.model, operand(e, 0));
      break;
    case ErrorKind::Misc:
      MISC_ERROR(app, NAME, LINE, e.info, e.model);
      break;
    case ErrorKind::Open:
      line += " " + operand(e, 0) + " (" + std::to_string(e.dos_error) + ")";
      OPEN_ERROR(app, NAME, LINE, e.info, e.model, operand(e, 0), e.dos_error);
      break;
    case ErrorKind::Db: {
      // A failed write names its file and the DOS error: 39 the disk is
      // full, 29 any other write fault.
      std::string INFO = e.info;
      if (e.info == kWriteError && !e.operands.empty())
        INFO += " " + operand(e, 0) + " (" + std::to_string(e.dos_error) + ")";
      line = message_line(NAME, LINE, INFO);
      DB_ERROR(app, NAME, LINE, INFO);
      break;
    }
  }
  return line;
}

}  // namespace tbx
