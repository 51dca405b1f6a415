// The configuration variables and their file TAMBRIX.CFG.
#pragma once

#include "core/app.h"

namespace tbx {

inline constexpr const char* kConfigFile = "TAMBRIX.CFG";

// The eleven variables at their defaults for a colour or another display.
void set_default_config(App& app, bool colour);

// Reads TAMBRIX.CFG. Records are matched by name; a variable whose record is
// missing, of the wrong type or out of range keeps its default for the
// display in use, so a damaged file never stops the program.
void load_config(App& app);

// Writes the eleven variables to TAMBRIX.CFG, whole or not at all. A file
// that cannot be written throws the open error naming the file.
void save_config(App& app, std::source_location where = std::source_location::current());

// BDCOL, TSCOL, NTCOL, MBCOL and ERCOL from the colour codes.
void build_colour_strings(App& app);

}  // namespace tbx
