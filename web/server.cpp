#include "web/server.h"

#include "web/pages.h"
#include "web/request.h"

#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace kelvane::web {
namespace {

// Nothing is loaded from elsewhere, nothing runs inline, no page is framed.
const char* const kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// Queues the reply with the security headers. For a HEAD request the
// daemon sends the same headers, the GET body's Content-Length among them,
// and no body.
MHD_Result send(MHD_Connection* connection, const Reply& reply, bool https) {
    // The daemon copies the body.
    MHD_Response* response = MHD_create_response_from_buffer(
        size_t(reply.body.size()), const_cast<char*>(reply.body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    const QByteArray type = reply.contentType.isEmpty() ? QByteArray("text/plain; charset=utf-8") : reply.contentType;
    bool added = MHD_add_response_header(response, "Content-Type", type.constData()) == MHD_YES;
    added = added && MHD_add_response_header(response, "Content-Security-Policy", kPolicy) == MHD_YES;
    added = added && MHD_add_response_header(response, "X-Content-Type-Options", "nosniff") == MHD_YES;
    added = added && MHD_add_response_header(response, "X-Frame-Options", "DENY") == MHD_YES;
    added = added && MHD_add_response_header(response, "Referrer-Policy", "no-referrer") == MHD_YES;
    bool cacheSet = false;
    for (const auto& [k, v] : reply.headers) {
        added = added && MHD_add_response_header(response, k.constData(), v.constData()) == MHD_YES;
        cacheSet = cacheSet || k == "Cache-Control";
    }
    if (!cacheSet) added = added && MHD_add_response_header(response, "Cache-Control", "no-store") == MHD_YES;
    if (https) added = added && MHD_add_response_header(response, "Strict-Transport-Security", "max-age=31536000") == MHD_YES;
    // A header the daemon refuses (a line break in a value) leaves no
    // half-made answer: the connection is closed.
    const MHD_Result queued = added ? MHD_queue_response(connection, unsigned(reply.status), response) : MHD_NO;
    MHD_destroy_response(response);
    return queued;
}

QByteArray header(MHD_Connection* connection, const char* name) {
    return QByteArray(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name));
}

// Refused while the large answers already made wait for clients that do
// not read them; the connection is closed, so that what it sent behind this
// request is not answered either.
Reply busy() {
    return {503, "text/plain; charset=utf-8", "too many answers wait for their clients; ask again in a few seconds\n",
            {{"Retry-After", "10"}, {"Connection", "close"}}};
}

Reply tooLarge() {
    return {413, "text/plain; charset=utf-8", "no request here takes a body of that size\n", {{"Connection", "close"}}};
}

// Whether the headers announce a body: a length other than 0, or chunks.
bool announcesBody(MHD_Connection* connection) {
    if (!header(connection, "Transfer-Encoding").isEmpty()) return true;
    const QByteArray length = header(connection, "Content-Length").trimmed();
    return !length.isEmpty() && length != "0";
}

}  // namespace

// One request, from its request line until the daemon is done with it.
struct Server::Request {
    quint64 id = 0;
    MHD_Connection* connection = nullptr;
    QHostAddress peer;
    // Set when the daemon is done with the request before its answer came.
    std::shared_ptr<bool> gone = std::make_shared<bool>(false);
    QByteArray target;         // path and query as sent
    QByteArray body;           // a form's, up to kMaxFormBytes
    bool headersRead = false;  // the handler's first call is done
    bool asked = false;        // its answer is under way
    bool suspended = false;    // its connection waits for the answer
    bool closing = false;      // the server ends before the answer came
    std::optional<Reply> reply;
    qsizetype held = 0;        // its queued answer's bytes, while they count against the budget
};

// One client connection, from its accept to its close.
struct Server::Connection {
    int fd = -1;
    // Since when a request is awaited (ms on the server's clock), -1 while
    // one is answered.
    qint64 waitingSince = 0;
    bool cut = false;  // shut down as late; the daemon has yet to see it
};

struct Server::Callbacks {
    // Accepted (the TLS handshake not yet made), or closed.
    static void connected(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                          MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<Server*>(cls);
        if (code != MHD_CONNECTION_NOTIFY_STARTED) {
            delete server->connections_.take(connection);
            return;
        }
        auto* c = new Connection;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info) c->fd = info->connect_fd;
        c->waitingSince = server->clock_.elapsed();
        server->connections_.insert(connection, c);
        if (!server->sweeper_.isActive()) server->sweeper_.start();
    }

