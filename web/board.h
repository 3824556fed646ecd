#pragma once

#include "platform/database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace kelvane::web {

// The last test of a station today.
struct LastTest {
    QDateTime time;
    QString card, empId, name, ws, lf, rf;
    bool passed = false;
};

struct StationTile {
    QString reader;  // the reader's directory, as given
    int panel = 0;   // the record's place in stnset.dat, from 1
    QString name, description;
    QDateTime lastHeard;  // invalid: never
    bool online = false;  // heard within two minutes
    int tests = 0, passed = 0;
    std::optional<LastTest> lastTest;
};

struct ReaderFile {
    QString dir;
    QDateTime written;  // invalid: no stnset.dat
    bool stale = true;  // not rewritten for more than kStaleSeconds
};

struct Board {
    QDateTime generated;
    QList<ReaderFile> readers;
    QList<StationTile> stations;
    QDateTime figuresRead;  // when the database gave today's figures; invalid: it has not
    QString databaseError;  // why the database gave none just now; empty when it did
};

// A day's figures of each station, by the key of its name (see StationKeyOf).
struct StationDay {
    int tests = 0, passed = 0;
    std::optional<LastTest> lastTest;
};
struct TodaysTests {
    QDate day;
    QHash<QString, StationDay> stations;
};

inline constexpr int kOnlineSeconds = 120;
inline constexpr int kStaleSeconds = 40;

// The readers' station files as they stand at now: a tile per named
// station, in the order of the readers and their panels.
Board ReadStationFiles(const QStringList& readerDirs, const QDateTime& now);
// A day's counts and last tests from the database, per station key: read
// without the tiles, so that a reading may run apart from the station files.
DbOutcome<TodaysTests> ReadTodaysTests(DbConnection& db, const QDate& day);
// The figures into the tiles whose name a row's station matches, when they
// are of the board's day.
void ApplyTodaysTests(const TodaysTests& today, Board& board);

// A local time from the database: a date-time value, or text as SQLite keeps it.
QDateTime TimeOf(const QVariant& value);

}  // namespace kelvane::web
