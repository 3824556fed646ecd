// kelvane-web: the site's live station board, test log and compliance
// reports in the browser, from what the readers write.
#include "common/process.h"
#include "common/servicemanager.h"
#include "platform/database.h"
#include "web/login.h"
#include "web/options.h"
#include "web/server.h"
#include "web/site.h"
#include "web/users.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <gnutls/gnutls.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace kelvane;
using namespace kelvane::web;

namespace {

// How long the end waits for the threads that read the database.
constexpr int kStopWaitMs = 1500;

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

// Whether the key is the certificate's, asked of GnuTLS as the daemon will
// ask it: empty, or why not.
QString keyMismatch(const QByteArray& chainPem, const QByteArray& keyPem) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) return {};
    QByteArray chain = chainPem, key = keyPem;
    const gnutls_datum_t c{reinterpret_cast<unsigned char*>(chain.data()), unsigned(chain.size())};
    const gnutls_datum_t k{reinterpret_cast<unsigned char*>(key.data()), unsigned(key.size())};
    const int r = gnutls_certificate_set_x509_key_mem(credentials, &c, &k, GNUTLS_X509_FMT_PEM);
    gnutls_certificate_free_credentials(credentials);
    if (r == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) return QStringLiteral("is not the key of the certificate");
    if (r < 0) return QString::fromUtf8(gnutls_strerror(r));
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

    // Nothing here waits for the database: the site's threads start once it
    // serves, so that a program that cannot serve ends at once.
    Site site(o.dsn, o.user, password, o.readers);
    const bool https = !o.certFile.isEmpty();
    std::unique_ptr<Logins> logins;
    if (users) logins = std::make_unique<Logins>(*users, o.logins);
    Server server(site, logins.get());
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
        if (const QString why = keyMismatch(chainPem, key.toPem()); !why.isEmpty())
            return refuse(QStringLiteral("the private key in %1 %2 in %3").arg(o.keyFile, why, o.certFile));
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
    site.Start();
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
    if (!site.Stop(kStopWaitMs)) {
        // A thread inside a statement against a server that does not answer
        // would hold the end for its time-out (half a minute for a report),
        // and a restart or a shutdown with it. It only reads, so nothing is
        // lost: the program ends here, without the destructors that would
        // wait for the thread.
        std::fprintf(stderr, "kelvane-web: ends without waiting for the database, which does not answer\n");
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
