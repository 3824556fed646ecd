/*
 * Turns figures already read from the database or from the readers' status pages into complete
 * HTML documents, returned as UTF-8 bytes. Each page function builds its body as a string, and
 * shell wraps that in the common head, navigation and heading. Links are made by turning the
 * current filter back into query values, so the pager, the forms and the CSV links use the
 * parameter names that the request parser reads. WithSignOut works afterwards, on the finished
 * bytes. Nothing is kept between calls. The body handed to shell is taken as markup, so texts have
 * to be escaped before they get there.
 */
#include "web/pages.h"

#include "web/charts.h"
#include "web/output.h"
#include "web/statuspage.h"

#include <QUrl>

namespace kelvane::web {
namespace {

QString e(const QString& text) { return Escape(text); }
// The form of arg that fills several placeholders in one pass takes strings, so numbers that share
// such a call go through here first.
QString num(qint64 v) { return QString::number(v); }

// Without nav, for the sign-in page: its links would only lead back to it.
QByteArray shell(const QString& title, const QString& current, const QString& body, const QString& script = {},
                 bool nav = true) {
    // Marks the link whose address equals current; a page outside the navigation passes an empty
    // current and marks none. Address and label go in unescaped, which holds only while they are
    // literals, as they are below.
    auto link = [&](const char* href, const char* label) {
        const QString h = QLatin1String(href);
        return QStringLiteral("<a href=\"%1\"%2>%3</a>")
            .arg(h, h == current ? QStringLiteral(" aria-current=\"page\"") : QString(), QLatin1String(label));
    };
    // The title is escaped here, once for the head and once for the heading, so callers hand it
    // over raw. The body is the opposite: it goes in as it stands.
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                                  // A form's POST then names this origin, which the sign-in and
                                  // sign-out check; another site still learns nothing.
                                  "<meta name=\"referrer\" content=\"same-origin\">"
                                  "<title>") +
                   e(title) +
                   QStringLiteral(" - kelvane-web</title><link rel=\"stylesheet\" href=\"/static/style.css\"></head>"
                                  "<body><header><nav>") +
                   (nav ? link("/", "Board") + link("/tests", "Test log") + link("/report", "Report") +
                              link("/status", "Status pages")
                        : QString()) +
                   QStringLiteral("</nav></header><main><h1>") + e(title) + QStringLiteral("</h1>") + body +
                   QStringLiteral("</main>");
    // The script comes after the main part, so the elements it may look up are already parsed when
    // it runs. Its address is put in unescaped and has to be a literal.
    if (!script.isEmpty()) html += QStringLiteral("<script src=\"%1\"></script>").arg(script);
    return (html + QStringLiteral("</body></html>\n")).toUtf8();
}

// A link to path with the query's values and the given ones replacing theirs.
QString href(const QString& path, const QList<QPair<QString, QString>>& values) {
    // Keeps the order of the values. The keys are put in as they are, so they must need no
    // encoding; the values may hold anything.
    QStringList items;
    // An empty value drops its parameter, and the parser then uses its default. Encoding keeps a &
    // or = inside a value from splitting the query: the station A&B gives station=A%26B.
    for (const auto& [k, v] : values)
        if (!v.isEmpty()) items << k + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(v));
    // The address is escaped here as a whole, so callers put the result into the attribute without
    // escaping it again. A path with free text in it, such as an employee id, must arrive
    // percent-encoded.
    return e(items.isEmpty() ? path : path + QLatin1Char('?') + items.join(QLatin1Char('&')));
}

// The inverse of ParseTestFilter: the keys must stay the ones it reads. The offset is a parameter
// of its own because the pager links to other pages than the one in the filter. A default limit
// and a zero offset become empty, which href leaves out, so the first page has a short address.
// The empId is not carried; the employee page has it in its path.
QList<QPair<QString, QString>> filterValues(const TestFilter& f, int offset) {
    return {{QStringLiteral("from"), f.range.from.toString(Qt::ISODate)},
            {QStringLiteral("to"), f.range.to.toString(Qt::ISODate)},
            {QStringLiteral("station"), f.station},
            {QStringLiteral("emp"), f.emp},
            {QStringLiteral("passed"), f.passed ? (*f.passed ? QStringLiteral("true") : QStringLiteral("false")) : QString()},
            {QStringLiteral("limit"), f.limit == kDefaultLimit ? QString() : num(f.limit)},
            {QStringLiteral("offset"), offset ? num(offset) : QString()}};
}

