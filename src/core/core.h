// Start-up, the main loop, the catalogue tables, the main frame and title
// screen, messages and tones.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "core/app.h"

namespace tbx {

// The program: the run-time error module's start-up, then QVMAN. A failure
// of the platform reaches its handler, which shows row 0 and ends the
// program. Returns the exit status.
int run_program(App& app);

// Start-up, main loop and end of the program.
void QVMAN(App& app);
// Has no effect.
void QVPRO(App& app);

// Creates missing tables and index files, opens the four tables.
void QVSET(App& app);
// What QVSET does with the files: leftovers of an interrupted write removed,
// missing tables created, TEMP emptied, FILES, DISKS and ZIPS opened under
// their aliases with their indexes (each missing or stale one built first).
// A failure is reported at `where`.
void open_catalogue(App& app, std::source_location where = std::source_location::current());
// Appends one field description to the structure table in the current area.
std::string FILL_FLD(App& app, std::string_view name, std::string_view type, int length,
                     int decimals);

// The main frame and the title screen.
void QV_MSCR(App& app);
void QV_LOGO(App& app);

// Messages on rows 22 to 24, tones and the spinner.
std::string ERRMSG(App& app, std::string_view code);
std::string ZIPSTA(App& app, std::string_view code);
std::string ERTONE(App& app);
std::string ATTONE(App& app);
void TWIRL(App& app);

// The confirmation row "Continue ?     Yes  No       ESC cancel" at row 24,
// column 40, in NTCOL; its hot letters Y, N and ESC over it, in the colour
// in force; and the answer: Y or N in either case, or Esc (no). Enter is a
// yes where `enter_is_yes`; any other key sounds the error tone.
void show_confirmation(App& app);
void show_confirmation_keys(App& app);
bool ask_confirmation(App& app, bool enter_is_yes);

// True when `path` names an existing file; otherwise shows "M" and is false.
bool FIL_XST(App& app, std::string_view path);

// The text ERRMSG shows for a code; empty for an unknown code.
std::string_view message_text(std::string_view code);

}  // namespace tbx
