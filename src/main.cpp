// tambrix: the options, then the full-screen program on the terminal or a command.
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
#include "terminal/input.h"
#include "printer/printer.h"
#include "storage/table.h"
#include "terminal/terminal.h"

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/session.h"

namespace {

// The full-screen program on the terminal.
int run_full_screen(tbx::cli::Session& session) {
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
    tbx::Database db(session.file_system());
    tbx::dos::Dos dos(std::move(session.drives), 2);
    dos.start_in(session.start_dir);
    tbx::App app(console, input, db, dos);
    app.printer = session.printer.get();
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

}  // namespace

// The options choose between the full-screen program and a command.
int main(int argc, char** argv) {
  const tbx::cli::Parsed parsed = tbx::cli::parse_command_line(argc, argv);
  if (!parsed.options) return parsed.status;
  int status = 0;
  std::optional<tbx::cli::Session> session = tbx::cli::prepare_session(*parsed.options, status);
  if (!session) return status;
  if (parsed.options->command != tbx::cli::Command::Screen)
    return tbx::cli::run_command(*parsed.options, *session);
  return run_full_screen(*session);
}
