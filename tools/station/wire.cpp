#include "tools/station/wire.h"

namespace kelvane::station {

QByteArray Readable(const QByteArray& bytes) {
    QByteArray out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "<CR>";
        else if (c == '\n') out += "<LF>";
        else if (c >= 32 && c < 127) out += char(c);
        else out += QByteArray("<0x") + QByteArray::number(c, 16).rightJustified(2, '0') + ">";
    }
    return out;
}

QByteArray Unescape(QString text) {
    text.replace(QStringLiteral("\\r"), QStringLiteral("\r")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text.toLatin1();
}

QByteArray Record(const QString& card, const QString& ws, const QString& lf, const QString& rf,
                  const QString& station, const QString& stored) {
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

bool ClassicReplyComplete(const QByteArray& in) { return in.endsWith('\r') && in.contains('$'); }

}  // namespace kelvane::station
