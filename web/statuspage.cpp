/*
 * Finds a reader's status page on disk and turns its server-side script into plain rows without
 * running it. ReadStatusPage takes the path from StatusPageOf, reads the bytes and hands them to
 * ParseStatusPage, which pulls a text and a time out of each row with regular expressions. When
 * the page cannot be opened, the result carries only the reader's directory.
 */
#include "web/statuspage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace kelvane::web {
namespace {

// A page is a few kilobytes; a file much larger is not one.
constexpr qint64 kMaxPageBytes = 1 << 20;

QString unescape(QString text) {
    // The ampersand is decoded last: "&amp;lt;" ends as "&lt;", where decoding it first would go
    // on to give "<".
    return text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

QDateTime pageTime(const QString& text) {
    // "HH:MM:SS dd-mmm-yyyy", English months whatever the locale.
    return QLocale::c().toDateTime(text, QStringLiteral("HH:mm:ss dd-MMM-yyyy"));
}

}  // namespace

QString StatusPageOf(const QString& readerDir) {
    const QDir dir(readerDir);
    const QString inside = dir.filePath(QStringLiteral("WebReport/StnStatus.inc"));
    if (QFileInfo::exists(inside)) return inside;
    // Returned without checking that it exists; "/srv/r1" gives "/srv/WebReport/StnStatus.inc".
    return QDir::cleanPath(dir.absoluteFilePath(QStringLiteral("../WebReport/StnStatus.inc")));
}

QList<StatusPageRow> ParseStatusPage(const QByteArray& page) {
    static const QRegularExpression time(QStringLiteral("CDate\\(\"([^\"]*)\"\\)"));
    static const QRegularExpression text(QStringLiteral("<b>(.*?)</td>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QList<StatusPageRow> rows;
    // Every row begins with the script that writes its "<tr>".
    const QStringList parts = QString::fromLatin1(page).split(QStringLiteral("<%=\"<tr>\"%>"));
    // Part 0 is what precedes the first row marker, so a page without markers gives no rows.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QRegularExpressionMatch t = text.match(parts[i]);
        if (!t.hasMatch()) continue;
        const QRegularExpressionMatch when = time.match(parts[i]);
        rows.append({unescape(t.captured(1)), when.hasMatch() ? pageTime(when.captured(1)) : QDateTime()});
    }
    return rows;
}

SiteStatusPage ReadStatusPage(const QString& readerDir) {
    SiteStatusPage site{readerDir, {}, {}, {}};
    QFile file(StatusPageOf(readerDir));
    if (!file.open(QIODevice::ReadOnly)) return site;
    site.path = file.fileName();
    site.written = QFileInfo(file).lastModified();
    // A longer file is cut at the limit, not refused.
    site.rows = ParseStatusPage(file.read(kMaxPageBytes));
    return site;
}

}  // namespace kelvane::web
