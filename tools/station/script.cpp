/*
 * Plays a script against one open station, a line at a time, each line finishing its wait before
 * the next is read. An unanswered test or heartbeat makes the final status 1 but does not stop the
 * run; a line that cannot be used returns 2 at once, after the earlier ones have already been
 * carried out.
 */
#include "tools/station/script.h"

#include "tools/station/wire.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace kelvane::station {

int RunScript(Station& s, const QString& path, const Options& o) {
    QFile file;
    // Both branches come out true when opening fails; the comma sets the file name first.
    if (path == QLatin1String("-") ? !file.open(stdin, QIODevice::ReadOnly)
                                   : (file.setFileName(path), !file.open(QIODevice::ReadOnly))) {
        std::fprintf(stderr, "kelvane-station: cannot read %s\n", qPrintable(path));
        return 2;
    }
    // In the lines below the call stands before && ok, so it is made even after a failure; the
    // other way round, later tests would not be sent.
    bool ok = true;
    QTextStream in(&file);
    for (QString line; in.readLineInto(&line);) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QString verb = line.section(QLatin1Char(' '), 0, 0);
        QString stored;
        // Only test lines are cut at @, so raw text may contain it. The line test C 5 8 4 @T
        // leaves five words and stored T, and the missing sixth word falls back to the --station
        // name.
        if (const qsizetype at = line.indexOf(QLatin1Char('@')); at >= 0 && verb == QLatin1String("test")) {
            stored = line.mid(at + 1).trimmed();
            line = line.left(at).trimmed();
        }
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (o.classic && (verb == QLatin1String("heartbeat") || verb == QLatin1String("silent-heartbeat") ||
                          (verb == QLatin1String("test") && !stored.isEmpty()))) {
            std::fprintf(stderr, "kelvane-station: not in the classic form: %s\n", qPrintable(line));
            return 2;
        }
        if (o.classic && verb == QLatin1String("test") && words.size() >= 5)
            ok = s.Test(ClassicRecord(words[1], words[2], words[3], words[4], words.value(5, o.station)), true) && ok;
        else if (verb == QLatin1String("heartbeat")) ok = s.Heartbeat(o.station, true) && ok;
        else if (verb == QLatin1String("silent-heartbeat")) ok = s.Heartbeat(o.station, false) && ok;
        else if (verb == QLatin1String("wait")) s.Pause(words.value(1).toInt());
        else if (verb == QLatin1String("raw")) s.Send(Unescape(line.mid(4)));
        else if (verb == QLatin1String("test") && words.size() >= 5)
            ok = s.Test(Record(words[1], words[2], words[3], words[4], words.value(5, o.station), stored)) && ok;
        else {
            std::fprintf(stderr, "kelvane-station: cannot read script line: %s\n", qPrintable(line));
            return 2;
        }
    }
    return ok ? 0 : 1;
}

}  // namespace kelvane::station