    // The request is in, head and form: the time-out for it stops.
    static void received(Server* server, MHD_Connection* connection) {
        if (Connection* c = server->connections_.value(connection)) c->waitingSince = -1;
    }

    // The request line is read: the request starts (its headers are not yet).
    static void* started(void* cls, const char* uri, MHD_Connection* connection) {
        auto* server = static_cast<Server*>(cls);
        auto* request = new Request;
        request->id = ++server->lastId_;
        request->connection = connection;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (info && info->client_addr) request->peer = QHostAddress(info->client_addr);
        request->target = QByteArray(uri);
        server->requests_.insert(request->id, request);
        return request;
    }

    // Called once the headers are read, then for each piece of the body,
    // then once more at its end, and again after a resume.
    static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* /*version*/, const char* uploadData, size_t* uploadDataSize,
                             void** context) {
        auto* server = static_cast<Server*>(cls);
        auto* request = static_cast<Request*>(*context);
        if (!request) *context = request = static_cast<Request*>(started(cls, url, connection));
        if (!request->headersRead) {
            request->headersRead = true;
            // Refused before a byte of it is read; the daemon then closes
            // the connection, as the rest of the body is not read.
            // A form comes with its length (as browsers send it): chunks could
            // only be refused once too many had come, and the daemon takes
            // an answer only before or after a body.
            if (announcesBody(connection)) {
                bool known = false;
                const qlonglong length = header(connection, "Content-Length").trimmed().toLongLong(&known);
                const bool chunked = !header(connection, "Transfer-Encoding").isEmpty();
                if (!takesForm(method, request->target) || chunked || !known || length > kMaxFormBytes) {
                    request->asked = true;
                    received(server, connection);
                    request->reply = tooLarge();
                    return server->queue(*request) ? MHD_YES : MHD_NO;
                }
            }
            return MHD_YES;
        }
        if (*uploadDataSize != 0) {
            // The daemon holds the body to its length, which was checked.
            if (request->body.size() + qsizetype(*uploadDataSize) > kMaxFormBytes) return MHD_NO;
            request->body.append(uploadData, qsizetype(*uploadDataSize));
            *uploadDataSize = 0;
            return MHD_YES;
        }
        if (!request->asked) {
            request->asked = true;
            received(server, connection);
            server->ask(*request, method);
        }
        if (request->reply) return server->queue(*request) ? MHD_YES : MHD_NO;
        if (request->closing) return MHD_NO;
        // The answer comes later: nothing more is read from the connection
        // until it has been sent.
        if (!request->suspended) {
            request->suspended = true;
            MHD_suspend_connection(connection);
        }
        return MHD_YES;
    }

    // Answered, or the connection closed: nothing waits for its answer any more.
    static void completed(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode /*why*/) {
        auto* server = static_cast<Server*>(cls);
        // The next request has its time from now.
        if (Connection* c = server->connections_.value(connection)) c->waitingSince = server->clock_.elapsed();
        auto* request = static_cast<Request*>(*context);
        if (!request) return;
        if (!request->reply) *request->gone = true;
        server->unsentBytes_ -= request->held;
        server->requests_.remove(request->id);
        delete request;
        *context = nullptr;
    }

    // Only why the daemon cannot start is told; later, a client's broken
    // connection or handshake is not the log's business.
    // What the daemon says while it starts is the reason Listen gives; later
    // it speaks of single connections, which is no news for the journal.
    static void log(void* cls, const char* format, va_list arguments) {
        auto* server = static_cast<Server*>(cls);
        if (!server->starting_) return;
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        server->listenError_ = QString::fromLocal8Bit(QByteArray(text).trimmed());
    }
};

Server::Server(Site& site, Logins* logins) : site_(site), logins_(logins) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { run(); });
    clock_.start();
    sweeper_.setInterval(1000);
    connect(&sweeper_, &QTimer::timeout, this, [this] { sweep(); });
}

