#pragma once

#include "web/login.h"
#include "web/limits.h"
#include "web/site.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

struct MHD_Connection;
struct MHD_Daemon;
class QSocketNotifier;

struct sockaddr;

namespace kelvane::web {

// Each connection's memory for the request line, its headers and the
// answer's headers; a request whose head does not fit is refused (431).
inline constexpr size_t kConnectionMemoryBytes = 64 * 1024;
// The only bodies taken are the sign-in and sign-out forms (POST /login,
// POST /logout), up to this size; any other body is refused with 413 as
// soon as its headers announce it, before a byte of it is read.
inline constexpr qsizetype kMaxFormBytes = 4096;
// An answer this small is always sent: each connection holds one at a
// time, so these are bounded by the connections. The board, the pages and
// refusals are of this size; the budget of unsent answers
// (Limits::answerMemoryMb) holds back only reports and test logs.
inline constexpr qsizetype kSmallAnswerBytes = 64 * 1024;
// Only TLS 1.2 and 1.3 (GnuTLS priorities).
inline constexpr const char* kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// HTTP over the site, with libmicrohttpd driven from this thread's event
// loop: GET and HEAD, the security headers on every answer, and with logins
// a login on every request (see Logins), whose sign-in and sign-out forms
// are the only POSTs. A connection is asked one request at a time: one
// whose answer comes later (a report, a login being checked) waits for it,
// so the answers of a connection go out in the order asked.
class Server : public QObject {
public:
    // Without logins, only this machine is served.
    Server(Site& site, Logins* logins);
    ~Server() override;

    // Serve HTTPS only: the certificate chain and the private key, PEM.
    // Before Listen.
    void UseTls(const QByteArray& certificateChainPem, const QByteArray& privateKeyPem);
    // Before Listen.
    void SetLimits(const Limits& limits) { limits_ = limits; }
    // Starts serving; the port it serves on (port 0: a free one), or 0 when
    // it cannot: then why, and whether another program holds the port.
    quint16 Listen(const QHostAddress& address, quint16 port);
    QString ListenError() const { return listenError_; }
    bool AddressInUse() const { return addressInUse_; }

private:
    struct Request;
    struct Connection;
    struct Callbacks;  // libmicrohttpd's, in server.cpp

    // What the request is answered; the answer may come later.
    void ask(Request& request, const char* method);
    // Whether a request may have a body (see kMaxFormBytes).
    static bool takesForm(const char* method, const QByteArray& target);
    void answer(quint64 id, const Reply& reply);
    // Queues the request's reply, within the budget of unsent answers.
    bool queue(Request& request);
    // Closes the connections whose request is late (Limits::headTimeoutSeconds).
    void sweep();
    // Lets the daemon work, and arms the timer for its next time-out.
    void run();
    static bool boundElsewhere(const sockaddr* where, bool v6);

    Site& site_;
    Logins* logins_;
    bool https_ = false;
    QByteArray certificatePem_, keyPem_;
    MHD_Daemon* daemon_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer timer_;
    bool running_ = false;
    bool starting_ = false;
    QString listenError_;
    bool addressInUse_ = false;
    quint64 lastId_ = 0;
    QHash<quint64, Request*> requests_;  // every request the daemon has not completed

    Limits limits_;
    QElapsedTimer clock_;
    QHash<MHD_Connection*, Connection*> connections_;  // every connection the daemon has open
    QTimer sweeper_;
    qint64 unsentBytes_ = 0;  // of the large answers queued and not yet sent
};

}  // namespace kelvane::web
