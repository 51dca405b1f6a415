// The verifications a command made while it only read the catalogue, recorded
// afterwards in the identity table when the catalogue can be written: the
// lock is then taken for that commit alone, never waited for.
#pragma once

#include <vector>

#include "cli/session.h"
#include "core/identity.h"

namespace tbx::cli {

// Records `checks` in the catalogue `reader` read. When the catalogue is in
// use by another tambrix or cannot be written, one line on standard error
// says that the results are not recorded and why; the command's status is
// not changed by it either way.
void record_held_checks(const Session& reader, const std::vector<HeldCheck>& checks);

}  // namespace tbx::cli