// Returns the whole cell, td included, because the class that colours it sits on the cell. The
// word is there too, so the result does not hang on colour alone.
QString verdict(bool passed) {
    return passed ? QStringLiteral("<td class=\"pass\">PASS</td>") : QStringLiteral("<td class=\"fail\">FAIL</td>");
}

// withEmployee switches four columns in the head and the same four in each row; the two places
// must change together or the cells shift under the wrong headings. Without rows there is a
// paragraph instead, and no element with the id tests.
QString testTable(const TestPage& page, bool withEmployee) {
    if (page.tests.isEmpty()) return QStringLiteral("<p class=\"none\">No tests match.</p>");
    QString t = QStringLiteral("<div class=\"scroll\"><table id=\"tests\"><thead><tr><th>Time</th>");
    if (withEmployee) t += QStringLiteral("<th>Employee</th><th>Name</th><th>Card</th><th>Department</th>");
    t += QStringLiteral("<th>Station</th><th>WS</th><th>LF</th><th>RF</th><th>WS value</th><th>LF value</th>"
                        "<th>RF value</th><th>Result</th></tr></thead><tbody>");
    for (const TestRow& r : page.tests) {
        t += QStringLiteral("<tr><td>") + e(ShownTime(r.time)) + QStringLiteral("</td>");
        if (withEmployee) {
            // A row without an employee id gets an empty cell, since a link would lead to an
            // address with no id. The id is encoded for the path and then escaped for the
            // attribute. Both values must go in with one arg call: the id A/12 becomes A%2F12, and
            // a second, chained arg would take its %2 for a placeholder.
            const QString emp = r.empId.isEmpty()
                                    ? QString()
                                    : QStringLiteral("<a href=\"/employee/%1\">%2</a>")
                                          .arg(e(QString::fromLatin1(QUrl::toPercentEncoding(r.empId))), e(r.empId));
            t += QStringLiteral("<td>") + emp + QStringLiteral("</td><td>") + e(r.name) + QStringLiteral("</td><td>") +
                 e(r.card) + QStringLiteral("</td><td>") + e(r.department) + QStringLiteral("</td>");
        }
        t += QStringLiteral("<td>") + e(r.station) + QStringLiteral("</td><td>") + e(r.ws) + QStringLiteral("</td><td>") +
             e(r.lf) + QStringLiteral("</td><td>") + e(r.rf) + QStringLiteral("</td><td class=\"num\">") +
             e(Reading(r.wsVal)) + QStringLiteral("</td><td class=\"num\">") + e(Reading(r.lfVal)) +
             QStringLiteral("</td><td class=\"num\">") + e(Reading(r.rfVal)) + QStringLiteral("</td>") +
             verdict(r.passed) + QStringLiteral("</tr>");
    }
    return t + QStringLiteral("</tbody></table></div>");
}

// Shows which rows of the whole result are on the page and links to the neighbours. With offset
// 100, limit 100, 37 rows and a total of 137 it reads "101 to 137 of 137", has a Newer link to the
// first page and no Older link.
QString pager(const QString& path, const TestFilter& f, const TestPage& page) {
    // The total and the rows come from two statements, and the log may change between them; the
    // minimum keeps the last row shown from passing the total.
    const qint64 last = std::min<qint64>(page.total, qint64(f.offset) + page.tests.size());
    QString p = QStringLiteral("<p class=\"pager\"><span id=\"shown\">%1 to %2 of %3</span> ")
                    .arg(page.tests.isEmpty() ? 0 : f.offset + 1)
                    .arg(last)
                    .arg(page.total);
    // Clamped at 0 for an offset that is no multiple of the limit: offset 50 with limit 100 leads
    // back to 0, not to -50, which the parser would refuse.
    if (f.offset > 0)
        p += QStringLiteral("<a rel=\"prev\" href=\"%1\">Newer</a> ").arg(href(path, filterValues(f, std::max(0, f.offset - f.limit))));
    if (last < page.total)
        p += QStringLiteral("<a rel=\"next\" href=\"%1\">Older</a> ").arg(href(path, filterValues(f, f.offset + f.limit)));
    return p + QStringLiteral("</p>");
}

