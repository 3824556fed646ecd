#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Latin-1 text as the tests write it: every wire byte is one letter.
inline QString q(const char* text) { return QString::fromLatin1(text); }

// Readable Qt strings in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
