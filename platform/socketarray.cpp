#include "platform/socketarray.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace kelvane {

SocketArray::SocketArray(quint16 port, int maxElements, QObject* parent)
    : QObject(parent), port_(port), maxElements_(maxElements) {
    connect(&server_, &QTcpServer::newConnection, this, &SocketArray::onNewConnection);
}

SocketArray::ListenResult SocketArray::Listen() {
    if (server_.listen(QHostAddress::Any, port_)) return ListenResult::Ok;
    return server_.serverError() == QAbstractSocket::AddressInUseError ? ListenResult::AddressInUse
                                                                        : ListenResult::Failed;
}

int SocketArray::StateOf(int i) const {
    if (i < 0 || i > Highest()) return Closed;
    const Element& e = elements_[size_t(i)];
    if (e.socket) {
        if (e.failed) return Error;
        return e.socket->state() == QAbstractSocket::ConnectedState ? Connected : Closing;
    }
    return i == listener_ && server_.isListening() ? Listening : Closed;
}

namespace {

// An IPv4 peer reads as such, not as an IPv6-mapped address.
QString addressText(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : address.toString();
}

}  // namespace

QString SocketArray::RemoteAddress(int i) const {
    if (i < 0 || i > Highest() || !elements_[size_t(i)].socket) return {};
    return addressText(elements_[size_t(i)].socket->peerAddress());
}

bool SocketArray::Send(int i, const QByteArray& bytes) {
    if (StateOf(i) != Connected) return false;
    elements_[size_t(i)].socket->write(bytes);
    elements_[size_t(i)].socket->flush();
    return true;
}

void SocketArray::Close(int i) {
    if (i < 0 || i > Highest()) return;
    Element& e = elements_[size_t(i)];
    const bool held = e.socket;
    if (e.socket) {
        e.socket->disconnect(this);
        e.socket->abort();
        e.socket->deleteLater();
    }
    e = Element{};
    if (held && onReset) onReset(i);
}

bool SocketArray::peerGone(int i) const {
    const Element& e = elements_[size_t(i)];
    if (!e.socket || e.socket->bytesAvailable() > 0) return false;
    const qintptr fd = e.socket->socketDescriptor();
    if (fd < 0) return true;
    char c;
    const ssize_t n = ::recv(int(fd), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int SocketArray::silentLongest() const {
    const DateTime now = Now();
    int found = -1;
    qint64 longest = kTakeOverSeconds;
    for (int j = 0; j <= Highest(); ++j) {
        const Element& e = elements_[size_t(j)];
        if (!e.socket || StateOf(j) != Connected) continue;
        const qint64 silent = e.lastHeard.secsTo(now);
        if (silent > longest) {
            longest = silent;
            found = j;
        }
    }
    return found;
}

int SocketArray::firstClosed() const {
    for (int j = 0; j <= Highest(); ++j)
        if (StateOf(j) == Closed && j != listener_) return j;
    return -1;
}

void SocketArray::onNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
}

void SocketArray::accept(QTcpSocket* socket) {
    int i = listener_;
    if (i < 0) {
        // Peers that closed while this request waited may not have been
        // heard of yet: ask the sockets themselves.
        for (int j = 0; j <= Highest(); ++j)
            if (peerGone(j)) Close(j);
        RefreshStatus();  // clears elements whose peer has gone
        i = firstClosed();
        if (i < 0 && (i = silentLongest()) >= 0 && onTakeOver)
            onTakeOver(i, RemoteAddress(i), addressText(socket->peerAddress()));
        if (i < 0) {
            if (onRefused) onRefused(addressText(socket->peerAddress()));
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
    Close(i);
    socket->setParent(this);
    elements_[size_t(i)].socket = socket;
    elements_[size_t(i)].lastHeard = Now();
    if (onReset) onReset(i);  // a new station: nothing of the last one's stays
    // A peer that dies without closing is found within a few minutes.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (const qintptr fd = socket->socketDescriptor(); fd >= 0) {
        const int idle = 60, interval = 10, count = 3;
        setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, i] {
        if (elements_.size() <= size_t(i) || elements_[size_t(i)].socket != socket) return;
        const QByteArray bytes = socket->readAll();
        elements_[size_t(i)].lastHeard = Now();
        if (onReceived) onReceived(i, bytes);
    });
    // A peer that has gone frees its element at once.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, i] {
        if (elements_.size() <= size_t(i) || elements_[size_t(i)].socket != socket) return;
        QMetaObject::invokeMethod(this, [this, socket, i] {
            if (elements_.size() > size_t(i) && elements_[size_t(i)].socket == socket) Close(i);
        }, Qt::QueuedConnection);
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket, i](QAbstractSocket::SocketError error) {
        if (elements_.size() <= size_t(i) || elements_[size_t(i)].socket != socket) return;
        if (error != QAbstractSocket::RemoteHostClosedError) elements_[size_t(i)].failed = true;
    });
    listener_ = -1;

    // Elements in error, and those whose peer has gone, are free again: the
    // next listener is the lowest free element.
    for (int j = 0; j <= Highest(); ++j)
        if (StateOf(j) == Error || StateOf(j) == Closing) Close(j);
    const int j = firstClosed();
    if (j >= 0) {
        listener_ = j;
    } else if (Highest() + 1 < maxElements_) {
        elements_.emplace_back();  // a spare listener
        listener_ = Highest();
    }
    const Status status = RefreshStatus();
    if (onStatusChanged) onStatusChanged(status);
}

SocketArray::Status SocketArray::RefreshStatus() {
    Status status;
    for (int i = 0; i <= Highest(); ++i) {
        if (i > 0) status.summary += QLatin1Char('|');
        const int s = StateOf(i);
        QString text;
        if (s == Connected) text = QStringLiteral("Connected");
        else if (s == Listening) text = QStringLiteral("Listening");
        else {
            text = QString::number(s);
            Close(i);
        }
        status.summary += QStringLiteral("Winsock(%1):").arg(i) + text;
        QString line = QString::number(i).rightJustified(2, QLatin1Char('0')) + QStringLiteral(" - ") + text;
        if (s == Connected) line += QStringLiteral(" [") + RemoteAddress(i) + QLatin1Char(']');
        status.lines << line;
    }
    return status;
}

}  // namespace kelvane
