#include "common/text.h"

namespace kelvane {

QString PadLeft(QString text, const QString& fill, int length) {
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
    return text.left(width).toString().leftJustified(width, QLatin1Char(' '));
}

QString ZeroPad(qint64 value, int width) {
    if (value < 0) return QLatin1Char('-') + ZeroPad(-value, width);
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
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
