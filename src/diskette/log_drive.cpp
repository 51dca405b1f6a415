#include <algorithm>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"

namespace tbx {
namespace {

// The path field of a fixed disk: a fixed "\" and 17 upper-case positions.
constexpr const char* kPathPicture = "\\!!!!!!!!!!!!!!!!!";
constexpr std::size_t kPathPositions = 17;

}  // namespace

// One prompt per drive that NUM_DRV counted, A at `first_col`, two apart.
std::vector<Input::MenuItem> drive_menu(const App& app, int row, int first_col) {
  std::vector<Input::MenuItem> items;
  const int drives = std::clamp(app.DN0D, 1, dos::kDrives);
  for (int d = 0; d < drives; ++d)
    items.push_back({row, first_col + 2 * d, std::string(1, static_cast<char>('A' + d)), ""});
  return items;
}

// Asks for a directory of a fixed disk in the field at (row, col): the path
// as entered without trailing blanks, or nullopt on Esc.
std::optional<std::string> ask_path(App& app, int row, int col) {
  InputField path{row, col, kPathPicture, "\\" + std::string(kPathPositions, ' '), 0};
  app.screen.show_cursor(true);
  const bool entered = app.input.read(path);
  app.screen.show_cursor(false);
  if (!entered) return std::nullopt;
  return trimmed_right(path.text);
}

std::optional<std::string> ask_directory(App& app, int drive, int row, std::string_view label) {
  app.screen.set_colour(app.NTCOL);
  app.screen.say(row, 6, label);
  ATTONE(app);
  auto entered = ask_path(app, row, 12);
  if (!entered || !VAL_DIR(app, drive, *entered)) return std::nullopt;
  if (entered->size() > 1) *entered += "\\";
  return entered;
}

void QVLOG(App& app, std::string& ACTION) {
  ProcScope proc(app, "QVLOG");
  Screen& s = app.screen;
  const SavedScreen SCRN1 = s.save();
  s.set_colour(app.NTCOL);
  s.clear(22, 0, 24, 79);
  s.say(22, 1, "Log Drive:");
  s.say(24, 73, "cancel");
  ATTONE(app);
  s.say(24, 69, "ESC");

  int TSEL = app.DSEL;
  std::string TPTH = "\\";
  const auto items = drive_menu(app, 22, 12);
  TSEL = app.input.menu(items, TSEL);
  bool logged = false;
  if (TSEL != 0) {
    if (dos::DISKFIXED(app.dos, TSEL)) {
      if (auto entered = ask_directory(app, TSEL, 23, "Path: ")) {
        TPTH = *entered;
        logged = true;
      }
    } else {
      // A changer drive first takes a diskette from its box; Esc leaves it
      // as it was, and nothing is logged.
      const bool changer = dos::is_changer(app.dos, TSEL - 1);
      logged = (!changer || QVCHG(app, TSEL)) && DSK_RDY(app, TSEL);
    }
  }
  if (logged) {
    app.DSEL = TSEL;
    app.DDRV = std::string(1, static_cast<char>('A' + TSEL - 1)) + ":";
    app.DPTH = TPTH;
    DSK_DAT(app);
  } else {
    ACTION = "N";
  }
  s.restore(SCRN1);
}

}  // namespace tbx
