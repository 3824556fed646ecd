#include "reader/evaluation/shareddatabase.h"

#include "platform/dialect.h"

namespace kelvane {

SharedDatabase::SharedDatabase(QString dsn, QString userId, QString password, QString baseDirectory, int probeMs)
    : dsn_(std::move(dsn)),
      userId_(std::move(userId)),
      password_(std::move(password)),
      baseDirectory_(std::move(baseDirectory)),
      probeMs_(probeMs) {}

void DatabaseOutage::Found(const DbError& failure) {
    const std::lock_guard lock(mutex_);
    last_ = {failure, SteadyMs()};
}

void DatabaseOutage::Over() {
    const std::lock_guard lock(mutex_);
    if (last_.at != kNever) ++epoch_;
    last_ = {};
}

void DatabaseOutage::Probing(bool on) {
    {
        const std::lock_guard lock(mutex_);
        probing_ = on;
    }
    probed_.notify_all();
}

void DatabaseOutage::WaitWhileProbing(int ms) {
    std::unique_lock lock(mutex_);
    probed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !probing_; });
}

void DatabaseOutage::Renewed() {
    const std::lock_guard lock(mutex_);
    ++renewals_;
}

quint64 DatabaseOutage::Renewals() const {
    const std::lock_guard lock(mutex_);
    return renewals_;
}

quint64 DatabaseOutage::Epoch() const {
    const std::lock_guard lock(mutex_);
    return epoch_;
}

bool DatabaseOutage::Standing() const {
    const std::lock_guard lock(mutex_);
    return last_.at != kNever;
}

std::optional<DatabaseOutage::Known> DatabaseOutage::Within(int ms) const {
    const std::lock_guard lock(mutex_);
    if (last_.at == kNever || SteadyMs() - last_.at >= ms) return std::nullopt;
    return last_;
}

void SharedDatabase::AfterTest() {
    if (!outage_ || down_ || !connection_.FailedWithin(probeMs_)) return;
    goDown(connection_.Broken());
    attemptMs_ = 0;
    outage_->Found(lastFailure_);
}

void SharedDatabase::goDown(const DbError& failure) {
    down_ = true;
    lastFailure_ = failure;
    sinceAttempt_.start();
    if (outage_) downEpoch_ = outage_->Epoch();
}

DbError SharedDatabase::ConnectDatabase() {
    if (outage_) {
        if (!probing_) outage_->WaitWhileProbing(DbConnection::TimeoutMs() + kTrustedMs);
        // Another connection has reached the database since this one
        // could not: no need to wait for the probe interval.
        if (down_ && outage_->Epoch() != downEpoch_) return reopen();
        if (const auto known = outage_->Within(probeMs_);
            !down_ && known && !connection_.AnsweredWithin(int(SteadyMs() - known->at)))
            return known->failure;
    }
    const bool stale = connection_.Stale() || (outage_ && outage_->Renewals() != renewals_);
    // A connection that answered a moment ago is not asked again: during a
    // rush that question would be one round trip in seven. Had it died
    // since, the test's first statement fails as unreachable, as the
    // question would have.
    if (!stale && connection_.AnsweredWithin(kTrustedMs)) {
        down_ = false;
        return {};
    }
    // A statement that failed to reach the database a moment ago counts as
    // the first failed attempt: a hung server costs one time-out, not one
    // per test.
    if (!down_ && connection_.FailedWithin(probeMs_)) {
        goDown(connection_.Broken());
        attemptMs_ = 0;
    }
    if (down_ && sinceAttempt_.isValid() && sinceAttempt_.elapsed() < probeMs_) return lastFailure_;
    if (!down_ && !connection_.Broken() && !stale) {
        QElapsedTimer asked;
        asked.start();
        if (connection_.Alive()) return {};
        // No answer within the time-out: the server hangs, and a new
        // session would only wait as long again.
        if (connection_.Broken().Unreachable() && asked.elapsed() >= DbConnection::TimeoutMs() / 2) {
            goDown(connection_.Broken());
            attemptMs_ = asked.elapsed();
            if (outage_) outage_->Found(lastFailure_);
            return lastFailure_;
        }
    }
    // Closed, stale, found dead after a while at rest (a server drops idle
    // sessions), broken long ago, or time to try again: opened anew now, so
    // only a database that cannot be reached now is an outage.
    return reopen();
}

DbError SharedDatabase::reopen() {
    const bool stale = connection_.Stale();
    connection_.Close();
    QElapsedTimer attempt;
    attempt.start();
    const DbError e = dsn_.isEmpty() ? connection_.Open(kDefaultDataSource, {}, {}, baseDirectory_)
                                     : connection_.Open(dsn_, userId_, password_, baseDirectory_);
    down_ = false;
    if (e) goDown(e);
    lastFailure_ = e;
    attemptMs_ = attempt.elapsed();
    sinceAttempt_.start();
    if (outage_) {
        if (e.Unreachable()) outage_->Found(e);
        else if (!e) outage_->Over();
        // A session that failed for a right or a table was opened anew:
        // the others' sessions may be as old, and are opened anew too.
        if (!e && stale) outage_->Renewed();
        renewals_ = outage_->Renewals();
    }
    return e;
}

DbError SharedDatabase::Probe() {
    const bool othersDown = outage_ && outage_->Standing();
    if (!down_ && !connection_.Broken() && !othersDown) return {};
    // A probe holds the stations for as long as the database takes to fail:
    // after one that waited (a hung server), the next comes ten times as late.
    if (down_ && sinceAttempt_.isValid() && sinceAttempt_.elapsed() < 10 * attemptMs_) return lastFailure_;
    if (outage_) outage_->Probing(true);
    probing_ = true;
    // Another connection of the reader found the database unreachable:
    // this one goes to the server anew, and an answer tells the others.
    const DbError e = !down_ && !connection_.Broken() ? reopen() : ConnectDatabase();
    probing_ = false;
    if (outage_) outage_->Probing(false);
    return e;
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
