#pragma once

#include "web/login.h"
#include "web/limits.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace kelvane::web {

struct Options {
    QString dsn;
    QString user;
    QString passwordFile;
    QStringList readers;
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 8080;
    QString listenText = QStringLiteral("127.0.0.1:8080");
    QString usersFile;
    QString certFile;
    QString keyFile;
    LoginSettings logins;

    // --max-connections, --idle-timeout and the other limits.
    Limits limits;
};

enum class Parse { Run, Help, Version, Error };

struct ParsedOptions {
    Parse what = Parse::Run;
    Options options;
    QString error;  // one line, for Parse::Error
};

// The command line without the program name. The options may also be
// written --name=value.
ParsedOptions ParseOptions(const QStringList& arguments);
// ADDR:PORT, ADDR an IPv4 address, [IPv6] or localhost.
bool ParseListen(const QString& text, QHostAddress* address, quint16* port);
// On a loopback address the program may serve plain HTTP without a login.
bool NeedsLogin(const Options& options);

extern const char* const kUsage;

}  // namespace kelvane::web
