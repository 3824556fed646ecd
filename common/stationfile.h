#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace kelvane {

// One station per console panel, stored as a 45-byte record.
struct StationRecord {
    static constexpr int kNameWidth = 10;
    static constexpr int kDescWidth = 25;
    static constexpr int kSize = 45;

    QString stnName = QString(kNameWidth, QLatin1Char(' '));  // always 10 characters
    QString stnDesc = QString(kDescWidth, QLatin1Char(' '));  // always 25 characters
    double lastTime = 0;  // days since 30 December 1899
    qint16 online = 0;    // -1 heard in the last two minutes, else 0

    void SetName(QStringView name);
    void SetDesc(QStringView desc);
    bool operator==(const StationRecord&) const = default;
};

QByteArray EncodeStationRecord(const StationRecord& record);
// Fewer than 45 bytes give an empty record. NULs (a gap the file system
// filled) read as spaces.
StationRecord DecodeStationRecord(QByteArrayView bytes);

// "stnset.dat" in the given directory.
QString StationFilePath(const QString& directory);

// Record p (1-based). For p > 1 record p - 1 must exist, else the record is
// empty; a missing, short or unreadable file gives an empty record.
StationRecord LoadStationRecord(const QString& path, int p);
// Writes record p, creating the file. False when it cannot be written.
bool SaveStationRecord(const QString& path, int p, const StationRecord& record);
// Writes the given records (by panel number) and keeps every other byte of
// the file. The file is replaced whole, so a crash or a power loss leaves
// the old file or the new one, never a torn record.
bool SaveStationRecords(const QString& path, const QList<QPair<int, StationRecord>>& records);

}  // namespace kelvane
