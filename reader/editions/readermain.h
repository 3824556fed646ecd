#pragma once

#include "reader/editions/profile.h"

namespace kelvane {

// The start of every reader build: settings, one instance, start-up, window.
int RunReader(int argc, char** argv, const EditionProfile& profile);

}  // namespace kelvane

// An edition file ends with this: the program's main runs the reader with
// the edition's profile. Tests compile edition files for their profiles
// alone, with KELVANE_EDITION_PROFILE_ONLY defined.
#ifdef KELVANE_EDITION_PROFILE_ONLY
#define KELVANE_READER_MAIN(profile)
#else
#define KELVANE_READER_MAIN(profile) \
    int main(int argc, char** argv) { return kelvane::RunReader(argc, argv, profile()); }
#endif
