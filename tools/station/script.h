#pragma once

#include "tools/station/device.h"
#include "tools/station/options.h"

namespace kelvane::station {

// Runs the commands of a script file ("-" for standard input) line by line;
// the exit status.
int RunScript(Station& s, const QString& path, const Options& options);

}  // namespace kelvane::station