// ISO text is the form a date input takes as its value and sends back, and the only one the parser
// accepts. It comes from a QDate, so it holds nothing to escape.
QString dateInputs(const DayRange& r) {
    return QStringLiteral("<label>From <input type=\"date\" name=\"from\" value=\"%1\"></label>"
                          "<label>To <input type=\"date\" name=\"to\" value=\"%2\"></label>")
        .arg(r.from.toString(Qt::ISODate), r.to.toString(Qt::ISODate));
}

}  // namespace

// Holds no station data, so the bytes are the same on each call. The status line and the two empty
// containers are the frame for the script; without JavaScript the noscript text tells the user
// which pages still work.
QByteArray BoardPage() {
    return shell(QStringLiteral("Station board"), QStringLiteral("/"),
                 QStringLiteral("<p id=\"status\" class=\"status\">Loading the stations...</p>"
                                "<div id=\"warnings\"></div><div id=\"board\" class=\"board\"></div>"
                                "<noscript>The board needs JavaScript; the test log and the report do not.</noscript>"),
                 QStringLiteral("/static/board.js"));
}

// The form is sent with GET, so a search is an address that can be kept and opened again. It has
// no field for limit or offset: a new search starts at the first page with the default limit,
// while the pager's links carry both on.
QByteArray TestsPage(const TestFilter& f, const TestPage& page) {
    // Compares the optionals themselves, not their truth: an unset filter equals only nullopt, and
    // a filter set to false equals only false. So exactly one of the three options is selected.
    auto selected = [&](std::optional<bool> v) { return f.passed == v ? QStringLiteral(" selected") : QString(); };
    QString body = QStringLiteral("<form class=\"filter\" method=\"get\" action=\"/tests\">") + dateInputs(f.range) +
                   QStringLiteral("<label>Station <input name=\"station\" value=\"%1\"></label>"
                                  "<label>Employee or card <input name=\"emp\" value=\"%2\"></label>")
                       .arg(e(f.station), e(f.emp)) +
                   QStringLiteral("<label>Result <select name=\"passed\"><option value=\"\"%1>all</option>"
                                  "<option value=\"true\"%2>passed</option><option value=\"false\"%3>failed</option>"
                                  "</select></label><button type=\"submit\">Show</button></form>")
                       .arg(selected(std::nullopt), selected(true), selected(false));
    body += pager(QStringLiteral("/tests"), f, page);
    body += testTable(page, true);
    // Built from the unchanged offset and limit, so the CSV holds the rows of the page on screen,
    // not the whole result.
    body += QStringLiteral("<p class=\"links\"><a id=\"csv\" href=\"%1\" download>This page as CSV</a></p>")
                .arg(href(QStringLiteral("/tests.csv"), filterValues(f, f.offset)));
    return shell(QStringLiteral("Test log"), QStringLiteral("/tests"), body);
}

