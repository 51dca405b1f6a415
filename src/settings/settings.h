// Run-time error handlers (and, with later commands, the configuration and
// colour screens).
#pragma once

#include <string>

#include "core/app.h"
#include "platform/errors.h"

namespace tbx {

// The configuration dialog; saves TAMBRIX.CFG when it closes.
void QVCFG(App& app);
// The colour screen (MODE 3); saves on Enter, returns to the file's colours on Esc.
void QVCOL(App& app);

// The start-up entry of the error module; it has no effect.
void ERRORSYS(App& app);

// The message handlers: each shows "Proc NAME line N, INFO..." on row 0,
// waits for a key, shows the cursor and closes every table. The caller then
// ends the program with a non-zero status.
void EXPR_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO,
                const std::string& MODEL, const std::string& _1, const std::string& _2,
                const std::string& _3);
void UNDEF_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO,
                 const std::string& MODEL, const std::string& _1);
void MISC_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO,
                const std::string& MODEL);
void OPEN_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO,
                const std::string& MODEL, const std::string& _1, int dos_error);
void DB_ERROR(App& app, const std::string& NAME, int LINE, const std::string& INFO);

// The printer's failure handler during a report: shows the off-line message
// in the print dialog and waits; true (output goes on) once the printer is
// ready and a key was pressed, PrintAbort thrown on N.
bool PRINT_ERROR(App& app, const std::string& NAME, int LINE);

// Routes a failure to its handler, with the procedure and line it occurred
// in. Returns the message line shown.
std::string handle_failure(App& app, const PlatformError& error);

}  // namespace tbx