Server::~Server() {
    if (daemon_) {
        // The daemon may not be stopped with connections suspended: those
        // that wait for an answer are let go without one.
        for (Request* request : std::as_const(requests_)) {
            request->closing = true;
            if (request->suspended) {
                request->suspended = false;
                MHD_resume_connection(request->connection);
            }
        }
        delete notifier_;
        MHD_stop_daemon(daemon_);
    }
    qDeleteAll(requests_);
    qDeleteAll(connections_);
}

void Server::UseTls(const QByteArray& certificateChainPem, const QByteArray& privateKeyPem) {
    https_ = true;
    certificatePem_ = certificateChainPem;
    keyPem_ = privateKeyPem;
}

// Whether another socket holds the address: tried the way the daemon binds.
bool Server::boundElsewhere(const sockaddr* where, bool v6) {
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool inUse = ::bind(fd, where, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return inUse;
}

quint16 Server::Listen(const QHostAddress& address, quint16 port) {
    if (daemon_) return 0;
    listenError_.clear();
    addressInUse_ = false;
    // The daemon writes to sockets on this thread: a peer gone must not end the program.
    if (MHD_is_feature_supported(MHD_FEATURE_AUTOSUPPRESS_SIGPIPE) != MHD_YES) std::signal(SIGPIPE, SIG_IGN);

    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* where = nullptr;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        // Only IPv6, as the address says (no IPv4 on the same socket).
        flags |= MHD_USE_IPv6;
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6.sin6_addr, &bytes, sizeof v6.sin6_addr);
        where = reinterpret_cast<const sockaddr*>(&v6);
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(address.toIPv4Address());
        where = reinterpret_cast<const sockaddr*>(&v4);
    }
    MHD_OptionItem tls[] = {{MHD_OPTION_HTTPS_MEM_CERT, 0, certificatePem_.data()},
                            {MHD_OPTION_HTTPS_MEM_KEY, 0, keyPem_.data()},
                            {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)},
                            {MHD_OPTION_END, 0, nullptr}};
    MHD_OptionItem none[] = {{MHD_OPTION_END, 0, nullptr}};
    if (https_) flags |= MHD_USE_TLS;

    starting_ = true;
    daemon_ = MHD_start_daemon(flags, port, nullptr, nullptr, &Callbacks::handle, this,
                               MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::log, this,
                               MHD_OPTION_SOCK_ADDR, where,
                               MHD_OPTION_CONNECTION_LIMIT, limits_.maxConnections,
                               MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.maxConnectionsPerAddress,
                               MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
                               MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::started, this,
                               MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
                               MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connected, this,
                               MHD_OPTION_ARRAY, https_ ? tls : none,
                               MHD_OPTION_END);
    starting_ = false;
    if (!daemon_) {
        addressInUse_ = boundElsewhere(where, address.protocol() == QAbstractSocket::IPv6Protocol);
        return 0;
    }

    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    if (!epoll || !bound) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        return 0;
    }
    notifier_ = new QSocketNotifier(qintptr(epoll->epoll_fd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { run(); });
    run();
    return bound->port;
}

void Server::run() {
    if (!daemon_ || running_) return;
    running_ = true;
    const qsizetype open = connections_.size();
    MHD_run(daemon_);
    // At its cap (or out of files) the daemon takes its listening socket out
    // of its epoll set, and puts it back only when it runs next: after a run
    // that made room, that is now, or the clients queued meanwhile would
    // wait for some other event.
    if (connections_.size() < open) MHD_run(daemon_);
    running_ = false;
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (MHD_get_timeout(daemon_, &ms) == MHD_YES)
        timer_.start(int(std::min<MHD_UNSIGNED_LONG_LONG>(ms, std::numeric_limits<int>::max())));
    else
        timer_.stop();
}

bool Server::queue(Request& request) {
    Reply& reply = *request.reply;
    const qint64 budget = qint64(limits_.answerMemoryMb) * 1024 * 1024;
    // One large answer alone goes out whatever its size.
    if (reply.body.size() > kSmallAnswerBytes && unsentBytes_ > 0 && unsentBytes_ + reply.body.size() > budget)
        reply = busy();
    if (send(request.connection, reply, https_) != MHD_YES) return false;
    if (reply.body.size() > kSmallAnswerBytes) {
        request.held = reply.body.size();
        unsentBytes_ += request.held;
    }
    // The daemon has its own copy.
    reply.body = QByteArray();
    return true;
}

