#pragma once

#include "reader/readerapp.h"

namespace kelvane {

// The start of every reader build: settings, one instance, start-up, window.
int RunReader(int argc, char** argv, const EditionProfile& profile);

}  // namespace kelvane
