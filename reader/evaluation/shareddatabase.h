#pragma once

#include "common/datetime.h"
#include "platform/database.h"

#include <QElapsedTimer>

#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kelvane {

// What the connections of one reader know together: one that found the
// database unreachable spares the others a wait of their own.
class DatabaseOutage {
public:
    struct Known {
        DbError failure;
        qint64 at = kNever;  // steady ms
    };
    void Found(const DbError& failure);
    void Over();
    // A failure found and not yet over.
    bool Standing() const;
    // Counts the outages that ended.
    quint64 Epoch() const;
    // Counts the sessions opened anew after a statement failed for a right
    // or a table: what one session was refused, the others may be too.
    void Renewed();
    quint64 Renewals() const;
    // While a probe goes to the server, the others wait for what it finds
    // (at most ms), as they would on one connection.
    void Probing(bool on);
    void WaitWhileProbing(int ms);
    // The last failure, if found within the last ms.
    std::optional<Known> Within(int ms) const;

private:
    mutable std::mutex mutex_;
    Known last_;
    quint64 epoch_ = 0;
    quint64 renewals_ = 0;
    bool probing_ = false;
    std::condition_variable probed_;
};

// A connection of the reader, borrowed by the look-ups and the recording.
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
    // Shared with the reader's other connections: while one of them found
    // the database unreachable within the probe interval, a test on this
    // one fails at once too (unless this one answered since).
    void ShareOutage(std::shared_ptr<DatabaseOutage> outage) { outage_ = std::move(outage); }
    // After a test: a failure to reach the database is told to the others.
    void AfterTest();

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
    DbError reopen();
    void goDown(const DbError& failure);

    QString dsn_, userId_, password_, baseDirectory_;
    DbConnection connection_;
    int probeMs_;
    bool down_ = false;
    qint64 attemptMs_ = 0;  // how long the last opening took
    DbError lastFailure_;
    QElapsedTimer sinceAttempt_;
    std::optional<DateTime> noted_;
    std::shared_ptr<DatabaseOutage> outage_;
    quint64 downEpoch_ = 0;  // the outages over when this one went down
    quint64 renewals_ = 0;   // the renewals when this session was opened
    bool probing_ = false;
};

}  // namespace kelvane