void Server::sweep() {
    // At the cap the clients queued for a place wait on those that hold one
    // without a request: these have less time then.
    const bool full = connections_.size() >= qsizetype(limits_.maxConnections);
    const unsigned seconds = full ? std::min(limits_.headTimeoutSeconds, kCrowdedHeadTimeoutSeconds) : limits_.headTimeoutSeconds;
    const qint64 late = clock_.elapsed() - qint64(seconds) * 1000;
    bool cut = false;
    for (Connection* c : std::as_const(connections_)) {
        if (c->cut || c->waitingSince < 0 || c->waitingSince > late) continue;
        // libmicrohttpd counts its time-out from the last byte, which a
        // slow client keeps fresh; a connection ended under it is seen as
        // closed by the client and cleaned up as such.
        ::shutdown(c->fd, SHUT_RDWR);
        c->cut = true;
        cut = true;
    }
    if (cut) run();
    if (connections_.isEmpty()) sweeper_.stop();
}

void Server::answer(quint64 id, const Reply& reply) {
    Request* request = requests_.value(id);
    // A request the daemon is done with (its connection closed) takes no answer.
    if (!request || request->reply) return;
    request->reply = reply;
    if (request->suspended) {
        // The handler, called again, queues the answer.
        request->suspended = false;
        MHD_resume_connection(request->connection);
        run();
    }
}

bool Server::takesForm(const char* method, const QByteArray& target) {
    if (std::strcmp(method, "POST") != 0) return false;
    QString path, query;
    SplitTarget(target, &path, &query);
    return path == QLatin1String("/login") || path == QLatin1String("/logout");
}

void Server::ask(Request& request, const char* method) {
    const quint64 id = request.id;
    MHD_Connection* connection = request.connection;
    const bool form = logins_ && takesForm(method, request.target);
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0 && !form)
        return answer(id, {405, "text/plain; charset=utf-8", "only GET and HEAD are served\n", {{"Allow", "GET, HEAD"}}});
    if (!logins_ && !IsLocalHost(header(connection, "Host")))
        return answer(id, {403, "text/plain; charset=utf-8", "only this machine's own names are served without a login\n", {}});
    QString path, query;
    SplitTarget(request.target, &path, &query);
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const Caller caller{request.peer, request.gone, fd ? int(fd->connect_fd) : -1};
    QPointer<Server> self(this);
    // The site's answer, with the sign-out button on a page of a session's.
    auto toSite = [self, id, path, query, caller](const QString& name, const QByteArray& signOutToken) {
        self->site_.Answer(path, Site::FormQuery(query), caller, [self, id, name, signOutToken](const Reply& reply) {
            if (!self) return;
            if (signOutToken.isEmpty() || !reply.contentType.startsWith("text/html")) return self->answer(id, reply);
            Reply page = reply;
            page.body = WithSignOut(reply.body, name, signOutToken);
            self->answer(id, page);
        });
    };
    if (!logins_) return toSite({}, {});

    LoginRequest login;
    login.method = method;
    login.path = path;
    login.query = query;
    login.peer = request.peer;
    login.https = https_;
    login.authorization = header(connection, "Authorization");
    login.cookie = header(connection, "Cookie");
    login.host = header(connection, "Host");
    login.origin = header(connection, "Origin");
    login.fetchSite = header(connection, "Sec-Fetch-Site");
    login.fetchDest = header(connection, "Sec-Fetch-Dest");
    login.contentType = header(connection, "Content-Type");
    login.body = request.body;
    // Decided at once, or once a password is checked on the logins' thread;
    // the connection waits meanwhile.
    logins_->Admit(login, [self, id, toSite](const Admission& admission) {
        if (!self) return;
        if (admission.reply) return self->answer(id, *admission.reply);
        toSite(admission.name, admission.signOutToken);
    });
}

}  // namespace kelvane::web
