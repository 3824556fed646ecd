#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvane::station {

extern const char* const kHelp;

// The command line: the connection, the options every command shares, and
// the command with what follows it.
struct Options {
    QString tcp;  // HOST:PORT as given, or empty
    QString host;
    quint16 port = 0;
    QString serial;  // the serial device, or empty
    QString station = QStringLiteral("ESD01");
    int timeout = 10000;  // ms
    bool quiet = false;
    bool classic = false;
    QString command;
    QStringList rest;  // the command's arguments and options
};

struct ParsedOptions {
    std::optional<Options> options;
    const char* problem = nullptr;  // when there are none, for Usage()
};
// Arguments after the program's name, past --help and --version.
ParsedOptions ParseOptions(const QStringList& args);

// Takes a command's "NAME VALUE" out of rest; empty when it is not there.
QString TakeOption(QStringList& rest, const char* name);

// Says what is wrong and how the program is used; the exit status for it.
int Usage(const char* problem);

}  // namespace kelvane::station
