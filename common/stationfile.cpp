/*
 * Converts station records to and from fixed 45-byte blocks and keeps them in one file, where the
 * panel number alone decides a block's place. Loading seeks to one block and decodes it. Saving
 * reads the old file into memory, lays the encoded blocks over it and hands the result to
 * WriteWholeFile, so nothing reaches the disk before all records are in place.
 */
#include "common/stationfile.h"

#include "common/text.h"
#include "common/wholefile.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>

namespace kelvane {

void StationRecord::SetName(QStringView name) { stnName = FixedWidth(name, kNameWidth); }
void StationRecord::SetDesc(QStringView desc) { stnDesc = FixedWidth(desc, kDescWidth); }

QByteArray EncodeStationRecord(const StationRecord& record) {
    QByteArray bytes;
    bytes.reserve(StationRecord::kSize);
    // The fields are public and may hold any length, so they are fitted again; a wrong width would
    // shift everything behind it.
    bytes += FixedWidth(record.stnName, StationRecord::kNameWidth).toLatin1();
    bytes += FixedWidth(record.stnDesc, StationRecord::kDescWidth).toLatin1();
    // The tail holds the double in 8 bytes and online in 2, both little-endian: 10 + 25 + 8 + 2 =
    // 45.
    char tail[10];
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof record.lastTime);
    std::memcpy(&bits, &record.lastTime, sizeof bits);
    qToLittleEndian(bits, tail);
    qToLittleEndian(record.online, tail + 8);
    bytes.append(tail, sizeof tail);
    return bytes;
}

StationRecord DecodeStationRecord(QByteArrayView bytes) {
    StationRecord record;
    if (bytes.size() < StationRecord::kSize) return record;
    auto text = [&](qsizetype from, qsizetype size) {
        QByteArray raw = bytes.sliced(from, size).toByteArray();
        raw.replace('\0', ' ');
        return QString::fromLatin1(raw);
    };
    record.stnName = text(0, StationRecord::kNameWidth);
    record.stnDesc = text(StationRecord::kNameWidth, StationRecord::kDescWidth);
    const quint64 bits = qFromLittleEndian<quint64>(bytes.data() + 35);
    std::memcpy(&record.lastTime, &bits, sizeof bits);
    record.online = qFromLittleEndian<qint16>(bytes.data() + 43);
    return record;
}

QString StationFilePath(const QString& directory) {
    return QDir(directory).filePath(QStringLiteral("stnset.dat"));
}

StationRecord LoadStationRecord(const QString& path, int p) {
    QFile file(path);
    if (p < 1 || !file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    // Record p - 1 must be there before record p is believed.
    const qint64 needed = qint64(p) * StationRecord::kSize;
    if (p > 1 && size < needed - StationRecord::kSize) return {};
    if (size < needed || !file.seek(needed - StationRecord::kSize)) return {};
    return DecodeStationRecord(file.read(StationRecord::kSize));
}

bool SaveStationRecord(const QString& path, int p, const StationRecord& record) {
    return SaveStationRecords(path, {{p, record}});
}

bool SaveStationRecords(const QString& path, const QList<QPair<int, StationRecord>>& records) {
    QByteArray bytes;
    {
        QFile old(path);
        if (old.exists() && !old.open(QIODevice::ReadOnly)) return false;
        if (old.isOpen()) bytes = old.readAll();
    }
    for (const auto& [p, record] : records) {
        // A bad number fails the whole call, and the file stays as it was.
        if (p < 1) return false;
        // With p = 3 and an old file of 45 bytes, at is 90 and the buffer grows to 135; bytes 45
        // to 89 stay zero and decode as an empty record.
        const qsizetype at = qsizetype(p - 1) * StationRecord::kSize;
        // A record past the end leaves a gap of zero bytes before it, as a
        // write past the end of a file always did.
        if (bytes.size() < at + StationRecord::kSize) bytes.append(at + StationRecord::kSize - bytes.size(), '\0');
        bytes.replace(at, StationRecord::kSize, EncodeStationRecord(record));
    }
    return WriteWholeFile(path, bytes);
}

}  // namespace kelvane
