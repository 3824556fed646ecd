#pragma once

#include <QString>
#include <QStringList>

namespace kelvane::display {

inline const QString kDefaultCaption = QStringLiteral("ESD Entrance Check");

struct Options {
    QString device;                     // serial port 1
    QString caption = kDefaultCaption;  // the frame's site caption
    QString error;                      // set when the command line is wrong
};

// The command line after Qt has taken its own options.
Options ParseOptions(QStringList arguments);

// What --help prints.
QString HelpText(const QString& program);

}  // namespace kelvane::display
