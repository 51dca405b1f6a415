// Drive checks, disk numbers and labels.
#pragma once

#include "core/app.h"

namespace tbx {

// The number of drives from A: onwards, without a gap, that can be made
// current; at most 9.
int NUM_DRV(App& app);

// The disk space view over the current screen.
void QVSPA(App& app);

}  // namespace tbx
