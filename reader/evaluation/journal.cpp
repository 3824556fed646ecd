/*
 * Keeps rows the database did not take in an SQLite file and sends them on later. Each row is
 * encoded into one blob and is waiting, sending or refused. Add inserts it; Replay marks a chunk
 * as sending, appends its rows to the database and decides by the answer whether each is deleted,
 * refused or kept. Both go through ready first, which opens the file, spaces out retries and has
 * startAnew replace a file that was removed or exchanged. Add and AddBehindWaiting switch to the
 * thread of home_ by themselves; Replay and Probe do not, so they must be called on it.
 */
#include "reader/evaluation/journal.h"

#include <QThread>

#include "common/datetime.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QScopeGuard>

#include <sys/stat.h>

namespace kelvane {
namespace {

// Rows marked as being sent in one commit.
constexpr int kChunk = 16;

// open selects these to check the table's shape, and startAnew reads them back by position, so a
// change of order here must be followed there.
const QString kColumns = QStringLiteral("seq, added, target_table, row_data, state, reason");

// Writes the number of columns, then each name with its value. The stream version is pinned here
// and in decode, so that rows left in the file stay readable after a change of Qt.
QByteArray encode(const ColumnValues& row) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << qint32(row.size());
    for (const auto& [column, value] : row) out << column << value;
    return bytes;
}

ColumnValues decode(const QByteArray& bytes) {
    ColumnValues row;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    qint32 n = 0;
    in >> n;
    // The status check ends the loop when the blob is shorter than its count promises. An empty
    // blob leaves n at 0 and gives a row without columns.
    for (qint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        QString column;
        QVariant value;
        in >> column >> value;
        row.append({column, value});
    }
    return row;
}

// A row that may have reached the database already is looked for there by
// the columns that tell tests apart.
QString presenceStatement(const QString& table, const ColumnValues& row, QVariantList* params) {
    QStringList conditions;
    for (const auto& [column, value] : row) {
        // Names and values are collected in the row's own order, so they match up: a row with id
        // and then timedate gives "id = ? AND timedate = ?" and two parameters.
        if (column == QLatin1String("timedate") || column == QLatin1String("id") || column == QLatin1String("cardno") ||
            column == QLatin1String("stnNo")) {
            conditions << column + QStringLiteral(" = ?");
            *params << value;
        }
    }
    // Without one of these columns there is nothing to ask by, and Replay sends the row without
    // looking for it.
    if (conditions.isEmpty()) return {};
    return QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, conditions.join(QStringLiteral(" AND ")));
}

// SQLite's "not a database" and "malformed": the file is not what it was.
bool damaged(const DbError& e) { return (e.number & 0xff) == 11 || (e.number & 0xff) == 26; }

}  // namespace

// A file held locked costs one bounded wait per retry, not one per test.
RowJournal::RowJournal(QString path, Notice onNotice, int retryMs)
    : path_(std::move(path)), notice_(std::move(onNotice)), retryMs_(retryMs) {
    QString ignored;
    ready(&ignored);
}

bool RowJournal::open(QString* error) {
    auto fail = [&](const DbError& e) {
        *error = e.Text();
        file_.Close();
        // The low byte is SQLite's primary result code; 1 is its general error, which a missing
        // column gives. startAnew calls open again, so without the startingAnew_ test a new file
        // failing the same way would send the two into endless recursion.
        if ((damaged(e) || (e.number & 0xff) == 1) && !startingAnew_) {
            // Not a journal (garbage, or a database of another shape): it is
            // kept for the site to look at, and the rows go to a new one.
            startAnew(QStringLiteral("does not open as a journal (%1)").arg(e.Text()), false);
            // By now startAnew has tried open on the new file; opened_ tells whether that worked.
            return opened_;
        }
        return false;
    };
    if (DbError e = file_.Open(QStringLiteral("sqlite:") + path_, {}, {})) return fail(e);
    if (DbError e = file_.Execute(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS waiting_rows (seq INTEGER PRIMARY KEY AUTOINCREMENT, added TEXT, "
            "target_table TEXT, row_data BLOB, state TEXT, reason TEXT)")))
        return fail(e);
    DbCursor shape;
    // CREATE TABLE IF NOT EXISTS leaves a table of the same name but other columns as it is. This
    // query returns no rows and fails if one of the columns is absent.
    if (DbError e = file_.Query(QStringLiteral("SELECT %1 FROM waiting_rows LIMIT 0").arg(kColumns), {}, shape))
        return fail(e);
    shape.Close();
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0) {
        *error = QStringLiteral("the journal file is not there after opening it");
        file_.Close();
        return false;
    }
    // Device and inode identify the file itself, not its name; ourFileStillThere compares them
    // later.
    device_ = st.st_dev;
    inode_ = st.st_ino;
    opened_ = true;
    hasFailed_ = false;
    // The counters are taken from the file, so rows left by an earlier run are replayed too.
    count();
    return true;
}

