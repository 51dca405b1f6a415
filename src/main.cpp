// tambrix: options, the platform, then the program.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "dos/dos.h"
#include "platform/cp437.h"
#include "platform/input.h"
#include "platform/table.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kUsage =
    "Usage: tambrix [OPTION]...\n"
    "A catalogue of the ZIP archives kept on diskettes.\n"
    "\n"
    "The catalogue (QVZIP.DBF, QVFIL.DBF, QVDSK.DBF, QVTFI.DBF, their .NTX index\n"
    "files) and the configuration TAMBRIX.CFG are kept in the current directory.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help and exit\n"
    "\n"
    "Drives: A: and B: are empty removable drives, C: is the host root (fixed).\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "tambrix: unknown option '%s' (see tambrix --help)\n", argv[i]);
    return 2;
  }

  int status = 0;
  std::string failure;
  {
    tbx::Terminal terminal;
    tbx::SystemClock clock;
    tbx::BellSpeaker speaker(terminal, clock);
    tbx::Console console(terminal, terminal, clock, speaker);
    tbx::Input input(console);
    tbx::Database db;
    tbx::dos::Dos dos(tbx::dos::default_drives(), 2);
    tbx::App app(console, input, db, dos);
    status = tbx::run_program(app);
    failure = app.failure_line;
    terminal.shut_down();
  }
  // The terminal's own screen is back now; repeat the failure there.
  if (!failure.empty()) std::fprintf(stderr, "tambrix: %s\n", tbx::cp437::to_utf8(failure).c_str());
  return status;
}
