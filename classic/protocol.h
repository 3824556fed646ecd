#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kelvane::classic {

// What a classic station sends: card CR LF WS " " LF " " RF " " station "#".
struct ClassicRecord {
    QString card, ws, lf, rf, station;
};

// The first record of a port's buffer, if one has ended, and the texts in
// front of it that cannot be cut (a "#" after text that is no record). All
// of those go at once: a run of them costs the record behind no tick.
struct [[nodiscard]] CutResult {
    enum class Kind {
        Waiting,  // no record has ended yet: the rest of the buffer waits
        Record,   // record holds the fields
    };
    Kind kind = Kind::Waiting;
    ClassicRecord record;
    // Bytes to take off the front of the buffer: the dropped texts and the
    // record, each through its "#" and the CR and LF bytes that follow it.
    // The rest waits its turn.
    qsizetype consumed = 0;
    int dropped = 0;             // texts that cannot be cut, in front
    qsizetype firstDropped = 0;  // the first of them: this many bytes of the front
};

CutResult CutClassicRecord(QByteArrayView buffer);

// A buffer never grows without bound. Past the limit, text without a "#"
// is dropped from the front; records waiting their turn are kept up to four
// times the limit.
void AppendBounded(QByteArray& buffer, const QByteArray& bytes);
constexpr qsizetype kBufferLimit = 16 * 1024;
constexpr qsizetype kKeepTail = 1024;

// Upper case within Latin-1: a letter whose capital lies outside it (ÿ, µ)
// stays as it is, so the wire keeps one byte per character.
QString UpperLatin1(const QString& text);

// The name field: the first 15 characters of the name, then spaces to 16.
QString NameField(const QString& empName);

// The employee's own test code unless it is empty or a single space (a null
// column), then the department's; upper case either way.
QString ClassicTestCode(const QString& esdTest1, const QString& esdTest2);

// name field + "$" + test code; the port adds the CR.
QString ClassicReply(const QString& empName, const QString& esdTest1, const QString& esdTest2);

// What the serial dialog sends a station.
inline const QByteArray kBeepCommand("\x0f\r", 2);
inline const QByteArray kResetCommand("\xc8", 1);
// The text trimmed of spaces and padded to 24 characters, then CR. A longer
// text goes as it is: cutting it would send something the operator did not type.
QByteArray TextCommand(const QString& text);

}  // namespace kelvane::classic
