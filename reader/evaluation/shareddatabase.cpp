#include "reader/evaluation/shareddatabase.h"

#include "platform/dialect.h"

namespace kelvane {

SharedDatabase::SharedDatabase(QString dsn, QString userId, QString password, QString baseDirectory, int probeMs)
    : dsn_(std::move(dsn)),
      userId_(std::move(userId)),
      password_(std::move(password)),
      baseDirectory_(std::move(baseDirectory)),
      probeMs_(probeMs) {}

DbError SharedDatabase::ConnectDatabase() {
    // A connection that answered a moment ago is not asked again: during a
    // rush that question would be one round trip in seven. Had it died
    // since, the test's first statement fails as unreachable, as the
    // question would have.
    if (!connection_.Stale() && connection_.AnsweredWithin(kTrustedMs)) {
        down_ = false;
        return {};
    }
    // A statement that failed to reach the database a moment ago counts as
    // the first failed attempt: a hung server costs one time-out, not one
    // per test.
    if (!down_ && connection_.FailedWithin(probeMs_)) {
        down_ = true;
        lastFailure_ = connection_.Broken();
        sinceAttempt_.start();
        attemptMs_ = 0;
    }
    if (down_ && sinceAttempt_.isValid() && sinceAttempt_.elapsed() < probeMs_) return lastFailure_;
    if (!down_ && !connection_.Broken() && !connection_.Stale() && connection_.Alive()) return {};
    // Closed, stale, found dead after a while at rest (a server drops idle
    // sessions), broken long ago, or time to try again: opened anew now, so
    // only a database that cannot be reached now is an outage.
    connection_.Close();
    QElapsedTimer attempt;
    attempt.start();
    const DbError e = dsn_.isEmpty() ? connection_.Open(kDefaultDataSource, {}, {}, baseDirectory_)
                                     : connection_.Open(dsn_, userId_, password_, baseDirectory_);
    down_ = e.IsError();
    lastFailure_ = e;
    attemptMs_ = attempt.elapsed();
    sinceAttempt_.start();
    return e;
}

DbError SharedDatabase::Probe() {
    if (!down_ && !connection_.Broken()) return {};
    // A probe holds the stations for as long as the database takes to fail:
    // after one that waited (a hung server), the next comes ten times as late.
    if (down_ && sinceAttempt_.isValid() && sinceAttempt_.elapsed() < 10 * attemptMs_) return lastFailure_;
    return ConnectDatabase();
}

namespace {

// To the second, as the server's own statement is read.
DbOutcome<DateTime> serverTimeOf(const QVariant& value) {
    if (value.isNull()) return {{}, DbError::InvalidUseOfNull(QStringLiteral("server time"))};
    DateTime t = value.toDateTime();
    if (!t.isValid()) {
        const auto parsed = ParseDateTime(value.toString().left(19));
        if (!parsed) return {{}, DbError::TypeMismatch(QStringLiteral("server time"))};
        t = *parsed;
    }
    return {QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second())), {}};
}

}  // namespace

void SharedDatabase::NoteServerTime(const QVariant& value) {
    const auto t = serverTimeOf(value);
    if (t.Ok()) noted_ = t.value;
}

DbOutcome<DateTime> SharedDatabase::GetServerTime() {
    if (noted_) {
        const DateTime t = *noted_;
        noted_.reset();
        return {t, {}};
    }
    const QString sql = ServerTimeStatement(ConnectionString());
    if (sql.isEmpty()) return {Now(), {}};
    DbCursor cursor;
    if (DbError e = connection_.Query(sql, {}, cursor)) return {{}, e};
    DbError e;
    if (!cursor.Next(&e)) {
        if (e) return {{}, e};
        return {Now(), {}};
    }
    const auto value = cursor.Value(0);
    if (!value.Ok()) return {{}, value.error};
    return serverTimeOf(value.value);
}

}  // namespace kelvane
