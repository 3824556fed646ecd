#pragma once

#include "platform/database.h"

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
    explicit RowJournal(QString path);

    const QString& Path() const { return path_; }

    // Why a row is kept: the database refused a value of it; it could not
    // take rows for the moment; or the row was sent and no answer came, so
    // it may be there already (it is looked for before it is sent again).
    enum class Kept { Refused, Waiting, Uncertain };
    static Kept KeptFor(const DbError& failure);

    // Keeps a row; false (with why) when even the journal cannot keep it.
    bool Add(const QString& table, const ColumnValues& row, Kept kept, const QString& why, QString* error);

    int Waiting() const { return waiting_; }
    int Refused() const { return refused_; }

    // Writes the waiting rows to the database in the order they came, each
    // exactly once, and stops at the first the database cannot take yet.
    // A row it refuses for its content is marked refused and told through
    // onRefused. Returns the failure that stopped it, if any.
    DbError Replay(DbConnection& database, const std::function<void(const QString& table, const DbError&)>& onRefused);

private:
    bool open(QString* error);
    void count();

    QString path_;
    DbConnection file_;
    bool opened_ = false;
    int waiting_ = 0;
    int refused_ = 0;
};

}  // namespace kelvane
