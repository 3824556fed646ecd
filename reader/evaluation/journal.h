#pragma once

#include "platform/database.h"

#include <QObject>

#include <sys/types.h>

#include <atomic>
#include <optional>

#include <functional>

namespace kelvane {

// Rows the database did not take, kept in an SQLite file of the reader's
// own until it does: a verdict that went out always has its row.
// A row waits when the database could not be reached, or could not take
// rows for the moment (a lock, a missing right); it is refused when the
// database rejects one of its values, and then it stays in the file for
// the site to see but is not tried again.
class RowJournal {
public:
    // What the journal has to tell the site about its own file (moved
    // aside, started anew); told as it happens, opening included.
    using Notice = std::function<void(const QString& text)>;
    // A journal that could not be written is tried again at most every retryMs.
    explicit RowJournal(QString path, Notice onNotice = {}, int retryMs = 3000);

    const QString& Path() const { return path_; }

    // Why a row is kept: the database refused a value of it; it could not
    // take rows for the moment; or the row was sent and no answer came, so
    // it may be there already (it is looked for before it is sent again).
    enum class Kept { Refused, Waiting, Uncertain };
    static Kept KeptFor(const DbError& failure);

    // Keeps a row; false (with why) when even the journal cannot keep it.
    // From another thread the row is handed to the journal's own thread,
    // and the caller waits for it to be kept.
    bool Add(const QString& table, const ColumnValues& row, Kept kept, const QString& why, QString* error);

    // A row for behind the waiting ones, decided on the journal's own thread
    // (a replay on it may just have emptied the journal): kept (true), not
    // kept (false, with why), or none (nothing waits: the row goes to the
    // database as usual).
    std::optional<bool> AddBehindWaiting(const QString& table, const ColumnValues& row, const QString& why,
                                         QString* error);

    int Waiting() const { return waiting_; }
    int Refused() const { return refused_; }
    // The last replay stopped because the database did not take a row.
    bool Stalled() const { return stalled_; }

    // Writes waiting rows to the database in the order they came, each
    // exactly once, for about budgetMs (so that stations are served in
    // between), and stops at the first the database cannot take yet. A row
    // it refuses for its content is marked refused and told through
    // onRefused. Returns the failure that stopped it, if any; Waiting()
    // tells whether rows are left.
    DbError Replay(DbConnection& database, const std::function<void(const QString& table, const DbError&)>& onRefused,
                   int budgetMs = kSliceMs);
    static constexpr int kSliceMs = 50;

    // Between tests: a journal that could not be written is tried again,
    // and a file removed or replaced under it is noticed.
    void Probe();

private:
    struct Entry {
        qint64 seq = 0;
        QString added, table;
        QByteArray data;
        QString state, reason;
    };

    // The journal ready for use: opened, reopened after a failure (at most
    // every few seconds), and still the file at its path.
    bool ready(QString* error);
    bool open(QString* error);
    bool ourFileStillThere();
    // A file that is not a journal, or no longer one, is moved aside and a
    // new one started with whatever rows could still be read.
    void startAnew(const QString& why, bool keepRows);
    QString moveAside();
    DbError failed(const DbError& e);
    void count();
    void rollback();

    QString path_;
    Notice notice_;
    qint64 retryMs_;
    DbConnection file_;
    bool opened_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    qint64 failedAt_ = 0;  // steady ms of the last failure to write
    bool hasFailed_ = false;
    // Read by the evaluation's threads; written on the journal's own.
    std::atomic<int> waiting_ = 0;
    std::atomic<int> refused_ = 0;
    std::atomic<bool> stalled_ = false;
    QObject home_;  // lives on the thread that made the journal
    bool startingAnew_ = false;
};

}  // namespace kelvane
