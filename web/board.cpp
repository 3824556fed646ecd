/*
 * Turns the readers' station files and the day's rows of ESDResult into one board of tiles. The
 * work comes in separate steps that meet only in the data: one pass decodes the files into tiles
 * without test figures, another gathers counts and last tests from the database by station key,
 * and the last step copies those figures into the tiles. The copy needs a board that already has
 * its tiles and its generated time, because it compares days before it matches names.
 */
#include "web/board.h"

#include "common/datetime.h"
#include "common/stationfile.h"
#include "web/rules.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace kelvane::web {

// Text must match one of the formats in full; a bare date gives midnight, and null or unmatched
// text gives an invalid time.
QDateTime TimeOf(const QVariant& value) {
    if (value.isNull()) return {};
    if (value.typeId() == QMetaType::QDateTime) return value.toDateTime();
    const QString text = value.toString().trimmed();
    for (const char* format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss.zzz",
                               "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd"}) {
        const QDateTime t = QDateTime::fromString(text, QLatin1String(format));
        if (t.isValid()) return t;
    }
    return {};
}

Board ReadStationFiles(const QStringList& readerDirs, const QDateTime& now) {
    Board board;
    board.generated = now;
    for (const QString& dir : readerDirs) {
        // A file that cannot be opened leaves the reader listed as stale, with no written time and
        // no tiles.
        ReaderFile reader{dir, {}, true};
        const QString path = StationFilePath(dir);
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly)) {
            reader.written = QFileInfo(file).lastModified();
            bytes = file.readAll();
            // Exactly 40 seconds old still counts as fresh; 41 is stale.
            reader.stale = reader.written.secsTo(now) > kStaleSeconds;
        }
        board.readers << reader;
        // A cut-off record at the end is ignored. The panel number advances over nameless records
        // too, so it stays the place in the file.
        for (qsizetype at = 0, p = 1; at + StationRecord::kSize <= bytes.size(); at += StationRecord::kSize, ++p) {
            const StationRecord r = DecodeStationRecord(QByteArrayView(bytes).sliced(at, StationRecord::kSize));
            // A panel without a name has no station.
            if (r.stnName.trimmed().isEmpty()) continue;
            StationTile tile;
            tile.reader = dir;
            tile.panel = int(p);
            tile.name = r.stnName.trimmed();
            tile.description = r.stnDesc.trimmed();
            // A time of zero or less leaves lastHeard invalid, and such a tile cannot be online.
            if (r.lastTime > 0) tile.lastHeard = FromDays(r.lastTime);
            // The time stands in the file even when its reader has stopped
            // and no longer clears the flag: the time decides.
            tile.online = tile.lastHeard.isValid() && tile.lastHeard.secsTo(now) <= kOnlineSeconds &&
                          tile.lastHeard.secsTo(now) >= -kOnlineSeconds;
            board.stations << tile;
        }
    }
    return board;
}

DbOutcome<TodaysTests> ReadTodaysTests(DbConnection& db, const QDate& today) {
    const RowRules rules(db.ConnectionString());
    DbOutcome<TodaysTests> out;
    out.value.day = today;
    QHash<QString, StationDay>& stations = out.value.stations;
    // The range is half open: a test at exactly midnight counts for the day that begins then.
    const QVariantList day{QDateTime(today, QTime(0, 0)), QDateTime(today.addDays(1), QTime(0, 0))};
    // The server counts; only a station's last test of the day comes back
    // as a row (a busy day is thousands of rows, each a cost to fetch).
    const QString counts = QStringLiteral("SELECT %1 AS k, COUNT(*), SUM(%2) FROM ESDResult "
                                          "WHERE timedate >= ? AND timedate < ? GROUP BY k")
                               .arg(rules.StationKey(), rules.Passed());
    DbCursor c;
    if ((out.error = db.Query(counts, day, c))) return out;
    while (c.Next(&out.error)) {
        StationDay& s = stations[c.Value(0).value.toString()];
        s.tests += c.Value(1).value.toInt();
        s.passed += c.Value(2).value.toInt();
    }
    // The loop ends on an error as well as after the last row, so the two are told apart here.
    if (out.error) return out;
    c.Close();
    // Of the rows at a station's last time, the one read last stands.
    const QString last =
        QStringLiteral("SELECT r.timedate, r.cardno, r.emp_id, r.emp_name, r.WS, r.LF, r.RF, l.k, %1 AS p "
                       "FROM ESDResult r JOIN (SELECT %2 AS k, MAX(timedate) AS m FROM ESDResult "
                       "WHERE timedate >= ? AND timedate < ? GROUP BY k) l ON r.timedate = l.m AND %3 = l.k "
                       "WHERE r.timedate >= ? AND r.timedate < ? ORDER BY r.timedate")
            .arg(rules.Passed(QStringLiteral("r")), rules.StationKey(), rules.StationKey(QStringLiteral("r")));
    // The bounds are bound twice, for the inner and the outer WHERE: four placeholders in all.
    if ((out.error = db.Query(last, day + day, c))) return out;
    while (c.Next(&out.error)) {
        LastTest t;
        t.time = TimeOf(c.Value(0).value);
        t.card = c.Value(1).value.toString().trimmed();
        t.empId = c.Value(2).value.toString().trimmed();
        t.name = c.Value(3).value.toString().trimmed();
        t.ws = c.Value(4).value.toString().trimmed();
        t.lf = c.Value(5).value.toString().trimmed();
        t.rf = c.Value(6).value.toString().trimmed();
        t.passed = c.Value(8).value.toInt() == 1;
        stations[c.Value(7).value.toString()].lastTest = t;
    }
    return out;
}

void ApplyTodaysTests(const TodaysTests& today, Board& board) {
    // Figures read just before midnight must not land on a board generated just after it.
    if (today.day != board.generated.date()) return;
    for (StationTile& tile : board.stations) {
        // The key made here must equal the one the SQL built, or the tile keeps its zero counts.
        // Tiles that share a key each get the full figures.
        const auto it = today.stations.constFind(StationKeyOf(tile.name));
        if (it == today.stations.constEnd()) continue;
        tile.tests = it->tests;
        tile.passed = it->passed;
        if (it->lastTest) tile.lastTest = it->lastTest;
    }
}

}  // namespace kelvane::web