// A removed or renamed file stays usable through an open connection, so writes would go on
// succeeding in a file no longer at the path. Comparing identities also catches another file put
// under the same name.
bool RowJournal::ourFileStillThere() {
    struct stat st {};
    return ::stat(QFile::encodeName(path_).constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

// The order matters: first whether the file is still the one opened, then whether its connection
// broke, and only then whether to open. With retryMs_ at 3000, a call 1000 ms after a failure
// returns false without touching the file.
bool RowJournal::ready(QString* error) {
    if (opened_ && !ourFileStillThere()) {
        startAnew(QFileInfo::exists(path_) ? QStringLiteral("was replaced by another file")
                                           : QStringLiteral("was removed"),
                  true);
    }
    if (opened_ && file_.Broken()) {
        if (SteadyMs() - failedAt_ < retryMs_) {
            *error = file_.Broken().Text();
            return false;
        }
        file_.Close();
        opened_ = false;
    }
    if (opened_) return true;
    if (hasFailed_ && SteadyMs() - failedAt_ < retryMs_) {
        *error = QStringLiteral("not opened");
        return false;
    }
    if (open(error)) return true;
    hasFailed_ = true;
    failedAt_ = SteadyMs();
    return false;
}

// The failure is recorded before startAnew runs, because a successful open clears hasFailed_ and
// the new file can then be used at once. The error is handed back unchanged so that Add can still
// see that it meant damage.
DbError RowJournal::failed(const DbError& e) {
    hasFailed_ = true;
    failedAt_ = SteadyMs();
    if (damaged(e)) startAnew(QStringLiteral("is damaged (%1)").arg(e.Text()), true);
    return e;
}

QString RowJournal::moveAside() {
    const QFileInfo info(path_);
    const QString stamp = FormatDateTime(Now(), u"yyyymmdd-HHMMSS");
    QString aside;
    // Looks for a free name: a second file set aside within the same second gets "-2" before its
    // ".db".
    for (int n = 1;; ++n) {
        aside = info.dir().filePath(info.completeBaseName() + QStringLiteral(".aside-") + stamp +
                                    (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + QStringLiteral(".db"));
        if (!QFileInfo::exists(aside)) break;
    }
    // The write-ahead log and its index belong to the file they were
    // written for: left at the path they would be read into a new one.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        // The suffix goes after the whole new name, since SQLite looks for a log under its
        // database's name plus "-wal".
        if (QFileInfo::exists(path_ + suffix) && !QFile::rename(path_ + suffix, aside + suffix))
            QFile::remove(path_ + suffix);
    }
    return aside;
}

// Reads the old rows while the connection is still open, closes it, clears the path, opens a new
// file and copies the rows in. The order is fixed: a removed file can be read only through the
// open connection, and that is gone after Close.
void RowJournal::startAnew(const QString& why, bool keepRows) {
    startingAnew_ = true;
    const auto done = qScopeGuard([this] { startingAnew_ = false; });
    QList<Entry> kept;
    bool readAll = true;
    if (keepRows && opened_) {
        DbCursor c;
        if (file_.Query(QStringLiteral("SELECT %1 FROM waiting_rows ORDER BY seq").arg(kColumns), {}, c)) {
            readAll = false;
        } else {
            DbError e;
            while (c.Next(&e))
                kept.append({c.Value(0).value.toLongLong(), c.Value(1).value.toString(), c.Value(2).value.toString(),
                             c.Value(3).value.toByteArray(), c.Value(4).value.toString(), c.Value(5).value.toString()});
            if (e) readAll = false;
        }
    }
    file_.Close();
    opened_ = false;
    // A log left without its database also occupies the path, as SQLite would take it for the new
    // file's.
    const bool occupied = QFileInfo::exists(path_) || QFileInfo::exists(path_ + QStringLiteral("-wal"));
    const QString aside = occupied ? moveAside() : QString();
    QString text = QStringLiteral("Row journal %1 %2").arg(QFileInfo(path_).fileName(), why);
    if (!aside.isEmpty()) {
        // The path is still taken, so opened_ stays false and the site is told; a later ready
        // tries again.
        if (QFileInfo::exists(path_)) {
            text += QStringLiteral(": it cannot be moved aside, and no row can be kept until it is");
            if (notice_) notice_(text);
            return;
        }
        text += QStringLiteral(": moved aside as %1").arg(QFileInfo(aside).fileName());
    }
    QString error;
    if (!open(&error)) {
        text += QStringLiteral("; a new journal cannot be started: ") + error;
        if (notice_) notice_(text);
        return;
    }
    int copied = 0;
    // The copies go in as one transaction in the old order. They get new seq values, but their
    // sequence and their states stay, so a row marked as sending is still looked for first.
    if (!kept.isEmpty() && !file_.Execute(QStringLiteral("BEGIN"))) {
        for (const Entry& e : kept) {
            if (!file_.Execute(QStringLiteral("INSERT INTO waiting_rows (added, target_table, row_data, state, reason) "
                                              "VALUES (?, ?, ?, ?, ?)"),
                               {e.added, e.table, e.data, e.state, e.reason}))
                ++copied;
        }
        // If the commit fails none of the copies count, whatever the single inserts reported.
        if (file_.Execute(QStringLiteral("COMMIT"))) {
            copied = 0;
            rollback();
        }
    }
    // open counted the new file before the rows were copied in.
    count();
    text += QStringLiteral("; a new journal was started");
    if (keepRows) {
        text += QStringLiteral(" with the %1 rows the old one held").arg(copied);
        if (!readAll || copied < kept.size()) text += QStringLiteral(" (not all of them could be read)");
    }
    if (notice_) notice_(text);
}

void RowJournal::rollback() {
    // A transaction left open would hold every later write of the journal.
    if (file_.Execute(QStringLiteral("ROLLBACK"))) {
        // Closing ends the transaction that ROLLBACK could not; ready opens the file again later.
        file_.Close();
        opened_ = false;
    }
}

void RowJournal::count() {
    DbCursor c;
    waiting_ = refused_ = 0;
    if (file_.Query(QStringLiteral("SELECT state, COUNT(*) FROM waiting_rows GROUP BY state"), {}, c)) return;
    while (c.Next()) {
        const QString state = c.Value(0).value.toString();
        const int n = c.Value(1).value.toInt();
        // Every state but refused counts as waiting, rows marked as sending included: 3 waiting, 2
        // sending and 1 refused give waiting_ 5 and refused_ 1.
        if (state == QLatin1String("refused")) refused_ += n;
        else waiting_ += n;
    }
}

RowJournal::Kept RowJournal::KeptFor(const DbError& failure) {
    switch (failure.cause) {
    case DbError::Cause::Content: return Kept::Refused;
    // The connection may have failed after the row was stored, so only a look in the database can
    // tell.
    case DbError::Cause::Unreachable: return Kept::Uncertain;
    case DbError::Cause::Other: break;
    }
    return Kept::Waiting;
}

std::optional<bool> RowJournal::AddBehindWaiting(const QString& table, const ColumnValues& row, const QString& why,
                                                 QString* error) {
    std::optional<bool> kept;
    auto add = [&] {
        // The test and the insert run in one go on the journal's thread, so no replay can empty
        // the journal between them. When nothing waits, kept stays without a value.
        if (waiting_ > 0) kept = Add(table, row, Kept::Waiting, why, error);
    };
    // A blocking queued call to one's own thread would deadlock, hence the direct call. From other
    // threads the call returns only once the journal's thread has processed its events.
    if (QThread::currentThread() == home_.thread()) add();
    else QMetaObject::invokeMethod(&home_, add, Qt::BlockingQueuedConnection);
    return kept;
}

bool RowJournal::Add(const QString& table, const ColumnValues& row, Kept kept, const QString& why, QString* error) {
    if (QThread::currentThread() != home_.thread()) {
        bool kept_ = false;
        QString failure;
        // Capturing by reference is sound because the caller blocks until the lambda has run.
        QMetaObject::invokeMethod(
            &home_, [&] { kept_ = Add(table, row, kept, why, &failure); }, Qt::BlockingQueuedConnection);
        if (error) *error = failure;
        return kept_;
    }
    // An uncertain row is kept as one being sent: it is looked for first.
    const QString state = kept == Kept::Refused   ? QStringLiteral("refused")
                          : kept == Kept::Waiting ? QStringLiteral("waiting")
                                                  : QStringLiteral("sending");
    // Built once before the loop, so a second attempt stores the same time and data.
    const QVariantList values{FormatDateTime(Now(), u"yyyy-mm-dd HH:MM:SS"), table, encode(row), state, why};
    // A file found damaged is moved aside and the row goes to the new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ready(error)) return false;
        const DbError e = file_.Execute(
            QStringLiteral("INSERT INTO waiting_rows (added, target_table, row_data, state, reason) VALUES (?, ?, ?, ?, ?)"),
            values);
        if (!e) {
            (kept == Kept::Refused ? refused_ : waiting_) += 1;
            return true;
        }
        *error = e.Text();
        // For a damaged file failed has already run startAnew, and the second attempt meets the
        // new file. Other errors end here, as trying again at once would not help.
        if (!damaged(failed(e))) return false;
    }
    return false;
}

void RowJournal::Probe() {
    QString ignored;
    ready(&ignored);
}

DbError RowJournal::Replay(DbConnection& database,
                           const std::function<void(const QString&, const DbError&)>& onRefused, int budgetMs) {
    if (waiting_ == 0) {
        stalled_ = false;
        return {};
    }
    QString why;
    if (!ready(&why)) {
        stalled_ = true;
        return {-1, QStringLiteral("the journal cannot be read: ") + why};
    }
    QElapsedTimer clock;
    clock.start();
    // With the default 50 ms, 40 are left for sending.
    budgetMs -= budgetMs / 5;  // the journal's own commit at the end
    QList<qint64> written;  // taken by the database (or found there): to be deleted
    QList<qint64> notSent;  // marked as being sent, and not sent after all
    DbError stopped, journalError;
    auto journal = [&](const DbError& e) {
        // Only the first journal error is kept and passed to failed, which may exchange the file.
        if (e && !journalError) journalError = failed(e);
        return !e;
    };
    // The seq of the last row handled. Each chunk starts behind it, so a row put back in this
    // replay is not picked up again by it.
    qint64 after = 0;
    bool done = false;
    while (!done && !stopped && !journalError && clock.elapsed() < budgetMs) {
        struct Next {
            qint64 seq;
            QString table;
            QByteArray data;
            bool sending;
        };
        QList<Next> chunk;
        {
            DbCursor c;
            if (!journal(file_.Query(QStringLiteral("SELECT seq, target_table, row_data, state FROM waiting_rows "
                                                    "WHERE state <> 'refused' AND seq > ? ORDER BY seq LIMIT %1")
                                         .arg(kChunk),
                                     {after}, c)))
                break;
            while (c.Next())
                chunk.append({c.Value(0).value.toLongLong(), c.Value(1).value.toString(),
                              c.Value(2).value.toByteArray(), c.Value(3).value.toString() == QLatin1String("sending")});
        }
        if (chunk.isEmpty()) break;
        // A chunk that is not full is the last: 40 rows go as 16, 16 and 8.
        done = chunk.size() < kChunk;
        // Marked before they go, so that a reader stopped in between looks
        // for a row before it sends it again.
        if (!journal(file_.Execute(QStringLiteral("UPDATE waiting_rows SET state = 'sending' "
                                                  "WHERE state = 'waiting' AND seq BETWEEN ? AND ?"),
                                   {chunk.first().seq, chunk.last().seq})))
            break;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            const Next& entry = chunk[i];
            // Ends the replay and notes the rows from i on that this replay marked but did not
            // send. Those already sending when the chunk was read keep that state, because their
            // earlier outcome is still unknown.
            auto leaveRest = [&] {
                for (qsizetype j = i; j < chunk.size(); ++j)
                    if (!chunk[j].sending) notSent << chunk[j].seq;
                done = true;
            };
            if (stopped || journalError || clock.elapsed() >= budgetMs) {
                leaveRest();
                break;
            }
            after = entry.seq;
            const ColumnValues row = decode(entry.data);
            if (entry.sending) {
                QVariantList params;
                const QString sql = presenceStatement(entry.table, row, &params);
                if (!sql.isEmpty()) {
                    DbCursor c;
                    // If the look itself fails the row is not sent, since it might then be stored
                    // twice.
                    if (DbError e = database.Query(sql, params, c)) {
                        stopped = e;
                        leaveRest();
                        break;
                    }
                    if (c.Next() && c.Value(0).value.toInt() > 0) {
                        written << entry.seq;
                        continue;
                    }
                }
            }
            const DbError e = database.AppendRow(entry.table, row);
            if (!e) {
                written << entry.seq;
            } else if (e.cause == DbError::Cause::Content) {
                // A refusal is written down at once and does not stop the replay, so one bad value
                // cannot hold up the rows behind it.
                if (journal(file_.Execute(QStringLiteral("UPDATE waiting_rows SET state = 'refused', reason = ? "
                                                         "WHERE seq = ?"),
                                          {e.Text(), entry.seq}))) {
                    --waiting_;
                    ++refused_;
                }
                if (onRefused) onRefused(entry.table, e);
            } else {
                // No answer: the row may be there, so it stays one being
                // sent and is looked for first. An answer that refused it
                // for the moment: it waits.
                journal(file_.Execute(QStringLiteral("UPDATE waiting_rows SET state = ?, reason = ? WHERE seq = ?"),
                                      {e.Unreachable() ? QStringLiteral("sending") : QStringLiteral("waiting"), e.Text(),
                                       entry.seq}));
                stopped = e;
                // This row's state has just been set, so leaveRest must begin behind it: if the
                // fifth of 16 rows fails, the last 11 are put back.
                ++i;
                leaveRest();
                break;
            }
        }
    }
    // Rows left marked as being sent cost a look before they go; rows taken
    // but not deleted are found there and deleted then: neither goes twice.
    if (!journalError && (!written.isEmpty() || !notSent.isEmpty()) && journal(file_.Execute(QStringLiteral("BEGIN")))) {
        for (qint64 seq : notSent)
            journal(file_.Execute(QStringLiteral("UPDATE waiting_rows SET state = 'waiting' WHERE seq = ?"), {seq}));
        for (qint64 seq : written)
            journal(file_.Execute(QStringLiteral("DELETE FROM waiting_rows WHERE seq = ?"), {seq}));
        // waiting_ falls only once the deletions are committed; refused rows were taken off it
        // above.
        if (!journalError && journal(file_.Execute(QStringLiteral("COMMIT")))) waiting_ -= int(written.size());
        else rollback();
    }
    if (journalError) {
        // After a journal error the counters may no longer match the file, so they are taken from
        // it again.
        if (opened_ && !file_.Broken()) count();
        stalled_ = true;
        // The database's failure takes precedence over the journal's when both occurred.
        return stopped ? stopped : DbError{journalError.number, QStringLiteral("the journal: ") + journalError.description};
    }
    stalled_ = stopped.IsError();
    return stopped;
}

}  // namespace kelvane