// The id is shown even when no test matches, as it comes from the caller; the name and the
// department come from the rows and are then left out.
QByteArray EmployeePage(const QString& empId, const TestFilter& f, const TestPage& page) {
    // The log is read newest first, so the front row has the latest name and department. The check
    // has to come first, as front() on an empty list is undefined.
    const QString name = page.tests.isEmpty() ? QString() : page.tests.front().name;
    QString body = QStringLiteral("<p class=\"who\">Employee <strong id=\"emp-id\">%1</strong> <span id=\"emp-name\">%2</span>"
                                  "%3</p>")
                       .arg(e(empId), e(name),
                            page.tests.isEmpty() ? QString()
                                                 : QStringLiteral(", department ") + e(page.tests.front().department));
    // Encoded so that a slash in the id does not start another path segment. The form escapes this
    // path itself, while the pager takes it unescaped because href does that.
    const QString path = QStringLiteral("/employee/") + QString::fromLatin1(QUrl::toPercentEncoding(empId));
    body += QStringLiteral("<form class=\"filter\" method=\"get\" action=\"%1\">").arg(e(path)) + dateInputs(f.range) +
            QStringLiteral("<button type=\"submit\">Show</button></form>");
    // The path already names the employee. Left in, emp would be repeated in the pager's links as
    // a second condition.
    TestFilter shown = f;
    shown.emp.clear();
    body += pager(path, shown, page) + testTable(page, false);
    return shell(QStringLiteral("Employee ") + empId, QString(), body);
}

