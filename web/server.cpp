#include "web/server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <optional>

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

struct Server::Pending {
    QHttpServerResponder responder;
    bool head = false;
    std::optional<Reply> reply;
};

Server::Server(Site& site, Users* users, bool https) : site_(site), users_(users), https_(https) {}

std::shared_ptr<Server::Pending> Server::queue(QHttpServerResponder&& responder, QTcpSocket* socket, bool head) {
    auto pending = std::make_shared<Pending>(Pending{std::move(responder), head, std::nullopt});
    auto it = pending_.find(socket);
    if (it == pending_.end()) {
        it = pending_.insert(socket, {});
        // The answers a closed connection still waits for go nowhere.
        connect(socket, &QObject::destroyed, this, [this, socket] { pending_.remove(socket); });
    }
    it->append(pending);
    return pending;
}

void Server::answer(QTcpSocket* socket, const std::shared_ptr<Pending>& pending, const Reply& reply) {
    pending->reply = reply;
    const auto it = pending_.find(socket);
    if (it == pending_.end() || !it->contains(pending)) return;
    while (!it->isEmpty() && it->front()->reply) {
        const std::shared_ptr<Pending> first = it->takeFirst();
        send(first->responder, *first->reply, https_, first->head);
    }
}

bool Server::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    const std::shared_ptr<Pending> pending = queue(makeResponder(request, socket), socket, head);
    if (request.method() != QHttpServerRequest::Method::Get && !head) {
        answer(socket, pending, {405, "text/plain; charset=utf-8", "only GET and HEAD are served\n", {{"Allow", "GET, HEAD"}}});
        return true;
    }
    if (!users_ && !localHost(request.value("Host"))) {
        answer(socket, pending,
               {403, "text/plain; charset=utf-8", "only this machine's own names are served without a login\n", {}});
        return true;
    }
    if (users_) {
        QString name, password;
        const QByteArray header = request.value("Authorization");
        if (!BasicCredentials(header, &name, &password)) {
            answer(socket, pending, unauthorized());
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
            QTimer::singleShot(kFailedLoginDelayMs, this,
                               [this, socket, pending] { answer(socket, pending, unauthorized()); });
            return true;
        }
    }
    const QUrl url = request.url();
    QPointer<Server> self(this);
    site_.Answer(url.path(QUrl::FullyDecoded), Site::FormQuery(url.query(QUrl::FullyEncoded)),
                 [self, socket, pending](const Reply& reply) {
                     if (self) self->answer(socket, pending, reply);
                 });
    return true;
}

void Server::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    answer(socket, queue(makeResponder(request, socket), socket, false),
           ErrorReply(404, QStringLiteral("not found"), QStringLiteral("html")));
}

}  // namespace kelvane::web
