#pragma once

#include "common/datetime.h"
#include "platform/database.h"

#include <QElapsedTimer>

#include <optional>

namespace kelvane {

// The reader's one connection, borrowed by the look-ups and the recording.
class SharedDatabase {
public:
    // dsn empty means the default data source, opened without a login.
    SharedDatabase(QString dsn, QString userId, QString password, QString baseDirectory = {},
                   int probeMs = kProbeSeconds * 1000);

    // Makes the connection ready for a test. An open connection that is
    // alive, or that answered within kTrustedMs, is kept; one that is
    // closed, broken or dead is opened again, and so is one on which a
    // statement failed (rights and tables are read when a session starts).
    // A connection found dead after a rest, or broken long ago, is opened
    // again at once: only when that fails is the database down. While it
    // is known to be unreachable it is tried again at most every
    // probe interval; in between the last failure comes back at once. A
    // failure to open is handed back unchanged.
    DbError ConnectDatabase();
    static constexpr int kProbeSeconds = 3;
    static constexpr int kTrustedMs = 1000;
    // Between tests: a connection that is broken or down is tried again
    // (at most every probe interval, and after an opening that waited long,
    // ten times that wait later), so that the first test after an outage
    // or a long rest does not meet an old failure.
    DbError Probe();
    // True while the database is known to be unreachable.
    bool Down() const { return down_; }
    // The server's clock, or the PC's when the query gives no row; a
    // reading noted since the last call is taken instead of asking.
    DbOutcome<DateTime> GetServerTime();
    // A statement the test runs anyway brought the server's clock along:
    // one question fewer. A value that is no time is ignored.
    void NoteServerTime(const QVariant& value);
    void ForgetServerTime() { noted_.reset(); }

    DbConnection& Connection() { return connection_; }
    const QString& ConnectionString() const { return connection_.ConnectionString(); }

private:
    QString dsn_, userId_, password_, baseDirectory_;
    DbConnection connection_;
    int probeMs_;
    bool down_ = false;
    qint64 attemptMs_ = 0;  // how long the last opening took
    DbError lastFailure_;
    QElapsedTimer sinceAttempt_;
    std::optional<DateTime> noted_;
};

}  // namespace kelvane
