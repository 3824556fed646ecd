#include "web/server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace kelvane::web {
namespace {

// Nothing is loaded from elsewhere, nothing runs inline, no page is framed.
const QByteArray kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

void send(QHttpServerResponder& responder, const Reply& reply, bool https, bool head) {
    QList<QPair<QByteArray, QByteArray>> headers{
        {"Content-Type", reply.contentType.isEmpty() ? QByteArray("text/plain; charset=utf-8") : reply.contentType},
        {"Content-Security-Policy", kPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"}};
    bool cacheSet = false;
    for (const auto& [k, v] : reply.headers) {
        headers.append({k, v});
        cacheSet = cacheSet || k == "Cache-Control";
    }
    if (!cacheSet) headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    if (https) headers.append(qMakePair(QByteArray("Strict-Transport-Security"), QByteArray("max-age=31536000")));
    const auto status = QHttpServerResponder::StatusCode(reply.status);
    responder.writeStatusLine(status);
    for (const auto& [k, v] : headers) responder.writeHeader(k, v);
    const QByteArray body = head ? QByteArray() : reply.body;
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(body);
}

// Without logins only this machine is served: a page of another site that
// made a browser here resolve its name to 127.0.0.1 still sends its own
// name as the host, and is refused.
bool localHost(const QByteArray& header) {
    QByteArray host = header.trimmed().toLower();
    if (host.isEmpty()) return true;
    if (host.startsWith('[')) host = host.mid(1, host.indexOf(']') - 1);
    else if (host.count(':') == 1) host = host.left(host.indexOf(':'));
    if (host == "localhost") return true;
    const QHostAddress address(QString::fromLatin1(host));
    return !address.isNull() && address.isLoopback();
}

Reply unauthorized() {
    return {401, "text/plain; charset=utf-8", "a login is needed\n",
            {{"WWW-Authenticate", "Basic realm=\"kelvane-web\", charset=\"UTF-8\""}}};
}

}  // namespace

Server::Server(Site& site, Users* users, bool https) : site_(site), users_(users), https_(https) {}

bool Server::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    if (request.method() != QHttpServerRequest::Method::Get && !head) {
        Reply r{405, "text/plain; charset=utf-8", "only GET and HEAD are served\n", {{"Allow", "GET, HEAD"}}};
        send(responder, r, https_, false);
        return true;
    }
    if (!users_ && !localHost(request.value("Host"))) {
        send(responder, {403, "text/plain; charset=utf-8", "only this machine's own names are served without a login\n", {}},
             https_, head);
        return true;
    }
    if (users_) {
        QString name, password;
        const QByteArray header = request.value("Authorization");
        if (!BasicCredentials(header, &name, &password)) {
            send(responder, unauthorized(), https_, head);
            return true;
        }
        if (!users_->Check(name, password)) {
            // The name as sent, but never a line break or a control character in the log.
            QString shown = name.left(64);
            for (QChar& ch : shown)
                if (ch.category() == QChar::Other_Control) ch = QLatin1Char('?');
            std::fprintf(stderr, "kelvane-web: failed login as \"%s\" from %s\n", qPrintable(shown),
                         qPrintable(request.remoteAddress().toString()));
            std::fflush(stderr);
            // Guessing costs a second a try. The answer waits on the loop, so
            // other requests go on meanwhile.
            auto later = std::make_shared<QHttpServerResponder>(std::move(responder));
            QPointer<QTcpSocket> alive(socket);
            const bool https = https_;
            QTimer::singleShot(kFailedLoginDelayMs, this, [later, alive, https, head] {
                if (alive) send(*later, unauthorized(), https, head);
            });
            return true;
        }
    }
    const QUrl url = request.url();
    send(responder, site_.Answer(url.path(QUrl::FullyDecoded), Site::FormQuery(url.query(QUrl::FullyEncoded))), https_, head);
    return true;
}

void Server::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    send(responder, ErrorReply(404, QStringLiteral("not found"), QStringLiteral("html")), https_, false);
}

}  // namespace kelvane::web
