#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace kelvane {

// Puts fill in front of text while text is shorter than length.
QString PadLeft(QString text, const QString& fill, int length);

// Removes leading and trailing spaces only (tabs, CR and LF stay).
QString TrimSpaces(QStringView text);

// Cuts or pads with spaces to exactly width characters.
QString FixedWidth(QStringView text, int width);

// A decimal number with at least width digits ("00", "000" formats).
QString ZeroPad(qint64 value, int width);

// The one reading of a number for readings, limits and shown values: the
// text trimmed of white space as a finite decimal in the C locale (sign,
// digits with an optional point, optional exponent). "nan", "inf", hex,
// thousands separators, decimal commas and trailing text are not numbers,
// nor is a value too large for a double.
std::optional<double> ParseNumber(QStringView text);
// The same for a database value: text by ParseNumber, numbers when finite.
std::optional<double> NumberOf(const QVariant& value);

// How EscapeBytes writes bytes as one line of printable text. Printable
// ASCII always stands for itself.
struct ByteEscaping {
    bool latin1Letters = true;   // 0xA0 .. 0xFF stand for themselves
    bool namedCrLf = false;      // CR as <CR>, LF as <LF>
    const char* hexPrefix = "";  // any other byte as <PREFIX NN>
    bool upperHex = true;
    qsizetype max = -1;          // at most this many bytes, "..." when cut; -1: all
};
QString EscapeBytes(QByteArrayView bytes, const ByteEscaping& how);

// A log line: printable Latin-1 as it is, any other byte as <NN>.
inline QString EscapeForLog(QByteArrayView bytes, qsizetype max = 200) {
    return EscapeBytes(bytes, {.max = max});
}
// What the station tool prints: ASCII as it is, <CR>, <LF>, others as <0xnn>.
inline QString EscapeForStationTool(QByteArrayView bytes) {
    return EscapeBytes(bytes, {.latin1Letters = false, .namedCrLf = true, .hexPrefix = "0x", .upperHex = false});
}

// Text on the wire and in files is single-byte.
inline QByteArray ToLatin1(QStringView text) { return text.toLatin1(); }
inline QString FromLatin1(QByteArrayView bytes) { return QString::fromLatin1(bytes); }

// Column reading conventions: a null number reads as 0, a null text as " ".
QVariant NullToZero(const QVariant& value);
QVariant NullToSpace(const QVariant& value);

// Null or missing becomes " "; an empty text stays empty.
QString BlankIfNull(const QVariant& value);

}  // namespace kelvane
