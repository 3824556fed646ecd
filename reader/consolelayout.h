#pragma once

#include "reader/evaluation/panelmodel.h"

#include <optional>

namespace kelvane {

// What differs between the builds' consoles.
struct ConsoleLayout {
    int panels = 0;                    // as the channel plan has them
    int panelsPerPage = 0;
    bool statusListPage = false;       // a last page with the TCP status list, and the "Status" button
    bool simulationIsDefault = false;  // Enter presses "Simulation"
    bool clockFraction = false;        // the clock shows a fraction after the seconds
    std::optional<Rgb> background;     // none: the system's inactive-border colour
    bool entrySwitch = true;           // the "ENTRY for Only Authorized" check box
};

}  // namespace kelvane
