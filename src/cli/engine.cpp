#include "cli/engine.h"

#include <cstdio>

#include "core/config.h"
#include "core/core.h"
#include "platform/cp437.h"
#include "platform/errors.h"
#include "settings/settings.h"

namespace tbx::cli {

Engine::Engine(Session& session)
    : dos_(std::move(session.drives), 0), app_(console_, input_, db_, dos_) {
  app_.printer = session.printer.get();
  set_default_config(app_, false);
  app_.XTON = false;  // a command works without attention tones
  build_colour_strings(app_);
}

int Engine::run(const std::function<int(App&)>& work) {
  int status = 0;
  try {
    {
      ProcScope proc(app_, "QVSET");
      open_catalogue(app_);
    }
    status = work(app_);
    app_.db.close_all();
  } catch (const PlatformError& e) {
    status = 1;
    app_.failure_line = handle_failure(app_, e);
  } catch (const FileError& e) {
    status = 1;
    app_.failure_line = handle_failure(
        app_, PlatformError(ErrorKind::Open, "open error", "", {e.path},
                            dos_error_from_errno(e.errno_value)));
  }
  if (!app_.failure_line.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "tambrix: %s\n", cp437::to_utf8(app_.failure_line).c_str());
  }
  return status;
}

std::string utf8_field(std::string_view cp437) {
  while (!cp437.empty() && cp437.front() == ' ') cp437.remove_prefix(1);
  while (!cp437.empty() && cp437.back() == ' ') cp437.remove_suffix(1);
  return cp437::to_utf8(cp437);
}

}  // namespace tbx::cli
