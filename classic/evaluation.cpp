/*
 * Looks up the holder of a card, records the test and builds the reply for the station. Each port
 * has its own connection and panel, both indexed by port number with slot 0 unused.
 * EvaluateClassicTest checks the port and leaves the steps to evaluate, which queries, fills the
 * panel, inserts a row and only then forms the reply. When a step fails, that port's connection is
 * closed, and its next test opens it again through the same open that OpenConnections uses at
 * start-up.
 */
#include "classic/evaluation.h"

#include "classic/protocol.h"
#include "common/datetime.h"
#include "common/text.h"
#include "platform/dialect.h"

#include <QDir>
#include <QFileInfo>

namespace kelvane::classic {

// The card is a parameter: a quote in a card is a character, not SQL.
const QString ClassicEvaluation::kLookupStatement =
    QStringLiteral("SELECT employee.card_no, employee.emp_id, employee.emp_name, "
                   "       employee.sup_id, employee.department, "
                   "       employee.esdtesting as ESDTest1,  "
                   "       department.dept_id, "
                   "       department.dept_sup, department.sup_name, department.sup_email, "
                   "       department.esdtesting as ESDTest2 "
                   "  FROM employee, department "
                   " WHERE employee.card_no = ?"
                   "   AND employee.department = department.dept_id ");

ClassicEvaluation::ClassicEvaluation(DataSource source) : source_(std::move(source)) {}

DbError ClassicEvaluation::open(int port) {
    // SQLite would make an empty file where none is, and every test would
    // then fail on a database nobody set up.
    if (DialectIsSqlite(source_.connectionString)) {
        // The file name is what follows the first colon, resolved against the base directory:
        // "sqlite:esd.db" with base "/data" gives "/data/esd.db". An absolute file name is used as
        // it stands.
        const QString file = source_.connectionString.mid(source_.connectionString.indexOf(QLatin1Char(':')) + 1).trimmed();
        const QString path = QDir(source_.baseDirectory.isEmpty() ? QDir::currentPath() : source_.baseDirectory)
                                 .absoluteFilePath(file);
        // A directory of that name is refused too, not just a missing file.
        if (!QFileInfo(path).isFile()) return {-1, QStringLiteral("there is no database file %1").arg(path)};
    }
    return connections_[size_t(port)].Open(source_.connectionString, source_.user, source_.password,
                                           source_.baseDirectory);
}

// Stops at the first failure, leaving the connections of lower ports open and those of higher
// ports unopened.
DbError ClassicEvaluation::OpenConnections() {
    for (int port = 1; port <= kPorts; ++port)
        if (DbError e = open(port)) return e;
    return {};
}

void ClassicEvaluation::CloseConnections() {
    for (DbConnection& c : connections_) c.Close();
}

bool ClassicEvaluation::ConnectionOpen(int port) const {
    return port >= 1 && port <= kPorts && connections_[size_t(port)].IsOpen();
}

DbOutcome<QString> ClassicEvaluation::EvaluateClassicTest(const QString& card, const QString& ws, const QString& lf,
                                                          const QString& rf, const QString& station, qint16 port) {
    // Checked before any indexing, since the port number picks the array slot.
    if (port < 1 || port > kPorts) return {{}, {-1, QStringLiteral("no port %1").arg(port)}};
    DbOutcome<QString> outcome = evaluate(card, ws, lf, rf, station, port);
    // Any error closes the connection, whether it came from the lookup, a column or the insert.
    // The failed test itself is not repeated.
    if (!outcome.Ok()) connections_[size_t(port)].Close();
    return outcome;
}

DbOutcome<QString> ClassicEvaluation::evaluate(const QString& card, const QString& ws, const QString& lf,
                                               const QString& rf, const QString& station, int port) {
    DbConnection& db = connections_[size_t(port)];
    if (!db.IsOpen()) {
        if (DbError e = open(port)) return {{}, e};
    }

    // 1, 2: the employee and department, each column through NullToSpace;
    // all empty when the card is not found.
    DbCursor cursor;
    if (DbError e = db.Query(kLookupStatement, {card}, cursor)) return {{}, e};
    QString empId, empName, deptId, deptSup, supName, supEmail, esdTest1, esdTest2;
    DbError rowError;
    // Next returning false has two meanings. Without an error the card is unknown, or its
    // department has no row in the department table, as the statement joins the two; the test is
    // then still recorded, with empty names. With an error the test fails. If several rows match,
    // the first one counts.
    if (cursor.Next(&rowError)) {
        const std::pair<const char*, QString*> columns[] = {
            {"emp_id", &empId},     {"emp_name", &empName},   {"dept_id", &deptId},    {"dept_sup", &deptSup},
            {"sup_name", &supName}, {"sup_email", &supEmail}, {"ESDTest1", &esdTest1}, {"ESDTest2", &esdTest2}};
        for (const auto& [name, target] : columns) {
            const auto value = cursor.Value(QString::fromLatin1(name));
            if (!value.Ok()) return {{}, value.error};
            *target = NullToSpace(value.value).toString();
        }
    } else if (rowError) {
        return {{}, rowError};
    }
    // The lookup is finished with before the insert below uses the same connection.
    cursor.Close();

    // 4: the panel shows the test as received.
    const DateTime now = Now();
    ClassicPanel& panel = panels_[size_t(port)];
    panel.cardNo = card;
    panel.empId = empId;
    panel.name = empName;
    panel.date = FormatDateTime(now, u"dd-mmm-yyyy");
    panel.time = FormatDateTime(now, u"HH:MM:SS");
    panel.dpt = deptId;
    panel.spv = deptSup;
    panel.station = station;
    panel.wrist = ws;
    panel.left = lf;
    panel.right = rf;
    // Told before the insert, so the panel shows a test even when storing it then fails.
    if (panelChanged) panelChanged(port);

    // 3, 5: one new row, by INSERT; the table itself is never read.
    const ColumnValues row = {
        {QStringLiteral("timedate"), now},      {QStringLiteral("cardno"), card},
        {QStringLiteral("emp_id"), empId},      {QStringLiteral("emp_name"), empName},
        {QStringLiteral("dept_id"), deptId},    {QStringLiteral("sup_id"), deptSup},
        {QStringLiteral("sup_name"), supName},  {QStringLiteral("WS"), ws},
        {QStringLiteral("LF"), lf},             {QStringLiteral("RF"), rf},
        {QStringLiteral("stnNo"), station}};
    // The row's sup_id comes from the department's dept_sup, not from the employee's own sup_id. A
    // failed insert returns before the reply is built, so a station gets an answer only for a test
    // that was stored.
    if (DbError e = db.AppendRow(QStringLiteral("ESDResult"), row)) return {{}, e};

    // 6
    return {ClassicReply(empName, esdTest1, esdTest2), {}};
}

}  // namespace kelvane::classic