// Lays out a finished report; only the totals in the summary are worked out here. The tables keep
// the order of the lists they are given, so any sorting has to be done before.
QByteArray ReportPage(const Report& r) {
    const QString from = r.range.from.toString(Qt::ISODate), to = r.range.to.toString(Qt::ISODate);
    // Only the CSV link at the end uses this list; it makes the download cover the same days as
    // the page.
    const QList<QPair<QString, QString>> range{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}};
    QString b = QStringLiteral("<form class=\"filter\" method=\"get\" action=\"/report\">") + dateInputs(r.range) +
                QStringLiteral("<button type=\"submit\">Show</button></form>");
    // Summed over the days because the report has no totals of its own. A range without tests has
    // no days and gives 0, 0 and 0; 120 tests with 113 passed give 7 failed.
    int tests = 0, passed = 0;
    for (const DayFigures& d : r.days) {
        tests += d.tests;
        passed += d.passed;
    }
    b += QStringLiteral("<p class=\"summary\">From <span id=\"from\">%1</span> to <span id=\"to\">%2</span>: "
                        "<strong id=\"total-tests\">%3</strong> tests, <strong id=\"total-passed\">%4</strong> passed, "
                        "<strong id=\"total-failed\">%5</strong> failed.</p>")
             .arg(from, to)
             .arg(tests)
             .arg(passed)
             .arg(tests - passed);

    // Both charts are put in as markup, without escaping; they get the same lists as the tables
    // below them, so picture and table agree.
    b += QStringLiteral("<h2>Daily pass rate</h2>") + PassRateChart(r.days);
    b += QStringLiteral("<h2>Per day</h2><div class=\"scroll\"><table id=\"days\"><thead><tr><th>Date</th><th>Tests</th>"
                        "<th>Passed</th><th>Failed</th><th>Employees tested</th><th>Employees passed</th>"
                        "<th>First test passed</th></tr></thead><tbody>");
    for (const DayFigures& d : r.days)
        b += QStringLiteral("<tr><td>%1</td><td class=\"num\">%2</td><td class=\"num\">%3</td><td class=\"num\">%4</td>"
                            "<td class=\"num\">%5</td><td class=\"num\">%6</td><td class=\"num\">%7</td></tr>")
                 .arg(d.date.toString(Qt::ISODate), num(d.tests), num(d.passed), num(d.failed), num(d.employeesTested),
                      num(d.employeesPassed), Percent(d.FirstTestPassRate()));
    b += QStringLiteral("</tbody></table></div>");

    b += QStringLiteral("<h2>Failures per station</h2>") + FailuresChart(r.stations);
    b += QStringLiteral("<h2>Per station</h2><div class=\"scroll\"><table id=\"stations\"><thead><tr><th>Station</th>"
                        "<th>Tests</th><th>Passed</th><th>Failed</th></tr></thead><tbody>");
    // Here arg fills only the literal after the name. The name is joined on outside it, so a
    // station called "Line %1" stays as written and takes no count. The department rows below work
    // the same way.
    for (const StationFigures& s : r.stations)
        b += QStringLiteral("<tr><td>") + e(s.station) +
             QStringLiteral("</td><td class=\"num\">%1</td><td class=\"num\">%2</td><td class=\"num\">%3</td></tr>")
                 .arg(s.tests)
                 .arg(s.passed)
                 .arg(s.failed);
    b += QStringLiteral("</tbody></table></div>");

    b += QStringLiteral("<h2>Per department</h2><div class=\"scroll\"><table id=\"departments\"><thead><tr>"
                        "<th>Department</th><th>Tests</th><th>Passed</th><th>Failed</th><th>Employees</th></tr></thead><tbody>");
    for (const DepartmentFigures& d : r.departments)
        b += QStringLiteral("<tr><td>") + e(d.department) +
             QStringLiteral("</td><td class=\"num\">%1</td><td class=\"num\">%2</td><td class=\"num\">%3</td>"
                            "<td class=\"num\">%4</td></tr>")
                 .arg(d.tests)
                 .arg(d.passed)
                 .arg(d.failed)
                 .arg(d.employees);
    b += QStringLiteral("</tbody></table></div>");

    // As in the test log, the id is encoded for the path, escaped for the attribute, and filled in
    // together with the shown text in one call.
    auto empLink = [](const QString& id) {
        return QStringLiteral("<a href=\"/employee/%1\">%2</a>")
            .arg(e(QString::fromLatin1(QUrl::toPercentEncoding(id))), e(id));
    };
    // Unlike the other tables, this one covers only the last day of the range, hence the date in
    // its heading.
    b += QStringLiteral("<h2>Active employees without a passing test on %1</h2>").arg(to);
    // The table follows even when the list is empty, with a head and no rows, so the page has an
    // element with the id untested in either case.
    if (r.untested.isEmpty()) b += QStringLiteral("<p class=\"none\">Every active employee passed.</p>");
    b += QStringLiteral("<div class=\"scroll\"><table id=\"untested\"><thead><tr><th>Employee</th><th>Name</th>"
                        "<th>Department</th></tr></thead><tbody>");
    for (const EmployeeLine& u : r.untested)
        b += QStringLiteral("<tr><td>") + empLink(u.empId) + QStringLiteral("</td><td>") + e(u.name) +
             QStringLiteral("</td><td>") + e(u.department) + QStringLiteral("</td></tr>");
    b += QStringLiteral("</tbody></table></div>");

    // The heading takes its number from the constant that also filters the list when the report is
    // built, so the two cannot drift apart.
    b += QStringLiteral("<h2>Employees with %1 or more failed tests</h2>").arg(kRepeatedFailures);
    b += QStringLiteral("<div class=\"scroll\"><table id=\"repeated\"><thead><tr><th>Employee</th><th>Name</th>"
                        "<th>Failed</th><th>Last failed</th></tr></thead><tbody>");
    for (const RepeatedFailure& f : r.repeatedFailures)
        b += QStringLiteral("<tr><td>") + empLink(f.empId) + QStringLiteral("</td><td>") + e(f.name) +
             QStringLiteral("</td><td class=\"num\">%1</td><td>%2</td></tr>").arg(num(f.failed), ShownTime(f.lastFailed));
    b += QStringLiteral("</tbody></table></div>");
    b += QStringLiteral("<p class=\"links\"><a id=\"csv\" href=\"%1\" download>This report as CSV</a></p>")
             .arg(href(QStringLiteral("/report.csv"), range));
    return shell(QStringLiteral("Compliance report"), QStringLiteral("/report"), b);
}

