// kelvane-web: the site's live station board, test log and compliance
// reports in the browser, from what the readers write.
#include "common/process.h"
#include "common/servicemanager.h"
#include "platform/database.h"
#include "web/options.h"
#include "web/server.h"
#include "web/site.h"
#include "web/users.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

using namespace kelvane;
using namespace kelvane::web;

namespace {

constexpr int kDatabaseTimeoutMs = 30000;

// A settings file that cannot be used: waiting mends nothing, so the
// status is one a service manager does not restart on.
int refuse(const QString& why) {
    std::fprintf(stderr, "kelvane-web: %s\n", qPrintable(why));
    return kSettingsErrorStatus;
}

QSslKey readKey(const QByteArray& pem) {
    for (QSsl::KeyAlgorithm a : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, a, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) return key;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvane-web"));
    const ParsedOptions parsed = ParseOptions(app.arguments().mid(1));
    switch (parsed.what) {
    case Parse::Help: std::fputs(kUsage, stdout); return 0;
    case Parse::Version: {
        const Version v = ProgramVersion();
        std::printf("kelvane-web %d.%d.%d\n", v.major, v.minor, v.revision);
        return 0;
    }
    case Parse::Error:
        std::fprintf(stderr, "kelvane-web: %s\nTry 'kelvane-web --help'.\n", qPrintable(parsed.error));
        return 2;
    case Parse::Run: break;
    }
    const Options& o = parsed.options;
    // Connections past the open files this process may have would take
    // those of the database and the station files.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        rlim_t(o.limits.maxConnections) + kReservedFiles > files.rlim_cur)
        return refuse(QStringLiteral("--max-connections %1 leaves too few of the %2 open files this process may have "
                                     "(LimitNOFILE): at most %3")
                          .arg(o.limits.maxConnections)
                          .arg(quint64(files.rlim_cur))
                          .arg(quint64(files.rlim_cur) > kReservedFiles ? quint64(files.rlim_cur) - kReservedFiles : 0));

    QString password;
    if (!o.passwordFile.isEmpty()) {
        QFile f(o.passwordFile);
        if (!f.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("cannot read %1: %2").arg(o.passwordFile, f.errorString()));
        password = QString::fromUtf8(f.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    }
    std::unique_ptr<Users> users;
    if (!o.usersFile.isEmpty()) {
        users = std::make_unique<Users>();
        if (const QString why = users->Load(o.usersFile); !why.isEmpty()) return refuse(why);
    }

    // A year's report walks a year of rows on the server: it may take longer
    // than a reader's look-up is allowed to.
    DbConnection::SetTimeoutMs(kDatabaseTimeoutMs);
    Site site(o.dsn, o.user, password, o.readers);
    if (const QString why = site.OpenDatabase(); !why.isEmpty())
        std::fprintf(stderr, "kelvane-web: %s; the board shows the station files and the opening is tried again\n",
                     qPrintable(RedactConnectionString(why)));

    const bool https = !o.certFile.isEmpty();
    Server server(site, users.get());
    server.SetLimits(o.limits);
    if (https) {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(o.certFile, QSsl::Pem);
        if (chain.isEmpty()) return refuse(QStringLiteral("no PEM certificate in %1").arg(o.certFile));
        QFile keyFile(o.keyFile);
        if (!keyFile.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("cannot read %1: %2").arg(o.keyFile, keyFile.errorString()));
        const QSslKey key = readKey(keyFile.readAll());
        if (key.isNull()) return refuse(QStringLiteral("no PEM private key in %1").arg(o.keyFile));
        QByteArray chainPem;
        for (const QSslCertificate& certificate : chain) chainPem += certificate.toPem();
        server.UseTls(chainPem, key.toPem());
    }
    const quint16 port = server.Listen(o.address, o.port);
    if (port == 0 && server.AddressInUse()) {
        std::fprintf(stderr, "kelvane-web: port %u is in use by another program; this one ends\n", unsigned(o.port));
        return kTakenStatus;
    }
    if (port == 0) {
        // An address not (yet) on this machine may come with the network.
        std::fprintf(stderr, "kelvane-web: cannot listen on %s: %s\n", qPrintable(o.listenText),
                     qPrintable(server.ListenError()));
        return 1;
    }
    const QString host = o.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + o.address.toString() + QLatin1Char(']')
                             : o.address.toString();
    std::printf("kelvane-web: serving %s://%s:%u/%s\n", https ? "https" : "http", qPrintable(host), unsigned(port),
                users ? " (login required)" : "");
    std::fflush(stdout);
    QuitOnTerminationSignals(&app);
    KeepWatchdog(&app);
    NotifyReady(QStringLiteral("serving %1://%2:%3/").arg(https ? QStringLiteral("https") : QStringLiteral("http"), host)
                    .arg(port));
    const int status = app.exec();
    NotifyStopping();
    return status;
}
