/*
 * Turns the board, a page of tests and a report into JSON objects, and the tests and the report
 * into CSV bytes. The functions keep no state and read nothing but their arguments. A missing time
 * or measurement becomes null in JSON and an empty cell in CSV, so it cannot be mistaken for zero.
 * Every CSV row, headings included, passes through CsvLine and so through CsvCell, which is the
 * one place where quoting is decided.
 */
#include "web/output.h"

#include <QJsonArray>

#include <algorithm>

namespace kelvane::web {
namespace {

// A default QJsonValue is null, so a measured 0 stays the number 0 and differs from no
// measurement.
QJsonValue orNull(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(); }

}  // namespace

// An invalid time gives null rather than an empty string. The text carries no zone offset and
// drops milliseconds, so a reader of the JSON cannot tell the zone from it.
QJsonValue IsoTime(const QDateTime& time) {
    if (!time.isValid()) return {};
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// The form for people and CSV cells: a space in place of the T, and empty text for an invalid
// time.
QString ShownTime(const QDateTime& time) {
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// Gives at most three decimals without trailing zeros, and empty text when there is no value.
QString Reading(const std::optional<double>& v) {
    if (!v) return {};
    // Three fixed decimals guarantee a point for the trimming below, which stops once the point is
    // gone: 12.500 becomes 12.5, and 100.000 becomes 100 without losing the zeros before the
    // point. 0.0004 rounds to 0.000 and ends as 0.
    QString s = QString::number(*v, 'f', 3);
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.')))) s.chop(1);
    return s;
}

// Takes a fraction, not a percentage: 0.975 gives 97.5%. Unlike Reading it keeps a trailing zero,
// so 0.5 gives 50.0%.
QString Percent(const std::optional<double>& share) {
    return share ? QString::number(*share * 100, 'f', 1) + QLatin1Char('%') : QString();
}

QJsonObject BoardJson(const Board& board) {
    QJsonArray readers, stations;
    for (const ReaderFile& r : board.readers)
        readers.append(QJsonObject{{QStringLiteral("dir"), r.dir},
                                   {QStringLiteral("written"), IsoTime(r.written)},
                                   {QStringLiteral("stale"), r.stale}});
    for (const StationTile& s : board.stations) {
        // Stays null for a station without a last test; the key is sent all the same.
        QJsonValue last;
        if (s.lastTest) {
            const LastTest& t = *s.lastTest;
            last = QJsonObject{{QStringLiteral("time"), IsoTime(t.time)}, {QStringLiteral("card"), t.card},
                               {QStringLiteral("empId"), t.empId},   {QStringLiteral("name"), t.name},
                               {QStringLiteral("ws"), t.ws},         {QStringLiteral("lf"), t.lf},
                               {QStringLiteral("rf"), t.rf},         {QStringLiteral("passed"), t.passed}};
        }
        // The failures are derived, not stored in the tile: 40 tests with 37 passed give 3 failed.
        // That holds as long as both counts cover the same tests.
        stations.append(QJsonObject{
            {QStringLiteral("reader"), s.reader},
            {QStringLiteral("panel"), s.panel},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("description"), s.description},
            {QStringLiteral("lastHeard"), IsoTime(s.lastHeard)},
            {QStringLiteral("online"), s.online},
            {QStringLiteral("today"), QJsonObject{{QStringLiteral("tests"), s.tests},
                                                  {QStringLiteral("passed"), s.passed},
                                                  {QStringLiteral("failed"), s.tests - s.passed}}},
            {QStringLiteral("lastTest"), last}});
    }
    // The figures may be older than the tiles: the database is read apart,
    // and a page says so when they are.
    const QJsonValue age = board.figuresRead.isValid()
                               ? QJsonValue(std::max<qint64>(0, board.figuresRead.secsTo(board.generated)))
                               : QJsonValue();
    // figuresAge is in seconds: figures read at 12:00:00 for a board generated at 12:00:45 give
    // 45. It is held at 0 if the read is the later of the two, and is null when there has been no
    // read. database is null when there is no error text, so a page can test it directly.
    return {{QStringLiteral("generated"), IsoTime(board.generated)},
            {QStringLiteral("readers"), readers},
            {QStringLiteral("stations"), stations},
            {QStringLiteral("figuresRead"), IsoTime(board.figuresRead)},
            {QStringLiteral("figuresAge"), age},
            {QStringLiteral("database"), board.databaseError.isEmpty() ? QJsonValue() : QJsonValue(board.databaseError)}};
}

// Measurements go through orNull; the other fields are passed on as they stand.
QJsonObject TestsJson(const TestPage& page) {
    QJsonArray tests;
    for (const TestRow& t : page.tests)
        tests.append(QJsonObject{{QStringLiteral("time"), IsoTime(t.time)},   {QStringLiteral("card"), t.card},
                                 {QStringLiteral("empId"), t.empId},          {QStringLiteral("name"), t.name},
                                 {QStringLiteral("department"), t.department}, {QStringLiteral("station"), t.station},
                                 {QStringLiteral("ws"), t.ws},                {QStringLiteral("lf"), t.lf},
                                 {QStringLiteral("rf"), t.rf},                {QStringLiteral("wsVal"), orNull(t.wsVal)},
                                 {QStringLiteral("lfVal"), orNull(t.lfVal)},  {QStringLiteral("rfVal"), orNull(t.rfVal)},
                                 {QStringLiteral("passed"), t.passed}});
    // total is the page's own figure, not the length of tests, so the two may differ when the page
    // holds a part of the result.
    return {{QStringLiteral("total"), page.total}, {QStringLiteral("tests"), tests}};
}

// Each list of the report becomes an array in the order it has there; nothing is sorted or summed
// here. An empty list gives an empty array, so the keys are the same for every report.
QJsonObject ReportJson(const Report& r) {
    QJsonArray days, stations, departments, untested, repeated;
    // The rate is sent as the number FirstTestPassRate returns, unrounded, and as null for a day
    // that has none.
    for (const DayFigures& d : r.days)
        days.append(QJsonObject{{QStringLiteral("date"), d.date.toString(Qt::ISODate)},
                                {QStringLiteral("tests"), d.tests},
                                {QStringLiteral("passed"), d.passed},
                                {QStringLiteral("failed"), d.failed},
                                {QStringLiteral("employeesTested"), d.employeesTested},
                                {QStringLiteral("employeesPassed"), d.employeesPassed},
                                {QStringLiteral("firstTestPassRate"), orNull(d.FirstTestPassRate())}});
    for (const StationFigures& s : r.stations)
        stations.append(QJsonObject{{QStringLiteral("station"), s.station}, {QStringLiteral("tests"), s.tests},
                                    {QStringLiteral("passed"), s.passed}, {QStringLiteral("failed"), s.failed}});
    for (const DepartmentFigures& d : r.departments)
        departments.append(QJsonObject{{QStringLiteral("department"), d.department}, {QStringLiteral("tests"), d.tests},
                                       {QStringLiteral("passed"), d.passed},         {QStringLiteral("failed"), d.failed},
                                       {QStringLiteral("employees"), d.employees}});
    for (const EmployeeLine& e : r.untested)
        untested.append(QJsonObject{{QStringLiteral("empId"), e.empId}, {QStringLiteral("name"), e.name},
                                    {QStringLiteral("department"), e.department}});
    for (const RepeatedFailure& f : r.repeatedFailures)
        repeated.append(QJsonObject{{QStringLiteral("empId"), f.empId}, {QStringLiteral("name"), f.name},
                                    {QStringLiteral("failed"), f.failed}, {QStringLiteral("lastFailed"), IsoTime(f.lastFailed)}});
    // Both ends of the range are plain dates such as 2024-05-31, without a time of day.
    return {{QStringLiteral("from"), r.range.from.toString(Qt::ISODate)},
            {QStringLiteral("to"), r.range.to.toString(Qt::ISODate)},
            {QStringLiteral("days"), days},
            {QStringLiteral("stations"), stations},
            {QStringLiteral("departments"), departments},
            {QStringLiteral("untested"), untested},
            {QStringLiteral("repeatedFailures"), repeated}};
}

// Makes one field of a CSV row from any text.
QString CsvCell(const QString& text) {
    QString cell = text;
    // Spreadsheets take a cell that begins with one of these characters as a formula; the
    // apostrophe makes it text. The first character alone decides, so this applies to numbers with
    // a sign as well. It has to come before the quoting, which would put a quote in front: =A1,B1
    // ends as "'=A1,B1".
    if (!cell.isEmpty() && QStringLiteral("=+-@").contains(cell.front())) cell.prepend(QLatin1Char('\''));
    if (cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('\n')) ||
        cell.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer ones are added, or the outer ones would be
        // doubled too: 5" pad, left becomes "5"" pad, left".
        cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

// Ends the row with CR LF, the usual CSV line end, and encodes as UTF-8. The cells must come in
// raw, since a cell already quoted would be quoted again.
QByteArray CsvLine(const QStringList& cells) {
    QStringList out;
    for (const QString& c : cells) out << CsvCell(c);
    return out.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QByteArray TestsCsv(const TestPage& page) {
    // The headings and the cells in the loop below are matched by position alone, so a column
    // added or moved in one must be changed in the other.
    QByteArray csv = CsvLine({QStringLiteral("time"), QStringLiteral("card"), QStringLiteral("empId"),
                              QStringLiteral("name"), QStringLiteral("department"), QStringLiteral("station"),
                              QStringLiteral("ws"), QStringLiteral("lf"), QStringLiteral("rf"), QStringLiteral("wsVal"),
                              QStringLiteral("lfVal"), QStringLiteral("rfVal"), QStringLiteral("passed")});
    // Writes the rows of this page and no total, so the output is as complete as the page handed
    // in.
    for (const TestRow& t : page.tests)
        csv += CsvLine({ShownTime(t.time), t.card, t.empId, t.name, t.department, t.station, t.ws, t.lf, t.rf,
                        Reading(t.wsVal), Reading(t.lfVal), Reading(t.rfVal),
                        t.passed ? QStringLiteral("pass") : QStringLiteral("fail")});
    return csv;
}

// Puts several tables into one CSV: after the range come five sections, each a blank line, a title
// row, a heading row and its data. The sections differ in column count, so a reader has to split
// at the blank lines. A section without data still has its title and headings.
QByteArray ReportCsv(const Report& r) {
    // CsvLine takes strings, so each count is converted first.
    auto n = [](int v) { return QString::number(v); };
    QByteArray csv = CsvLine({QStringLiteral("report"), r.range.from.toString(Qt::ISODate), r.range.to.toString(Qt::ISODate)});
    // The bare CR LF in front makes the blank line, as the row before has already ended its own.
    csv += "\r\n" + CsvLine({QStringLiteral("days")});
    csv += CsvLine({QStringLiteral("date"), QStringLiteral("tests"), QStringLiteral("passed"), QStringLiteral("failed"),
                    QStringLiteral("employeesTested"), QStringLiteral("employeesPassed"),
                    QStringLiteral("firstTestPassRate")});
    // The rate is a fraction rounded to three decimals, so 0.96666 is written as 0.967, where
    // ReportJson sends it in full. A day without a rate gets an empty last cell.
    for (const DayFigures& d : r.days)
        csv += CsvLine({d.date.toString(Qt::ISODate), n(d.tests), n(d.passed), n(d.failed), n(d.employeesTested),
                        n(d.employeesPassed), Reading(d.FirstTestPassRate())});
    csv += "\r\n" + CsvLine({QStringLiteral("stations")});
    csv += CsvLine({QStringLiteral("station"), QStringLiteral("tests"), QStringLiteral("passed"), QStringLiteral("failed")});
    for (const StationFigures& s : r.stations) csv += CsvLine({s.station, n(s.tests), n(s.passed), n(s.failed)});
    csv += "\r\n" + CsvLine({QStringLiteral("departments")});
    csv += CsvLine({QStringLiteral("department"), QStringLiteral("tests"), QStringLiteral("passed"),
                    QStringLiteral("failed"), QStringLiteral("employees")});
    // The last column counts employees, not tests, so it need not equal passed plus failed.
    for (const DepartmentFigures& d : r.departments)
        csv += CsvLine({d.department, n(d.tests), n(d.passed), n(d.failed), n(d.employees)});
    // The title names the last day of the range only, unlike the first row, which gives both ends.
    csv += "\r\n" + CsvLine({QStringLiteral("untested on ") + r.range.to.toString(Qt::ISODate)});
    csv += CsvLine({QStringLiteral("empId"), QStringLiteral("name"), QStringLiteral("department")});
    for (const EmployeeLine& e : r.untested) csv += CsvLine({e.empId, e.name, e.department});
    csv += "\r\n" + CsvLine({QStringLiteral("repeated failures")});
    csv += CsvLine({QStringLiteral("empId"), QStringLiteral("name"), QStringLiteral("failed"), QStringLiteral("lastFailed")});
    // The time is written as ShownTime gives it, the same form as in TestsCsv.
    for (const RepeatedFailure& f : r.repeatedFailures) csv += CsvLine({f.empId, f.name, n(f.failed), ShownTime(f.lastFailed)});
    return csv;
}

}  // namespace kelvane::web
