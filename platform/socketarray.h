#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTcpServer>

#include "common/datetime.h"
#include "platform/tcpelementstate.h"

#include <functional>
#include <vector>

namespace kelvane {

// Which element a connection request gets.
struct ElementChoice {
    enum class Kind { Listener, Free, TakeOver, Refused };
    Kind kind = Kind::Refused;
    int element = -1;
};
// What the choice sees of one element.
struct ElementSeen {
    TcpElementState state = TcpElementState::Closed;
    qint64 silentSeconds = 0;  // since its connection last sent bytes, or began
};
// The listening element while there is one; else the lowest closed
// element; else the connected element silent longest, if that is more than
// takeOverSeconds (the lowest of equals); else none: the request is refused.
ElementChoice ChooseElement(int listener, const std::vector<ElementSeen>& elements, qint64 takeOverSeconds);

// Station connections as an array of socket elements: one element listens,
// each accepted connection occupies the element whose index is its channel.
// The lowest free element is reused first; the array grows by one only
// when every element is busy, up to a fixed number of elements. A peer that
// closes frees its element at once; a dead one is found by TCP keep-alive.
// When every element is in use, a new connection takes the element of the
// connection that has been silent longest, if it has sent nothing for more
// than kTakeOverSeconds (a live station heartbeats).
// The connections are watched through one epoll descriptor: the event loop
// polls that one descriptor, not every station's.
class SocketArray : public QObject {
    Q_OBJECT
public:
    using State = TcpElementState;
    using enum TcpElementState;
    enum class ListenResult { Ok, AddressInUse, Failed };

    SocketArray(quint16 port, int maxElements, QObject* parent = nullptr);
    ~SocketArray() override;

    ListenResult Listen();
    quint16 Port() const { return server_.serverPort(); }
    int MaxElements() const { return maxElements_; }

    int Highest() const { return int(elements_.size()) - 1; }
    State StateOf(int i) const;
    QString RemoteAddress(int i) const;
    // False when element i holds no connection (nothing is sent).
    bool Send(int i, const QByteArray& bytes);
    void Close(int i);

    // One line per element ("00 - Connected [address]", "01 - Listening",
    // else the state number) and the one-line summary
    // ("Winsock(0):Connected|Winsock(1):Listening"). Elements found in any
    // other state (a peer that has gone) are closed here.
    struct Status {
        QStringList lines;
        QString summary;
    };
    Status RefreshStatus();

    // Bytes that arrived on an element.
    std::function<void(int element, const QByteArray& bytes)> onReceived;
    // An element was closed, swept or handed to a new connection: whatever
    // its owner kept for it belongs to no one now.
    std::function<void(int element)> onReset;
    // A connection refused because every element is busy.
    std::function<void(const QString& peer)> onRefused;
    // A connection request was handled; the status was rebuilt.
    std::function<void(const Status& status)> onStatusChanged;
    // A silent connection's element was given to a new one.
    std::function<void(int element, const QString& silentPeer, const QString& newPeer)> onTakeOver;

    static constexpr int kTakeOverSeconds = 120;

private:
    // Hands each accepted descriptor over bare.
    class Server : public QTcpServer {
    public:
        std::function<void(qintptr)> onAccepted;

    protected:
        void incomingConnection(qintptr fd) override { onAccepted(fd); }
    };

    void accept(int fd);
    void onReady();
    void readFrom(int i);
    void flushOut(int i);
    void lost(int i, bool failed);
    void watch(int i);
    int firstClosed() const;
    bool peerGone(int i) const;

    struct Element {
        int fd = -1;
        quint64 serial = 0;  // which connection the element holds
        QString peer;
        QByteArray out;          // what the kernel has not taken yet
        bool outWatched = false;
        bool failed = false;     // the connection broke
        bool peerClosed = false; // the peer closed it
        qint64 heardAt = 0;      // steady ms: the last bytes, or the connection's start
    };
    quint16 port_;
    int maxElements_;
    Server server_;
    int epoll_ = -1;
    QSocketNotifier* ready_ = nullptr;
    quint64 serials_ = 0;
    std::vector<Element> elements_{1};
    int listener_ = 0;  // -1: every element is busy
};

}  // namespace kelvane