// Draws one section per reader, in the order given. The caller passes now, so all rows are judged
// against the same moment, however long the page takes to build.
QByteArray StatusPagesPage(const QList<SiteStatusPage>& sites, const QDateTime& now) {
    QString body;
    for (const SiteStatusPage& site : sites) {
        body += QStringLiteral("<section class=\"status-page\"><h2>") + e(site.reader) + QStringLiteral("</h2>");
        // An empty path means that no page was found for this reader. This branch closes its
        // section itself, because continue skips the closing tags at the end of the loop.
        if (site.path.isEmpty()) {
            body += QStringLiteral("<p class=\"none\">No status page: the reader writes ") + e(StatusPageOf(site.reader)) +
                    QStringLiteral(" while that folder exists.</p></section>");
            continue;
        }
        body += QStringLiteral("<p>") + e(site.path) + QStringLiteral(", written ") + e(ShownTime(site.written)) +
                QStringLiteral("</p><div class=\"scroll\"><table><tbody>");
        // Coloured as the page's own script colours it when viewed: a time
        // more than 40 s old is stale (the header's: the reader stopped).
        for (const StatusPageRow& row : site.rows) {
            // A row without a valid time counts as stale. The age must exceed the limit: a row of
            // 10:00:00 is fresh at 10:00:40 and stale at 10:00:41. A time ahead of now gives a
            // negative age and so counts as fresh.
            const bool stale = !row.time.isValid() || row.time.secsTo(now) > kStatusStaleSeconds;
            const QString cls = stale ? QStringLiteral("stale") : QStringLiteral("fresh");
            body += QStringLiteral("<tr class=\"%1\"><td>").arg(cls) + e(row.text) + QStringLiteral("</td><td>") +
                    e(row.time.isValid() ? ShownTime(row.time) : QString()) + QStringLiteral("</td></tr>");
        }
        body += QStringLiteral("</tbody></table></div></section>");
    }
    if (sites.isEmpty()) body = QStringLiteral("<p class=\"none\">No reader directory was given (--reader).</p>");
    return shell(QStringLiteral("Status pages"), QStringLiteral("/status"), body);
}

// The hidden field carries next through the POST, since the form's own address does not hold it.
// The message stands above the form and is left out when empty, as on the first visit. The last
// argument to shell drops the navigation.
QByteArray LoginPage(const QString& next, const QString& message) {
    QString body;
    if (!message.isEmpty()) body += QStringLiteral("<p class=\"error\" id=\"login-message\">") + e(message) + QStringLiteral("</p>");
    body += QStringLiteral("<form class=\"login\" id=\"login\" method=\"post\" action=\"/login\">"
                           "<label>Name <input name=\"name\" autocomplete=\"username\" required autofocus></label>"
                           "<label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
                           "required></label><input type=\"hidden\" name=\"next\" value=\"%1\">"
                           "<button type=\"submit\">Sign in</button></form>")
                .arg(e(next));
    return shell(QStringLiteral("Sign in"), QString(), body, QString(), false);
}

QByteArray WithSignOut(const QByteArray& page, const QString& name, const QByteArray& token) {
    // The shell's header comes before any text of the page's own, and no
    // such text holds a "<": its first "</header>" is the shell's.
    const qsizetype end = page.indexOf("</header>");
    // A page without a header is returned unchanged, not refused.
    if (end < 0) return page;
    const QString form = QStringLiteral("<form class=\"signout\" id=\"signout\" method=\"post\" action=\"/logout\">"
                                        "<span class=\"user\">%1</span><input type=\"hidden\" name=\"csrf\" value=\"%2\">"
                                        "<button type=\"submit\">Sign out</button></form>")
                             .arg(e(name), e(QString::fromLatin1(token)));
    // The position counts bytes of the UTF-8 page, so the form is converted before it goes in. It
    // lands just ahead of the closing tag and so inside the header, after the navigation.
    QByteArray out = page;
    return out.insert(end, form.toUtf8());
}

// Only 404 has a title of its own; any other status shares the general one. The number is not
// shown, and the caller still has to send it as the response's status.
QByteArray ErrorPage(int status, const QString& reason) {
    return shell(status == 404 ? QStringLiteral("Not found") : QStringLiteral("Cannot show this page"), QString(),
                 QStringLiteral("<p class=\"error\" id=\"reason\">") + e(reason) + QStringLiteral("</p>"));
}

}  // namespace kelvane::web
