/*
 * Shares one TCP port among a growing set of numbered elements, each holding at most one accepted
 * connection, all watched through a single epoll descriptor. A new connection goes to the element
 * marked as listener, else to a free one, else it displaces the longest silent station or is
 * refused; a new listener is then sought. Wakes lead from onReady to flushOut and readFrom, and
 * ended connections pass through lost to a queued Close. Because callbacks may close or refill an
 * element in between, serial numbers tell a connection from its successor.
 */
#include "platform/socketarray.h"

#include <QHostAddress>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

namespace {

// What one element may hand over per wake: a flooding peer cannot hold the
// others up, the rest comes at the next wake.
constexpr qsizetype kReadPerWake = 64 * 1024;

// What epoll hands back: the element (an array has far fewer than 65536)
// and which of its connections, so that a stale event finds nothing.
quint64 tagOf(quint64 serial, int i) { return (serial << 16) | quint64(i); }

}  // namespace

// Tries in order the listener, the lowest Closed element, and the Connected element silent longest
// beyond the limit; failing all three, the default choice goes back. The comparison is strict:
// with a limit of 60 and silences of 60, 90 and 90, element 0 is passed over, element 1 raises
// longest to 90, and element 2 does not beat it, so 1 is taken over.
ElementChoice ChooseElement(int listener, const std::vector<ElementSeen>& elements, qint64 takeOverSeconds) {
    if (listener >= 0) return {ElementChoice::Kind::Listener, listener};
    for (size_t j = 0; j < elements.size(); ++j)
        if (elements[j].state == TcpElementState::Closed) return {ElementChoice::Kind::Free, int(j)};
    ElementChoice choice;
    qint64 longest = takeOverSeconds;
    for (size_t j = 0; j < elements.size(); ++j) {
        if (elements[j].state != TcpElementState::Connected || elements[j].silentSeconds <= longest) continue;
        longest = elements[j].silentSeconds;
        choice = {ElementChoice::Kind::TakeOver, int(j)};
    }
    return choice;
}

SocketArray::SocketArray(quint16 port, int maxElements, QObject* parent)
    : QObject(parent), port_(port), maxElements_(maxElements) {
    server_.onAccepted = [this](qintptr fd) { accept(int(fd)); };
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ >= 0) {
        // An epoll descriptor itself turns readable when a registered socket has something to
        // report, so one notifier serves all elements.
        ready_ = new QSocketNotifier(epoll_, QSocketNotifier::Read, this);
        connect(ready_, &QSocketNotifier::activated, this, &SocketArray::onReady);
    }
}

SocketArray::~SocketArray() {
    // The notifier goes before the descriptor it watches is closed. onReset is not called from
    // here.
    delete ready_;
    for (Element& e : elements_)
        if (e.fd >= 0) ::close(e.fd);
    if (epoll_ >= 0) ::close(epoll_);
}

SocketArray::ListenResult SocketArray::Listen() {
    if (epoll_ < 0) return ListenResult::Failed;
    if (server_.listen(QHostAddress::Any, port_)) return ListenResult::Ok;
    return server_.serverError() == QAbstractSocket::AddressInUseError ? ListenResult::AddressInUse
                                                                        : ListenResult::Failed;
}

SocketArray::State SocketArray::StateOf(int i) const {
    if (i < 0 || i > Highest()) return Closed;
    const Element& e = elements_[size_t(i)];
    if (e.fd >= 0) {
        if (e.failed) return Error;
        return e.peerClosed ? Closing : Connected;
    }
    // The listener element has no socket of its own; it only marks where server_'s next connection
    // will go.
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
    if (i < 0 || i > Highest() || elements_[size_t(i)].fd < 0) return {};
    return elements_[size_t(i)].peer;
}

// True means the bytes were queued on a connected element, not that they were sent; a failure
// while flushing shows in StateOf afterwards.
bool SocketArray::Send(int i, const QByteArray& bytes) {
    if (StateOf(i) != Connected) return false;
    elements_[size_t(i)].out += bytes;
    flushOut(i);
    return true;
}

