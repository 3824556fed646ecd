#pragma once

#include "tools/station/options.h"

namespace kelvane::station {

// Runs the command the options name; the exit status.
int RunCommand(Options options);

}  // namespace kelvane::station
