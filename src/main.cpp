// tambrix: options, the platform, then the program.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>
#include <string>

#include "core/core.h"
#include "dos/dos.h"
#include "platform/cp437.h"
#include "platform/input.h"
#include "platform/printer.h"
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
    "  --drive X=PATH[,fixed|,removable][,ro][,image]\n"
    "               map drive X: (A to I) to PATH: a folder, or a FAT disk image\n"
    "               (a block device such as /dev/fd0, a file named .img, .ima or\n"
    "               .vfd, or any file with ',image'); a drive is removable unless\n"
    "               ',fixed' is given, ',ro' makes it write-protected; repeatable\n"
    "  --printer TARGET\n"
    "               where reports go: a file (output appended; default TAMBRIX.PRN\n"
    "               in the current directory), a device such as /dev/usb/lp0, or\n"
    "               '|COMMAND' to give each report to a command on its input,\n"
    "               started without a shell (e.g. '|lp -d office')\n"
    "  -h, --help   show this help and exit\n"
    "\n"
    "Environment:\n"
    "  TAMBRIX_DRIVES  drive mappings as for --drive, separated by ';'\n"
    "                  (\"A=/media/stick;D=/srv/zips,fixed\"); the command line wins\n"
    "  TAMBRIX_PRINTER the printer target as for --printer; the command line wins\n"
    "\n"
    "Drives not mapped: A: and B: are empty removable drives, C: is the host root\n"
    "(fixed), D: to I: do not exist. A removable drive whose folder or image is\n"
    "missing is not ready until it appears. A medium the host has mounted is\n"
    "write-protected.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "tambrix: %s (see tambrix --help)\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> drive_items;
  std::optional<std::string> printer_target;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--drive" && i + 1 < argc) {
      drive_items.emplace_back(argv[++i]);
    } else if (arg.starts_with("--drive=")) {
      drive_items.emplace_back(arg.substr(8));
    } else if (arg == "--printer" && i + 1 < argc) {
      printer_target = argv[++i];
    } else if (arg.starts_with("--printer=")) {
      printer_target = std::string(arg.substr(10));
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  auto drives = tbx::dos::default_drives();
  if (auto error = tbx::dos::configure_drives(drives, drive_items, std::getenv("TAMBRIX_DRIVES")))
    return usage_error(*error);
  if (auto error = tbx::dos::validate_drives(drives)) return usage_error(*error);
  if (!printer_target) {
    if (const char* env = std::getenv("TAMBRIX_PRINTER")) printer_target = env;
  }
  std::unique_ptr<tbx::Printer> printer;
  try {
    printer = tbx::make_printer(printer_target.value_or(""));
  } catch (const std::invalid_argument& e) {
    return usage_error(std::string("--printer: ") + e.what());
  }
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();

  int status = 0;
  std::string failure;
  std::unique_ptr<tbx::Terminal> terminal;
  try {
    terminal = std::make_unique<tbx::Terminal>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tambrix: %s\n", e.what());
    return 2;
  }
  try {
    tbx::SystemClock clock;
    tbx::BellSpeaker speaker(*terminal, clock);
    tbx::Console console(*terminal, *terminal, clock, speaker);
    tbx::Input input(console);
    tbx::Database db;
    tbx::dos::Dos dos(std::move(drives), 2);
    dos.start_in(cwd);
    tbx::App app(console, input, db, dos);
    app.printer = printer.get();
    status = tbx::run_program(app);
    failure = app.failure_line;
  } catch (const std::exception& e) {
    // Not a failure the program reports itself (out of memory, a fault of
    // the program): end cleanly all the same.
    status = 3;
    failure = std::string("unexpected failure: ") + e.what();
  }
  terminal->shut_down();
  // The terminal's own screen is back now; repeat the failure there.
  if (!failure.empty()) std::fprintf(stderr, "tambrix: %s\n", tbx::cp437::to_utf8(failure).c_str());
  return status;
}