void SocketArray::flushOut(int i) {
    Element& e = elements_[size_t(i)];
    while (!e.out.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a process-ending
        // SIGPIPE.
        const ssize_t n = ::send(e.fd, e.out.constData(), size_t(e.out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            e.out.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        e.out.clear();
        lost(i, errno != EPIPE && errno != ECONNRESET);
        return;
    }
    watch(i);
}

// Readable always; writable only while bytes wait for the kernel.
void SocketArray::watch(int i) {
    Element& e = elements_[size_t(i)];
    const bool wantOut = !e.out.isEmpty();
    // A socket with room to write would wake the level-triggered epoll again and again, so
    // EPOLLOUT is dropped once out is empty; outWatched spares the system call when nothing
    // changes.
    if (wantOut == e.outWatched) return;
    e.outWatched = wantOut;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (wantOut ? EPOLLOUT : 0u);
    ev.data.u64 = tagOf(e.serial, i);
    epoll_ctl(epoll_, EPOLL_CTL_MOD, e.fd, &ev);
}

void SocketArray::onReady() {
    epoll_event events[64];
    int n;
    do {
        n = epoll_wait(epoll_, events, 64, 0);
    } while (n < 0 && errno == EINTR);
    for (int k = 0; k < n; ++k) {
        // Undoes tagOf: serial 5 on element 2 gives 5 * 65536 + 2 = 327682, which splits back into
        // 2 and 5.
        const int i = int(events[k].data.u64 & 0xffff);
        const quint64 serial = events[k].data.u64 >> 16;
        auto current = [&] {
            return i <= Highest() && elements_[size_t(i)].fd >= 0 && elements_[size_t(i)].serial == serial;
        };
        if (!current()) continue;
        if (events[k].events & EPOLLOUT) flushOut(i);
        if (current() && (events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) readFrom(i);
    }
}

void SocketArray::readFrom(int i) {
    Element& e = elements_[size_t(i)];
    const quint64 serial = e.serial;
    QByteArray bytes;
    char buffer[16 * 1024];
    bool closed = false, broke = false;
    // The bound is tested before each read, so one call may pass it by just under a buffer, up to
    // 65535 + 16384 = 81919 bytes. What remains unread wakes epoll again.
    while (bytes.size() < kReadPerWake) {
        const ssize_t n = ::recv(e.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Zero is the peer's orderly end; a reset counts as the same, and other errors mark the
        // element failed.
        closed = true;
        broke = n < 0 && errno != ECONNRESET;
        break;
    }
    if (!bytes.isEmpty()) {
        e.heardAt = SteadyMs();
        if (onReceived) onReceived(i, bytes);
    }
    if (closed && i <= Highest() && elements_[size_t(i)].serial == serial) lost(i, broke);
}

// The connection has ended: the element shows it until the next turn of
// the event loop frees it (so what arrived with the end is still taken).
void SocketArray::lost(int i, bool failed) {
    Element& e = elements_[size_t(i)];
    if (e.fd < 0 || e.failed || e.peerClosed) return;
    (failed ? e.failed : e.peerClosed) = true;
    // Left registered, a hung-up socket would keep waking epoll until the queued Close runs.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, e.fd, nullptr);
    const quint64 serial = e.serial;
    QMetaObject::invokeMethod(this, [this, i, serial] {
        if (i <= Highest() && elements_[size_t(i)].fd >= 0 && elements_[size_t(i)].serial == serial) Close(i);
    }, Qt::QueuedConnection);
}

void SocketArray::Close(int i) {
    if (i < 0 || i > Highest()) return;
    Element& e = elements_[size_t(i)];
    const bool held = e.fd >= 0;
    if (held) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, e.fd, nullptr);
        ::close(e.fd);
    }
    // Cleared before onReset, so the callback finds the element without a connection; unsent bytes
    // are dropped. listener_ is untouched, so closing the listening element leaves it listening.
    e = Element{};
    if (held && onReset) onReset(i);
}

bool SocketArray::peerGone(int i) const {
    const Element& e = elements_[size_t(i)];
    if (e.fd < 0) return false;
    if (e.failed || e.peerClosed) return true;
    char c;
    // Peeking leaves waiting data for readFrom. Unread bytes make the peer count as present, even
    // if its end follows them.
    const ssize_t n = ::recv(e.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int SocketArray::firstClosed() const {
    for (int j = 0; j <= Highest(); ++j)
        if (StateOf(j) == Closed && j != listener_) return j;
    return -1;
}

void SocketArray::accept(int fd) {
    QString peer;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        peer = addressText(QHostAddress(reinterpret_cast<const sockaddr*>(&address)));
    if (listener_ < 0) {
        // Peers that closed while this request waited may not have been
        // heard of yet: ask the sockets themselves.
        for (int j = 0; j <= Highest(); ++j)
            if (peerGone(j)) Close(j);
        RefreshStatus();  // clears elements whose peer has gone
    }
    std::vector<ElementSeen> seen(elements_.size());
    for (int j = 0; j <= Highest(); ++j) {
        const Element& e = elements_[size_t(j)];
        seen[size_t(j)] = {StateOf(j), e.fd >= 0 ? SecondsSince(e.heardAt) : 0};
    }
    const ElementChoice choice = ChooseElement(listener_, seen, kTakeOverSeconds);
    const int i = choice.element;
    if (choice.kind == ElementChoice::Kind::Refused) {
        if (onRefused) onRefused(peer);
        ::close(fd);
        return;
    }
    // Told before Close, while RemoteAddress still gives the displaced peer.
    if (choice.kind == ElementChoice::Kind::TakeOver && onTakeOver) onTakeOver(i, RemoteAddress(i), peer);
    // For a take-over this fires onReset for the old station; the call further down is for the new
    // one.
    Close(i);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A peer that dies without closing is found within a few minutes.
    const int on = 1, idle = 60, interval = 10, count = 3;
    // 60 seconds idle, then 3 probes 10 seconds apart: about 90 seconds until a silent dead peer
    // is reported.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    // The verdict follows the "!" at once: without this the kernel holds it
    // until the station acknowledges the "!", which many stations delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Element& e = elements_[size_t(i)];
    e.fd = fd;
    e.serial = ++serials_;
    e.peer = peer;
    e.heardAt = SteadyMs();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = tagOf(e.serial, i);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    if (onReset) onReset(i);  // a new station: nothing of the last one's stays
    listener_ = -1;

    // Elements in error, and those whose peer has gone, are free again: the
    // next listener is the lowest free element.
    for (int j = 0; j <= Highest(); ++j)
        if (StateOf(j) == Error || StateOf(j) == Closing) Close(j);
    const int j = firstClosed();
    // With no element free and maxElements_ reached, listener_ stays -1, and the next request has
    // to find a free element or take one over.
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
        const State s = StateOf(i);
        QString text;
        if (s == Connected) text = QStringLiteral("Connected");
        else if (s == Listening) text = QStringLiteral("Listening");
        else {
            text = QString::number(int(s));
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
