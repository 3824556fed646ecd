#pragma once

#include "web/site.h"
#include "web/users.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QList>

#include <memory>

class QHttpServerResponder;

namespace kelvane::web {

// HTTP over the site: GET and HEAD only, the security headers on every
// answer, and with logins a Basic login on every request. An answer may be
// ready later than the next request on its connection (a report, a failed
// login): the answers of a connection still go out in the order asked.
class Server : public QAbstractHttpServer {
public:
    Server(Site& site, Users* users, bool https);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Pending;
    std::shared_ptr<Pending> queue(QHttpServerResponder&& responder, QTcpSocket* socket, bool head);
    void answer(QTcpSocket* socket, const std::shared_ptr<Pending>& pending, const Reply& reply);

    Site& site_;
    Users* users_;
    bool https_;
    QHash<QTcpSocket*, QList<std::shared_ptr<Pending>>> pending_;  // per connection, in the order asked
};

// A failed login is answered no sooner than this.
inline constexpr int kFailedLoginDelayMs = 1000;

}  // namespace kelvane::web
