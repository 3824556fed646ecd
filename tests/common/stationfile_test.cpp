#include "common/stationfile.h"

#include "common/datetime.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvane;

namespace {

// A record laid out by hand, field by field.
QByteArray handMade(const char* name10, const char* desc25, double days, qint16 online) {
    QByteArray bytes(name10, 10);
    bytes.append(desc25, 25);
    char tail[10];
    quint64 bits;
    std::memcpy(&bits, &days, 8);
    for (int i = 0; i < 8; ++i) tail[i] = char((bits >> (8 * i)) & 0xFF);
    tail[8] = char(online & 0xFF);
    tail[9] = char((online >> 8) & 0xFF);
    bytes.append(tail, 10);
    return bytes;
}

class StationFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = StationFilePath(dir.path());
    QByteArray contents() {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void setContents(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

TEST_F(StationFileTest, WriteCompareReadBack) {
    StationRecord r;
    r.SetName(u"ESD01");
    r.SetDesc(u"Line 2 gate");
    r.lastTime = ToDays(MakeDateTime(2018, 3, 5, 14, 7, 9));
    r.online = -1;
    ASSERT_TRUE(SaveStationRecord(path, 1, r));
    const QByteArray expected = handMade("ESD01     ", "Line 2 gate              ", r.lastTime, -1);
    ASSERT_EQ(expected.size(), 45);
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(contents().right(2), QByteArray("\xFF\xFF", 2));
    EXPECT_EQ(LoadStationRecord(path, 1), r);
}

TEST_F(StationFileTest, TextsAreCutAndPadded) {
    StationRecord r;
    r.SetName(u"ABCDEFGHIJKLMN");
    r.SetDesc(QString::fromLatin1("Caf\xE9 with a description longer than 25"));
    const QByteArray bytes = EncodeStationRecord(r);
    EXPECT_EQ(bytes.left(10), QByteArray("ABCDEFGHIJ"));
    EXPECT_EQ(bytes.mid(10, 25), QByteArray("Caf\xE9 with a description l"));
    EXPECT_EQ(DecodeStationRecord(bytes).stnName, QStringLiteral("ABCDEFGHIJ"));
}

TEST_F(StationFileTest, WritesAtPositionAndReadRule) {
    StationRecord seven;
    seven.SetName(u"ESD07");
    ASSERT_TRUE(SaveStationRecord(path, 7, seven));
    EXPECT_EQ(contents().size(), 7 * 45);
    EXPECT_EQ(contents().mid(6 * 45, 10), QByteArray("ESD07     "));

    EXPECT_EQ(LoadStationRecord(path, 7), seven);
    // Records 1 .. 6 are the gap the file system filled: they read as empty.
    EXPECT_EQ(LoadStationRecord(path, 3), StationRecord());
    EXPECT_EQ(LoadStationRecord(path, 8), StationRecord());  // past the end
    EXPECT_EQ(LoadStationRecord(path, 9), StationRecord());  // record p - 1 missing too
    EXPECT_EQ(LoadStationRecord(path, 0), StationRecord());
}

TEST_F(StationFileTest, MissingShortOrDamagedFiles) {
    EXPECT_EQ(LoadStationRecord(path, 1), StationRecord());  // no file
    setContents(QByteArray(44, 'x'));
    EXPECT_EQ(LoadStationRecord(path, 1), StationRecord());  // short
    setContents(QByteArray(45 + 20, '\xFF'));
    EXPECT_EQ(LoadStationRecord(path, 2), StationRecord());  // half a record 2
    const StationRecord junk = LoadStationRecord(path, 1);     // garbage bytes never crash
    EXPECT_EQ(junk.stnName.size(), 10);
}

// Several records at once, and the file is replaced whole: the bytes of
// other records, and any beyond the last record, stay as they were, and a
// write that cannot finish leaves the old file.
TEST_F(StationFileTest, ManyRecordsReplaceTheFileWhole) {
    const QByteArray before = QByteArray(45, 'a') + QByteArray(45, 'b') + QByteArray(45, 'c') + "tail";
    setContents(before);
    StationRecord two, five;
    two.SetName(u"ESD02");
    five.SetName(u"ESD05");
    ASSERT_TRUE(SaveStationRecords(path, {{2, two}, {5, five}}));
    const QByteArray after = contents();
    ASSERT_EQ(after.size(), 5 * 45);
    EXPECT_EQ(after.left(45), before.left(45));
    EXPECT_EQ(after.mid(45, 45), EncodeStationRecord(two));
    EXPECT_EQ(after.mid(90, 45), before.mid(90, 45));
    EXPECT_EQ(after.mid(135, 4), QByteArray("tail"));
    EXPECT_EQ(after.mid(139, 41), QByteArray(41, '\0'));
    EXPECT_EQ(after.mid(180, 45), EncodeStationRecord(five));

    // The directory refuses the new file: the old one stays whole.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const bool refused = !SaveStationRecords(path, {{1, five}});
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (refused) {
        EXPECT_EQ(contents(), after);  // (root may write anyway)
    }
}

TEST_F(StationFileTest, UnwritableFileFails) {
    EXPECT_FALSE(SaveStationRecord(dir.filePath(QStringLiteral("missing/stnset.dat")), 1, StationRecord()));
}

}  // namespace
