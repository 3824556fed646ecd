/*
 * Serves station connections on one port and gives each accepted one a slot whose index is the
 * channel its bytes are stored under in ReaderState. One QTcpServer does the listening; listener_
 * merely marks the slot the next connection will take. Accepting a connection fills that slot,
 * frees slots whose sockets have failed or ended, and picks or adds the next one. StateOf works
 * the state out from the socket on demand, and RefreshLinkStatus publishes the result to the
 * console and empties dead slots as it goes.
 */
#include "reader/tcplinks.h"

#include "common/text.h"

namespace kelvane {

TcpLinks::TcpLinks(ReaderState& state, ConsoleModel& console, quint16 port, QObject* parent)
    : QObject(parent), state_(state), console_(console), port_(port) {
    connect(&server_, &QTcpServer::newConnection, this, &TcpLinks::onNewConnection);
}

TcpLinks::ListenResult TcpLinks::Listen() {
    if (server_.listen(QHostAddress::Any, port_)) return ListenResult::Ok;
    return server_.serverError() == QAbstractSocket::AddressInUseError ? ListenResult::AddressInUse
                                                                        : ListenResult::Failed;
}

int TcpLinks::StateOf(int i) const {
    if (i < 0 || i > Highest()) return Closed;
    const Element& e = elements_[size_t(i)];
    if (e.socket) {
        if (e.failed) return Error;
        return e.socket->state() == QAbstractSocket::ConnectedState ? Connected : Closing;
    }
    return i == listener_ && server_.isListening() ? Listening : Closed;
}

QString TcpLinks::RemoteAddress(int i) const {
    if (i < 0 || i > Highest() || !elements_[size_t(i)].socket) return {};
    QHostAddress address = elements_[size_t(i)].socket->peerAddress();
    bool v4 = false;
    // A dual-stack listener can report an IPv4 peer in its IPv6-mapped form; this turns it back
    // into the dotted one.
    const quint32 ip4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : address.toString();
}

void TcpLinks::Send(int i, const QByteArray& bytes) {
    if (StateOf(i) != Connected) return;  // not connected: nothing to send on
    elements_[size_t(i)].socket->write(bytes);
    elements_[size_t(i)].socket->flush();
}

void TcpLinks::Close(int i) {
    if (i < 0 || i > Highest()) return;
    Element& e = elements_[size_t(i)];
    if (e.socket) {
        // The handlers are cut off before abort, so its signals no longer reach this object.
        // deleteLater keeps the socket alive until the event loop runs, in case one of its signals
        // is still being delivered.
        e.socket->disconnect(this);
        e.socket->abort();
        e.socket->deleteLater();
    }
    e = Element{};
}

int TcpLinks::firstClosed() const {
    // The listener's slot is skipped by index too, because it reads as Closed until the server
    // listens.
    for (int j = 0; j <= Highest(); ++j)
        if (StateOf(j) == Closed && j != listener_) return j;
    return -1;
}

void TcpLinks::onNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
}

void TcpLinks::accept(QTcpSocket* socket) {
    int i = listener_;
    if (i < 0) {
        RefreshLinkStatus();  // clears elements whose peer has gone
        i = firstClosed();
        if (i < 0) {
            // Every element below 100 is busy: refuse rather than collide
            // with the serial channels.
            if (onRefused) onRefused(socket->peerAddress().toString());
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
    Close(i);
    socket->setParent(this);
    elements_[size_t(i)].socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, i] {
        // The slot may have been closed or given to a newer connection since; bytes from the old
        // socket must not land on that channel.
        if (elements_.size() <= size_t(i) || elements_[size_t(i)].socket != socket) return;
        state_.AppendReceived(i, socket->readAll());
        state_.lastRecvTime[size_t(i)] = Now();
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
    } else if (Highest() + 1 < kTcpElements) {
        // At first slot 0 takes the connection and slot 1 is added to listen. If 0 is free again
        // when 1 is taken, 0 listens next and the array does not grow.
        elements_.emplace_back();  // a spare listener
        listener_ = Highest();
    }
    RefreshLinkStatus();
}

void TcpLinks::RefreshLinkStatus() {
    QString summary;
    QStringList lines;
    for (int i = 0; i <= Highest(); ++i) {
        if (i > 0) summary += QLatin1Char('|');
        const int s = StateOf(i);
        QString text;
        if (s == Connected) text = QStringLiteral("Connected");
        else if (s == Listening) text = QStringLiteral("Listening");
        else {
            text = QString::number(s);
            // The text is taken before the slot is emptied, so a station that hung up shows as 8
            // in this summary and as 0 in a later one while the slot stays free.
            Close(i);
        }
        summary += QStringLiteral("Winsock(%1):").arg(i) + text;
        QString line = ZeroPad(i, 2) + QStringLiteral(" - ") + text;
        if (s == Connected) line += QStringLiteral(" [") + RemoteAddress(i) + QLatin1Char(']');
        lines << line;
    }
    // Lines of elements that no longer exist keep their text, as a list box would.
    for (qsizetype k = lines.size(); k < console_.linkLines.size(); ++k) lines << console_.linkLines[k];
    console_.linkLines = lines;
    console_.linkSummary = summary;
    if (console_.linksChanged) console_.linksChanged();
}

}  // namespace kelvane
