#include "common/text.h"

#include <cmath>

namespace kelvane {

QString PadLeft(QString text, const QString& fill, int length) {
    // An empty fill would never lengthen the text and the loop would not end. A longer fill can
    // overshoot: "x" filled with "ab" to 4 gives "ababx".
    if (fill.isEmpty()) return text;
    while (text.size() < length) text.prepend(fill);
    return text;
}

QString TrimSpaces(QStringView text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == u' ') ++begin;
    while (end > begin && text[end - 1] == u' ') --end;
    return text.sliced(begin, end - begin).toString();
}

QString FixedWidth(QStringView text, int width) {
    // leftJustified pads but does not cut, so left does the cutting first.
    return text.left(width).toString().leftJustified(width, QLatin1Char(' '));
}

QString ZeroPad(qint64 value, int width) {
    // The sign does not count towards the width: -5 with width 2 gives "-05".
    if (value < 0) return QLatin1Char('-') + ZeroPad(-value, width);
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

std::optional<double> ParseNumber(QStringView text) {
    text = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Moves i past a run of digits and returns how many there were, so that callers can refuse an
    // empty run.
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') ++i;
        return i - start;
    };
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    qsizetype mantissa = digits();
    if (i < n && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
    if (mantissa == 0) return std::nullopt;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    // Only ASCII is left, so the Latin-1 form is exact; strtod is avoided
    // because it follows the process locale.
    bool ok = false;
    const double value = QByteArray(text.toLatin1()).toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> NumberOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString: return ParseNumber(value.toString());
    case QMetaType::QByteArray: return ParseNumber(QString::fromLatin1(value.toByteArray()));
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return d;
    }
    // Types not listed, such as bool and dates, are no numbers even where QVariant could convert
    // them.
    default: return std::nullopt;
    }
}

QString EscapeBytes(QByteArrayView bytes, const ByteEscaping& how) {
    // max counts input bytes, not output characters, so escapes can make the result longer.
    const qsizetype shown = how.max < 0 ? bytes.size() : qMin(bytes.size(), how.max);
    QString out;
    for (qsizetype i = 0; i < shown; ++i) {
        const uchar c = uchar(bytes[i]);
        if ((c >= 0x20 && c < 0x7f) || (how.latin1Letters && c >= 0xa0)) out += QChar(ushort(c));
        else if (how.namedCrLf && c == '\r') out += QStringLiteral("<CR>");
        else if (how.namedCrLf && c == '\n') out += QStringLiteral("<LF>");
        else {
            // Two digits with a leading zero: byte 0x01 becomes <01>, or <0x01> with the prefix
            // "0x". Upper case touches the digits only, not the prefix.
            QString hex = QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0'));
            if (how.upperHex) hex = hex.toUpper();
            out += QLatin1Char('<') + QLatin1String(how.hexPrefix) + hex + QLatin1Char('>');
        }
    }
    if (shown < bytes.size()) out += QStringLiteral("...");
    return out;
}

QVariant NullToZero(const QVariant& value) {
    return value.isNull() ? QVariant(0) : value;
}

QVariant NullToSpace(const QVariant& value) {
    return value.isNull() ? QVariant(QStringLiteral(" ")) : value;
}

QString BlankIfNull(const QVariant& value) {
    return value.isNull() ? QStringLiteral(" ") : value.toString();
}

}  // namespace kelvane
