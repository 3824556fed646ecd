// The reader's station serial lines on socat pseudo-terminals, on a pinned
// steady clock.
#include "reader/seriallinks.h"
#include "support/qtprint.h"

#include "support/deaddevice.h"
#include "support/events.h"
#include "support/fixedclock.h"
#include "support/ptypair.h"

#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kelvane;

namespace {


// A port that failed is tried again every 5 s, and only one that was lost or
// that the site named; tries that fail say nothing. Port N is "gateN".
TEST(SerialLinks, FailedPortsAreTriedAgainEvery5Seconds) {
    FixedClock clock(MakeDateTime(2026, 3, 2, 8, 0, 0));
    QTemporaryDir dir;
    auto pty = std::make_unique<PtyPair>(dir.path(), q("gate3"), q("station3"));
    ASSERT_TRUE(pty->Ready());
    SerialLinks serial(21, [&](int port) { return dir.filePath(QStringLiteral("gate%1").arg(port)); });
    serial.OpenAll();
    ASSERT_TRUE(serial.IsOpen(2));
    EXPECT_FALSE(serial.IsOpen(3));
    serial.KeepTrying(3);  // port 4, named by the site
    // There now, but no line: each try of them is seen.
    DeadDevice named(dir.filePath(q("gate4"))), unnamed(dir.filePath(q("gate5")));
    ASSERT_TRUE(named.Ready() && unnamed.Ready());

    pty->Stop();
    QString error;
    ASSERT_TRUE(Until([&] {
        serial.Collect(2, &error);
        return !error.isEmpty();
    }));
    EXPECT_FALSE(serial.IsOpen(2));

    struct Step {
        const char* name;
        int seconds;       // the clock moves on this far first
        bool plugBack;     // socat is started again under the same names
        QList<int> opened; // what Reopen gives
        bool namedTried;
    };
    const Step steps[] = {
        {"at once: not yet", 0, false, {}, false},
        {"4 s on: not yet", 4, false, {}, false},
        {"5 s on: tried, nothing there", 1, false, {}, true},
        {"plugged back, 4 s after the last try", 4, true, {}, false},
        {"5 s after the last try", 1, false, {2}, true},
        {"5 s on: only the named port", 5, false, {}, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.plugBack) {
            pty = std::make_unique<PtyPair>(dir.path(), q("gate3"), q("station3"));
            ASSERT_TRUE(pty->Ready());
        }
        clock.Advance(s.seconds);
        EXPECT_EQ(serial.Reopen(), s.opened);
        EXPECT_EQ(named.WaitForOpen(0), s.namedTried);
        EXPECT_FALSE(unnamed.WaitForOpen(0));
    }
    EXPECT_TRUE(serial.IsOpen(2));
    EXPECT_FALSE(serial.IsOpen(3));

    // The new device carries the station's bytes.
    bool arrived = false;
    serial.onBytesArrived = [&] { arrived = true; };
    QSerialPort station(pty->B());
    ASSERT_TRUE(station.open(QIODevice::ReadWrite));
    station.write("DevName$GATE3\r");
    station.flush();
    QByteArray in;
    EXPECT_TRUE(Until([&] {
        in += serial.Collect(2, &error);
        return in.size() >= 14;
    }));
    EXPECT_EQ(in, QByteArray("DevName$GATE3\r"));
    EXPECT_TRUE(arrived);
}

}  // namespace
