// The zip list and the commands it runs.
#pragma once

#include "core/app.h"

namespace tbx {

// The zip list: the program's home screen (MODE 1).
void QVZFI(App& app);

}  // namespace tbx
