// Drive checks, disk numbers and labels.
#pragma once

#include "core/app.h"

namespace tbx {

// The number of drives from A: onwards, without a gap, that can be made
// current; at most 9.
int NUM_DRV(App& app);

}  // namespace tbx
