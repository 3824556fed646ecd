/*
 * Reads program timings from text such as "monitor=500,probe=300". ReadTimings splits the text at
 * commas and looks each name up in a table of member pointers, and TimingsFromEnvironment passes
 * it the variable's text and puts the variable's name before any error.
 */
#include "common/timings.h"

#include <QStringList>

namespace kelvane {

bool ReadTimings(const QString& text, ProgramTimings* timings, QString* error) {
    const struct {
        const char* name;
        int ProgramTimings::*field;
    } names[] = {{"monitor", &ProgramTimings::monitorMs},
                 {"database", &ProgramTimings::databaseMs},
                 {"probe", &ProgramTimings::probeMs},
                 {"serial-retry", &ProgramTimings::serialRetryMs},
                 {"line-retry", &ProgramTimings::lineRetryMs}};
    // Collected in a copy, so a bad item after good ones leaves the caller's timings as they were.
    ProgramTimings read = *timings;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = item.section(QLatin1Char('='), 0, 0).trimmed();
        // The value is what follows the first '=': "probe=3=4" gives "3=4" and an item without '='
        // gives nothing, and neither converts to a number.
        const QString value = item.section(QLatin1Char('='), 1).trimmed();
        bool ok = false;
        const int ms = value.toInt(&ok);
        if (!ok || ms <= 0) {
            *error = QStringLiteral("\"%1\" is not a name=milliseconds pair").arg(item.trimmed());
            return false;
        }
        bool known = false;
        for (const auto& n : names) {
            if (name == QLatin1String(n.name)) {
                read.*(n.field) = ms;
                known = true;
            }
        }
        if (!known) {
            *error = QStringLiteral("\"%1\" is no timing (monitor, database, probe, serial-retry, line-retry)").arg(name);
            return false;
        }
    }
    *timings = read;
    return true;
}

bool TimingsFromEnvironment(ProgramTimings* timings, QString* error) {
    if (!ReadTimings(qEnvironmentVariable("KELVANE_TIMINGS"), timings, error)) {
        *error = QStringLiteral("KELVANE_TIMINGS: ") + *error;
        return false;
    }
    return true;
}

}  // namespace kelvane
