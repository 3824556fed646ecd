/*
 * Builds the bytes a station sends and decides when the reader's reply is whole. The two
 * completeness checks are asked again as bytes arrive, so false only means that more is needed.
 */
#include "tools/station/wire.h"

#include "common/text.h"

namespace kelvane::station {

QByteArray Readable(const QByteArray& bytes) { return ToLatin1(EscapeForStationTool(bytes)); }

QByteArray Unescape(QString text) {
    text.replace(QStringLiteral("\\r"), QStringLiteral("\r")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text.toLatin1();
}

QByteArray Record(const QString& card, const QString& ws, const QString& lf, const QString& rf,
                  const QString& station, const QString& stored) {
    // Card 17 with 5, 8 and 4, stored T and station ESD01 gives Result:17, CR LF, then 5 8 4 @T
    // ESD01 #.
    QByteArray r = "Result:" + card.toLatin1() + "\r\n" + ws.toLatin1() + ' ' + lf.toLatin1() + ' ' + rf.toLatin1() + ' ';
    if (!stored.isEmpty()) r += '@' + stored.toLatin1() + ' ';
    return r + station.toLatin1() + " #";
}

QByteArray ClassicRecord(const QString& card, const QString& ws, const QString& lf, const QString& rf,
                         const QString& station) {
    return card.toLatin1() + "\r\n" + ws.toLatin1() + ' ' + lf.toLatin1() + ' ' + rf.toLatin1() + ' ' +
           station.toLatin1() + '#';
}

bool VerdictComplete(const QByteArray& in) {
    return in.endsWith("\r\r") || in.endsWith("*\r") || in.endsWith("Test Again\r");
}

// The $ is required as well, so a CR that comes before it does not end the wait.
bool ClassicReplyComplete(const QByteArray& in) { return in.endsWith('\r') && in.contains('$'); }

}  // namespace kelvane::station
