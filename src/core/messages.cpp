#include <array>
#include <utility>

#include "core/core.h"

namespace tbx {
namespace {

constexpr std::array<std::pair<char, std::string_view>, 18> kMessages{{
    {'A', "NO FILES IN DATABASE"},
    {'B', "NO FILES IN DIRECTORY"},
    {'C', "CANNOT UPDATE/VERIFY FROM FIXED DISK"},
    {'D', "FILE ALREADY EXIST"},
    {'E', "INSUFFICENT DISK SPACE"},
    {'F', "OPENING .ZIP FILE"},
    {'G', "NO FILES IN .ZIP FILE"},
    {'H', "READING .ZIP FILE"},
    {'I', "INVALID OR MISSING DIRECTORY"},
    {'J', "NON-DOS DISKETTE"},
    {'K', "DRIVE NOT READY"},
    {'L', "DISK WRITE PROTECTED"},
    {'M', "FILE NOT FOUND"},
    {'N', "WRITTING VOLUME LABEL"},
    {'O', "CANNOT DELETE FILE"},
    {'P', "DISK NUMBER MUST BE GREATER THAN 0"},
    {'R', "CANNOT RENAME FILE"},
    {'S', "NO MORE DISKETTES IN THE BOX"},  // N on a changer drive after its last one
}};

// Each 19 characters, so that one covers the one before.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStatus{{
    {"READ", " Reading .Zip file "},
    {"UPDA", " Updating database "},
    {"VRFY", " Verifying files   "},
    {"REMV", " Removing old files"},
}};

// The spinner's characters for phases 1 to 4.
constexpr std::array<char, 4> kSpinner{'|', '/', '\xC4', '\\'};

constexpr double kErrorWaitSeconds = 3;

}  // namespace

std::string_view message_text(std::string_view code) {
  if (code.size() != 1) return {};
  for (const auto& [letter, text] : kMessages)
    if (letter == code[0]) return text;
  return {};
}

std::string ERRMSG(App& app, std::string_view code) {
  ProcScope proc(app, "ERRMSG");
  const SavedScreen SCRN2 = app.screen.save();
  app.screen.set_colour(app.NTCOL);
  app.screen.clear(22, 0, 24, 79);
  app.screen.say(22, 1, "ERROR:");
  ERTONE(app);
  app.screen.say(22, 8, message_text(code));
  app.console.wait_key_for(kErrorWaitSeconds);
  app.screen.restore(SCRN2);
  return "";
}

std::string ZIPSTA(App& app, std::string_view code) {
  app.screen.set_colour(app.NTCOL);
  app.screen.say(22, 1, "STATUS:");
  ATTONE(app);
  for (const auto& [name, text] : kStatus)
    if (name == code) app.screen.say(22, 8, text);
  app.console.progress();
  return "";
}

std::string ERTONE(App& app) {
  app.screen.set_colour(app.ERCOL);
  app.console.tone(220, 2.75);
  app.console.tone(130.8, 2.75);
  return "";
}

std::string ATTONE(App& app) {
  app.screen.set_colour(app.ERCOL);
  if (app.XTON) {
    app.console.tone(500, 1);
    app.console.tone(500, 1);
  }
  return "";
}

void TWIRL(App& app) {
  app.DWRL = app.DWRL < 4 ? app.DWRL + 1 : 1;
  app.screen.say(22, 78, std::string(1, kSpinner[static_cast<std::size_t>(app.DWRL - 1)]));
  app.console.progress();
}

}  // namespace tbx
