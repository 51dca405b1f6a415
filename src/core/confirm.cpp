// The confirmation row that the reindex and delete dialogs share.
#include "core/core.h"

namespace tbx {
namespace {

constexpr int kRow = 24;
constexpr int kCol = 40;
constexpr std::string_view kText = "Continue ?     Yes  No       ESC cancel";
// The hot letters over the row: the initials of Yes and No, and the Esc key.
constexpr int kYesCol = 55;
constexpr int kNoCol = 60;
constexpr int kEscCol = 69;

}  // namespace

void show_confirmation(App& app) {
  app.screen.set_colour(app.NTCOL);
  app.screen.say(kRow, kCol, kText);
}

void show_confirmation_keys(App& app) {
  app.screen.say(kRow, kYesCol, "Y");
  app.screen.say(kRow, kNoCol, "N");
  app.screen.say(kRow, kEscCol, "ESC");
}

bool ask_confirmation(App& app, bool enter_is_yes) {
  for (;;) {
    const int key = app.console.wait_key();
    if (key == 'Y' || key == 'y' || (enter_is_yes && key == key::Enter)) return true;
    if (key == 'N' || key == 'n' || key == key::Esc) return false;
    ERTONE(app);
  }
}

}  // namespace tbx
