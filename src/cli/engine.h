// The program record for a command: the same procedures as the screens, on a
// console nobody sees. Its clock is virtual and every key it waits for is
// Esc at once, so nothing a procedure does there can wait or block on the
// terminal; tones are off. The catalogue is opened as at start-up.
//
// A command that only reads (find, export, verify) works through a view of
// the catalogue's files that writes nothing to them (what start-up would
// write stays in memory) and reads them as of the last commit when it
// opened them, while another tambrix may write them (platform/reader_log.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/session.h"
#include "core/app.h"
#include "core/identity.h"
#include "platform/overlay_files.h"
#include "platform/reader_log.h"
#include "terminal/headless.h"
#include "terminal/input.h"
#include "storage/table.h"

namespace tbx::cli {

// Answers every wait for a key with Esc at once.
class EscapeKeys final : public KeySource {
 public:
  std::optional<int> next_key(std::optional<double>) override { return key::Esc; }
};

class Engine {
 public:
  explicit Engine(Session& session);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  App& app() { return app_; }

  // A reader that needs no catalogue (the deep verification): where there is
  // none it works on empty tables that stay in memory.
  void allow_no_catalogue() { catalogue_optional_ = true; }
  // A failure's line on standard error begins "tambrix: " and `prefix`.
  void say_failures_after(std::string prefix) { failure_prefix_ = std::move(prefix); }
  // The verifications a reader made, to be recorded by a writer afterwards
  // (cli/held_checks.h); a writer records its own at once.
  const std::vector<HeldCheck>& held_checks() const { return held_; }

  // Runs `work` with the catalogue open: a failure of the platform (a full
  // disk, a damaged table) ends it with its one-line message, as the
  // full-screen program shows it, on standard error and the status 1.
  // Otherwise the status `work` returns. The tables are closed at the end.
  // A reader where there is no catalogue says so and returns 2.
  int run(const std::function<int(App&)>& work);

 private:
  bool reading_;
  bool catalogue_optional_ = false;
  std::string catalogue_dir_;
  std::string failure_prefix_;
  std::unique_ptr<OverlayFileSystem> view_;  // a reader's: writes nothing
  std::unique_ptr<ReaderLog> readers_;       // a reader's: its snapshot
  VirtualClock clock_;
  EscapeKeys keys_;
  NullDisplay display_{false};
  RecordingSpeaker speaker_{clock_};
  Console console_{display_, keys_, clock_, speaker_};
  Input input_{console_};
  Database db_;
  dos::Dos dos_;
  App app_;
  std::vector<HeldCheck> held_;
};

// CP437 text of the catalogue as UTF-8 for the outside, without the blanks
// that pad it at either end.
std::string utf8_field(std::string_view cp437);

}  // namespace tbx::cli
