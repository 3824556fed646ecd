#pragma once

#include "web/site.h"
#include "web/users.h"

#include <QAbstractHttpServer>

#include <memory>

namespace kelvane::web {

// HTTP over the site: GET and HEAD only, the security headers on every
// answer, and with logins a Basic login on every request.
class Server : public QAbstractHttpServer {
public:
    Server(Site& site, Users* users, bool https);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Site& site_;
    Users* users_;
    bool https_;
};

// A failed login is answered no sooner than this.
inline constexpr int kFailedLoginDelayMs = 1000;

}  // namespace kelvane::web
