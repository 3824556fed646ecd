#pragma once

#include "reader/channels.h"
#include "reader/evaluation/panelmodel.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <vector>

namespace kelvane {

// Station connections as an array of socket elements: one element listens,
// each accepted connection occupies the element whose index is its channel.
class TcpLinks : public QObject {
    Q_OBJECT
public:
    enum State { Closed = 0, Listening = 2, Connected = 7, Closing = 8, Error = 9 };
    enum class ListenResult { Ok, AddressInUse, Failed };

    TcpLinks(ReaderState& state, ConsoleModel& console, quint16 port, QObject* parent = nullptr);

    ListenResult Listen();
    quint16 Port() const { return server_.serverPort(); }

    int Highest() const { return int(elements_.size()) - 1; }
    int StateOf(int i) const;
    QString RemoteAddress(int i) const;
    void Send(int i, const QByteArray& bytes);
    void Close(int i);

    // Rebuilds the status lines and summary; clears elements the peer has ended.
    void RefreshLinkStatus();
    // Told when a connection is refused because every element is busy.
    std::function<void(const QString& peer)> onRefused;

private:
    void onNewConnection();
    void accept(QTcpSocket* socket);
    int firstClosed() const;

    struct Element {
        QPointer<QTcpSocket> socket;
        bool failed = false;
    };
    ReaderState& state_;
    ConsoleModel& console_;
    quint16 port_;
    QTcpServer server_;
    std::vector<Element> elements_{1};
    int listener_ = 0;  // -1: every element below 100 is busy
};

}  // namespace kelvane
