// kelvane-web's reading of a request before the site answers it: the
// target split into path and query, the query's parameters checked, the
// Basic login and the Host header read. Whatever is sent gives a page's
// parameters in their ranges or one reason why not, which the error page
// shows as text.
//
// Input: lines; the request target, the Host header, the Authorization
// header (libmicrohttpd hands over no line break inside either).
#include "fuzzcheck.h"

#include "web/pages.h"
#include "web/params.h"
#include "web/request.h"
#include "web/site.h"
#include "web/users.h"

using namespace kelvane;
using namespace kelvane::web;

namespace {

// A fixed today, so that a finding replays.
const QDate kToday(2026, 3, 15);

void checkRange(const DayRange& r) {
    FUZZ_CHECK(r.from.isValid() && r.to.isValid(), "a range with a day that does not exist");
    FUZZ_CHECK(r.from <= r.to, "a range that ends before it starts");
    FUZZ_CHECK(r.Days() <= kMaxDays, "a range longer than allowed");
}

// A refusal reaches the client as one line, and as text on an HTML page.
void checkRefusal(const QString& error) {
    FUZZ_CHECK(!error.isEmpty(), "a refusal without a reason");
    FUZZ_CHECK(error.size() < 300, "a refusal that quotes the request at length");
    const Reply text = ErrorReply(400, error, QStringLiteral("csv"));
    FUZZ_CHECK(text.body.endsWith('\n') && text.body.count('\n') == 1, "a refusal in more than one line");
    const Reply page = ErrorReply(400, error, QStringLiteral("html"));
    if (error.contains(QLatin1Char('<')))
        FUZZ_CHECK(!page.body.contains(error.simplified().toUtf8()), "a refusal's text put into its page as HTML");
}

void checkQuery(const QString& rawQuery) {
    const QUrlQuery query = Site::FormQuery(rawQuery);
    const Parsed<TestFilter> filter = ParseTestFilter(query, kToday);
    if (filter.Ok()) {
        checkRange(filter.value.range);
        FUZZ_CHECK(filter.value.limit >= 1 && filter.value.limit <= kMaxLimit, "a page size out of range");
        FUZZ_CHECK(filter.value.offset >= 0, "a page before the first");
    } else {
        checkRefusal(filter.error);
    }
    const Parsed<DayRange> range = ParseDayRange(query, kToday);
    if (range.Ok()) {
        checkRange(range.value);
        // The test log's range is the report's.
        if (filter.Ok())
            FUZZ_CHECK(filter.value.range.from == range.value.from && filter.value.range.to == range.value.to,
                       "the test log and the report read another range from one query");
    } else {
        checkRefusal(range.error);
        FUZZ_CHECK(!filter.Ok(), "a range refused for the report taken for the test log");
    }
}

void checkTarget(const QByteArray& target) {
    QString path, query;
    SplitTarget(target, &path, &query);
    // The query goes on as sent, every byte of it in the URL's alphabet.
    for (const QChar ch : query)
        FUZZ_CHECK(ch.unicode() > 0x20 && ch.unicode() < 0x7F && ch != QLatin1Char('#'),
                   "a query with a byte that was not encoded");
    // What was split is split the same way again.
    QString againPath, againQuery;
    SplitTarget("/?" + query.toLatin1(), &againPath, &againQuery);
    FUZZ_CHECK(againQuery == query, "a query read another way the second time");
    checkQuery(query);
}

void checkHost(const QByteArray& host) {
    const bool local = IsLocalHost(host);
    FUZZ_CHECK(IsLocalHost(host.toUpper()) == local, "the Host check depends on case");
    FUZZ_CHECK(IsLocalHost(" \t" + host + " ") == local, "the Host check depends on blanks around it");
    // A name under another domain, or with one under it, is never this machine.
    if (!host.contains(':') && !host.contains('[') && !host.contains(']')) {
        FUZZ_CHECK(!IsLocalHost(host.trimmed() + ".example"), "a name under this machine's taken for it");
        FUZZ_CHECK(!IsLocalHost("example." + host.trimmed()), "a name above this machine's taken for it");
    }
}

void checkLogin(const QByteArray& header) {
    QString name, password;
    if (!BasicCredentials(header, &name, &password)) return;
    FUZZ_CHECK(!name.contains(QLatin1Char(':')), "a login name that holds the colon after it");
    // Sent again as a browser sends it, it reads the same.
    QString againName, againPassword;
    const QByteArray pair = name.toUtf8() + ':' + password.toUtf8();
    const QByteArray again = "Basic " + pair.toBase64();
    FUZZ_CHECK(BasicCredentials(again, &againName, &againPassword), "a login sent again is not read");
    FUZZ_CHECK(againName == name && againPassword == password, "a login sent again reads another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> lines = input.split('\n');
    checkTarget(lines.value(0));
    checkHost(lines.value(1));
    checkLogin(lines.value(2));
    return 0;
}
