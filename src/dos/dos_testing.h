// For tests of the dos layer only: the program never sees host paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/dos.h"

namespace tbx::dos {

// The host path an existing DOS path resolves to, or nullopt.
std::optional<std::string> host_path_for_tests(Dos& dos, std::string_view path);

}  // namespace tbx::dos
