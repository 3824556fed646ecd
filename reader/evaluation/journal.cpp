#include "reader/evaluation/journal.h"

#include "common/datetime.h"

#include <QDataStream>
#include <QIODevice>

namespace kelvane {
namespace {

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
    for (qint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        QString column;
        QVariant value;
        in >> column >> value;
        row.append({column, value});
    }
    return row;
}

// A row that may have reached the database before the reader stopped is
// looked for there by the columns that tell tests apart.
QString presenceStatement(const QString& table, const ColumnValues& row, QVariantList* params) {
    QStringList conditions;
    for (const auto& [column, value] : row) {
        if (column == QLatin1String("timedate") || column == QLatin1String("id") || column == QLatin1String("cardno") ||
            column == QLatin1String("stnNo")) {
            conditions << column + QStringLiteral(" = ?");
            *params << value;
        }
    }
    if (conditions.isEmpty()) return {};
    return QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, conditions.join(QStringLiteral(" AND ")));
}

}  // namespace

RowJournal::RowJournal(QString path) : path_(std::move(path)) {
    QString ignored;
    open(&ignored);
}

bool RowJournal::open(QString* error) {
    if (opened_) return true;
    if (DbError e = file_.Open(QStringLiteral("sqlite:") + path_, {}, {})) {
        *error = e.Text();
        return false;
    }
    if (DbError e = file_.Execute(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS waiting_rows (seq INTEGER PRIMARY KEY AUTOINCREMENT, added TEXT, "
            "target_table TEXT, row_data BLOB, state TEXT, reason TEXT)"))) {
        *error = e.Text();
        file_.Close();
        return false;
    }
    opened_ = true;
    count();
    return true;
}

void RowJournal::count() {
    DbCursor c;
    waiting_ = refused_ = 0;
    if (file_.Query(QStringLiteral("SELECT state, COUNT(*) FROM waiting_rows GROUP BY state"), {}, c)) return;
    while (c.Next()) {
        const QString state = c.Value(0).value.toString();
        const int n = c.Value(1).value.toInt();
        if (state == QLatin1String("refused")) refused_ += n;
        else waiting_ += n;
    }
}

RowJournal::Kept RowJournal::KeptFor(const DbError& failure) {
    switch (failure.cause) {
    case DbError::Cause::Content: return Kept::Refused;
    case DbError::Cause::Unreachable: return Kept::Uncertain;
    case DbError::Cause::Other: break;
    }
    return Kept::Waiting;
}

bool RowJournal::Add(const QString& table, const ColumnValues& row, Kept kept, const QString& why, QString* error) {
    if (!open(error)) return false;
    // An uncertain row is kept as one being sent: it is looked for first.
    const QString state = kept == Kept::Refused   ? QStringLiteral("refused")
                          : kept == Kept::Waiting ? QStringLiteral("waiting")
                                                  : QStringLiteral("sending");
    const DbError e = file_.Execute(
        QStringLiteral("INSERT INTO waiting_rows (added, target_table, row_data, state, reason) VALUES (?, ?, ?, ?, ?)"),
        {FormatDateTime(Now(), u"yyyy-mm-dd HH:MM:SS"), table, encode(row), state, why});
    if (e) {
        *error = e.Text();
        return false;
    }
    (kept == Kept::Refused ? refused_ : waiting_) += 1;
    return true;
}

DbError RowJournal::Replay(DbConnection& database,
                           const std::function<void(const QString&, const DbError&)>& onRefused) {
    if (waiting_ == 0 || !opened_) return {};
    struct Entry {
        qint64 seq;
        QString table;
        ColumnValues row;
        bool sending;
    };
    QList<Entry> entries;
    {
        DbCursor c;
        if (DbError e = file_.Query(QStringLiteral("SELECT seq, target_table, row_data, state FROM waiting_rows "
                                                   "WHERE state <> 'refused' ORDER BY seq"),
                                    {}, c))
            return e;
        while (c.Next())
            entries.append({c.Value(0).value.toLongLong(), c.Value(1).value.toString(),
                            decode(c.Value(2).value.toByteArray()),
                            c.Value(3).value.toString() == QLatin1String("sending")});
    }
    auto mark = [this](qint64 seq, const char* state, const QString& reason = {}) {
        file_.Execute(QStringLiteral("UPDATE waiting_rows SET state = ?, reason = ? WHERE seq = ?"),
                      {QString::fromLatin1(state), reason, seq});
    };
    DbError stopped;
    for (const Entry& entry : entries) {
        if (entry.sending) {
            QVariantList params;
            const QString sql = presenceStatement(entry.table, entry.row, &params);
            DbCursor c;
            if (!sql.isEmpty()) {
                if (DbError e = database.Query(sql, params, c)) {
                    stopped = e;
                    break;
                }
                if (c.Next() && c.Value(0).value.toInt() > 0) {
                    file_.Execute(QStringLiteral("DELETE FROM waiting_rows WHERE seq = ?"), {entry.seq});
                    continue;
                }
            }
        }
        // Marked before it goes, so that a reader stopped in between looks
        // for the row before it sends it again.
        mark(entry.seq, "sending");
        const DbError e = database.AppendRow(entry.table, entry.row);
        if (!e) {
            file_.Execute(QStringLiteral("DELETE FROM waiting_rows WHERE seq = ?"), {entry.seq});
        } else if (e.cause == DbError::Cause::Content) {
            mark(entry.seq, "refused", e.Text());
            if (onRefused) onRefused(entry.table, e);
        } else {
            mark(entry.seq, "waiting", e.Text());
            stopped = e;
            break;
        }
    }
    count();
    return stopped;
}

}  // namespace kelvane
