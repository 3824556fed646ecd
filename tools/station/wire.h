#pragma once

#include <QByteArray>
#include <QString>

namespace kelvane::station {

// Bytes as printed: CR as <CR>, LF as <LF>, others outside ASCII as <0xNN>.
QByteArray Readable(const QByteArray& bytes);
// A script's raw text, with "\r" and "\n" understood.
QByteArray Unescape(QString text);

// A tester record; a stored time goes before the station's name.
QByteArray Record(const QString& card, const QString& ws, const QString& lf, const QString& rf,
                  const QString& station, const QString& stored);
// The classic form: no marker, no space before the "#".
QByteArray ClassicRecord(const QString& card, const QString& ws, const QString& lf, const QString& rf,
                         const QString& station);

// Is this the whole answer to a tester record?
bool VerdictComplete(const QByteArray& in);
// A classic answer: name field, "$", test code, CR.
bool ClassicReplyComplete(const QByteArray& in);

}  // namespace kelvane::station
