#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace kelvane::web {

// A reader's status page (StnStatus.inc), read back as rows: the header
// row first, then a row per station panel. The page is server-side script
// for another web server; here it is read as data and shown afresh, so
// nothing in the file reaches a browser as markup.
struct StatusPageRow {
    QString text;    // as shown, unescaped
    QDateTime time;  // invalid when the row holds none that can be read
};

struct SiteStatusPage {
    QString reader;     // the reader's directory, as given
    QString path;       // the page read; empty when there is none
    QDateTime written;  // when the reader last wrote it
    QList<StatusPageRow> rows;
};

// A cell is stale, as the page's own script shows it, when its time is more
// than this old at viewing.
inline constexpr int kStatusStaleSeconds = 40;

// Where a reader keeps its page: WebReport inside its directory (a site of
// the package's units), else WebReport beside it (the reader's default).
QString StatusPageOf(const QString& readerDir);
SiteStatusPage ReadStatusPage(const QString& readerDir);
QList<StatusPageRow> ParseStatusPage(const QByteArray& page);

}  // namespace kelvane::web
