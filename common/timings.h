#pragma once

#include <QString>

namespace kelvane {

// How long a program waits and how often it looks again, in milliseconds:
// the product's values, unless the environment variable KELVANE_TIMINGS
// names others ("monitor=500,probe=300"). That is how a test that starts a
// whole program shortens them; a site leaves it unset.
struct ProgramTimings {
    int monitorMs = 5000;      // "monitor": station file, status page, panel colours
    int databaseMs = 3000;     // "database": any one wait for the database (ODBC counts whole seconds)
    int probeMs = 3000;        // "probe": a failed database or journal tried again, waiting rows replayed
    int serialRetryMs = 5000;  // "serial-retry": a lost station port tried again
    int lineRetryMs = 5000;    // "line-retry": the display's line, when it is not open, tried again
};

// The product's timings with those that text names; false, with why, for
// a name or a value it does not know.
bool ReadTimings(const QString& text, ProgramTimings* timings, QString* error);

// From KELVANE_TIMINGS; false, with why, when it is malformed.
bool TimingsFromEnvironment(ProgramTimings* timings, QString* error);

}  // namespace kelvane
