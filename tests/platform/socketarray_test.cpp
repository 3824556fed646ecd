#include "platform/socketarray.h"
#include "support/qtprint.h"

#include "support/events.h"
#include "support/fixedclock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// The array's own descriptor for a connection, found as the socket in this
// process whose local port is the listening port and whose peer is `client`.
int acceptedDescriptor(quint16 listeningPort, const QTcpSocket& client) {
    // The listener takes IPv4 too, as mapped IPv6 addresses.
    auto port = [](const sockaddr_storage& a) {
        if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
        if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
        return quint16(0);
    };
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t n = sizeof local, m = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) continue;
        if (port(local) == listeningPort && port(peer) == client.localPort()) return fd;
    }
    return -1;
}

// Runs events until the condition holds (or five seconds pass).
class SocketArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        links.onReceived = [this](int element, const QByteArray& bytes) { received[element] += bytes; };
        links.onStatusChanged = [this](const SocketArray::Status& s) { status = s; };
        ASSERT_EQ(links.Listen(), SocketArray::ListenResult::Ok);
    }
    std::unique_ptr<QTcpSocket> Connect() {
        auto s = std::make_unique<QTcpSocket>();
        auto connectedElements = [&] {
            int n = 0;
            for (int j = 0; j <= links.Highest(); ++j) n += links.StateOf(j) == SocketArray::Connected;
            return n;
        };
        const int connected = connectedElements();
        s->connectToHost(QHostAddress::LocalHost, links.Port());
        // The reader accepts in the same event loop: let it run meanwhile.
        EXPECT_TRUE(Until([&] { return s->state() == QAbstractSocket::ConnectedState; }));
        // ... and until it has taken the connection.
        Until([&] { return connectedElements() > connected; });
        return s;
    }
    SocketArray links{0, 100};  // the kernel picks the port
    std::map<int, QByteArray> received;
    SocketArray::Status status;
};

TEST_F(SocketArrayTest, ElementsAndTheirStatusLines) {
    EXPECT_EQ(links.StateOf(0), SocketArray::Listening);
    auto a = Connect();
    ASSERT_TRUE(Until([&] { return links.StateOf(0) == SocketArray::Connected; }));
    auto b = Connect();
    ASSERT_TRUE(Until([&] { return links.StateOf(1) == SocketArray::Connected; }));
    EXPECT_EQ(links.StateOf(2), SocketArray::Listening);
    EXPECT_EQ(status.lines, (QStringList{q("00 - Connected [127.0.0.1]"), q("01 - Connected [127.0.0.1]"),
                                         q("02 - Listening")}));
    EXPECT_EQ(status.summary, q("Winsock(0):Connected|Winsock(1):Connected|Winsock(2):Listening"));
    EXPECT_EQ(links.RemoteAddress(1), q("127.0.0.1"));

    // Data reaches the element's owner, in arrival order.
    b->write("Result:1");
    b->flush();
    b->write("\r\n5 8 4 ESD01#");
    b->flush();
    ASSERT_TRUE(Until([&] { return received[1].endsWith("#"); }));
    EXPECT_EQ(received[1], QByteArray("Result:1\r\n5 8 4 ESD01#"));
    EXPECT_TRUE(received[0].isEmpty());

    // Sends reach the right station.
    links.Send(0, "!");
    ASSERT_TRUE(Until([&] { return a->bytesAvailable() > 0 || a->waitForReadyRead(10); }));
    EXPECT_EQ(a->readAll(), QByteArray("!"));
}

// More than the kernel takes at once: the rest follows as the peer reads,
// in order, and what is sent meanwhile comes after it.
TEST_F(SocketArrayTest, WhatThePeerCannotTakeYetFollowsInOrder) {
    auto a = Connect();
    ASSERT_TRUE(Until([&] { return links.StateOf(0) == SocketArray::Connected; }));
    QByteArray big(16 * 1024 * 1024, '\0');
    for (qsizetype k = 0; k < big.size(); ++k) big[k] = char('a' + k % 23);
    ASSERT_TRUE(links.Send(0, big));
    ASSERT_TRUE(links.Send(0, "tail"));
    QByteArray got;
    ASSERT_TRUE(Until([&] {
        got += a->readAll();
        return got.size() >= big.size() + 4;
    }));
    EXPECT_TRUE(got == big + "tail");
}

// A station that delays its acknowledgements must not hold back the verdict
// that follows the "!": the kernel may not wait to coalesce small sends.
TEST_F(SocketArrayTest, StationConnectionsSendSmallMessagesAtOnce) {
    auto a = Connect();
    ASSERT_TRUE(Until([&] { return links.StateOf(0) == SocketArray::Connected; }));
    const int fd = acceptedDescriptor(links.Port(), *a);
    ASSERT_GE(fd, 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
}

TEST_F(SocketArrayTest, ReconnectLandsOnTheLowestFreeElement) {
    auto a = Connect();
    auto b = Connect();
    ASSERT_TRUE(Until([&] { return links.StateOf(1) == SocketArray::Connected; }));
    a->abort();
    const bool gone = Until([&] { return links.StateOf(0) != SocketArray::Connected; });
    ASSERT_TRUE(gone) << int(links.StateOf(0)) << " " << qPrintable(status.summary);
    // Its line stays until the next request, which frees the element.
    EXPECT_EQ(status.lines.value(0), q("00 - Connected [127.0.0.1]"));
    auto c = Connect();  // lands on the listener, element 2
    ASSERT_TRUE(Until([&] { return links.StateOf(2) == SocketArray::Connected; }));
    EXPECT_EQ(links.StateOf(0), SocketArray::Listening);
    EXPECT_EQ(status.lines.value(0), q("00 - Listening"));
    auto d = Connect();  // the lowest free element
    ASSERT_TRUE(Until([&] { return links.StateOf(0) == SocketArray::Connected; }));
    EXPECT_EQ(links.Highest(), 3);
    EXPECT_EQ(links.StateOf(3), SocketArray::Listening);
}

TEST_F(SocketArrayTest, ConnectionsStayBelowElement100) {
    std::vector<std::unique_ptr<QTcpSocket>> stations;
    for (int i = 0; i < 100; ++i) stations.push_back(Connect());
    ASSERT_TRUE(Until([&] { return links.StateOf(99) == SocketArray::Connected; }));
    EXPECT_EQ(links.Highest(), 99);
    QStringList refused;
    links.onRefused = [&](const QString& peer) { refused << peer; };
    QTcpSocket extra;  // refused: element 100 is a serial channel
    extra.connectToHost(QHostAddress::LocalHost, links.Port());
    ASSERT_TRUE(Until([&] { return extra.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(refused.size(), 1);
    stations[5]->abort();
    ASSERT_TRUE(Until([&] { return links.StateOf(5) != SocketArray::Connected; }));
    auto again = Connect();  // the freed element takes it
    ASSERT_TRUE(Until([&] { return links.StateOf(5) == SocketArray::Connected; }));
    EXPECT_EQ(links.Highest(), 99);
}

// With every element in use, a station that has been silent for more than
// two minutes gives its element to a new one; a live one never does.
TEST(SocketArrayFull, SilentLinkIsTakenOver) {
    FixedClock clock(MakeDateTime(2026, 12, 13, 7, 30, 0));
    SocketArray links(0, 3);
    std::map<int, QByteArray> received;
    std::vector<int> resets;
    QStringList events;
    links.onReceived = [&](int e, const QByteArray& b) { received[e] += b; };
    links.onReset = [&](int e) { resets.push_back(e); };
    links.onRefused = [&](const QString&) { events << q("refused"); };
    links.onTakeOver = [&](int e, const QString& silent, const QString& fresh) {
        events << QStringLiteral("took %1 from %2 for %3").arg(e).arg(silent, fresh);
    };
    ASSERT_EQ(links.Listen(), SocketArray::ListenResult::Ok);
    auto connect = [&](bool taken = true) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, links.Port());
        if (taken) {
            EXPECT_TRUE(Until([&] { return s->state() == QAbstractSocket::ConnectedState; }));
        }
        Until([] { return false; }, 100);  // the array takes it
        return s;
    };
    auto a = connect(), b = connect(), c = connect();
    ASSERT_TRUE(Until([&] { return links.StateOf(2) == SocketArray::Connected; }));
    clock.Advance(60);
    b->write("DevName$ESD02x\r");  // b and c speak now and then
    c->write("DevName$ESD03x\r");
    ASSERT_TRUE(Until([&] { return received[1].size() && received[2].size(); }));

    // Every element busy, nobody silent for more than two minutes: refused.
    clock.Advance(60);  // a: 120 s silent; b, c: 60 s
    auto d = connect(false);
    EXPECT_TRUE(Until([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{q("refused")});
    clock.Advance(1);  // a: 121 s
    b->write("x");     // b and c speak again
    c->write("y");
    ASSERT_TRUE(Until([&] { return received[1].endsWith("x") && received[2].endsWith("y"); }));
    received[0] = "left over";
    resets.clear();
    auto e = connect();  // takes a's element, the one silent longest
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1], q("took 0 from 127.0.0.1 for 127.0.0.1"));
    EXPECT_FALSE(resets.empty());
    EXPECT_TRUE(std::all_of(resets.begin(), resets.end(), [](int e) { return e == 0; }));
    EXPECT_TRUE(Until([&] { return a->state() != QAbstractSocket::ConnectedState; }));
    e->write("Result:1");
    ASSERT_TRUE(Until([&] { return received[0].endsWith("Result:1"); }));
}

// Silence is time that passed, not a wall clock set forward: live links
// are never taken over for a step of the clock.
TEST(SocketArrayFull, WallClockStepTakesOverNobody) {
    FixedClock clock(MakeDateTime(2026, 12, 13, 7, 30, 0));
    SocketArray links(0, 2);
    QStringList events;
    links.onRefused = [&](const QString&) { events << q("refused"); };
    links.onTakeOver = [&](int, const QString&, const QString&) { events << q("taken"); };
    ASSERT_EQ(links.Listen(), SocketArray::ListenResult::Ok);
    std::vector<std::unique_ptr<QTcpSocket>> stations;
    for (int i = 0; i < 2; ++i) {
        stations.push_back(std::make_unique<QTcpSocket>());
        stations.back()->connectToHost(QHostAddress::LocalHost, links.Port());
        ASSERT_TRUE(Until([&] { return links.StateOf(i) == SocketArray::Connected; }));
    }
    clock.Set(Now().addSecs(2 * 3600));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, links.Port());
    ASSERT_TRUE(Until([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{q("refused")});
}

// A peer that closes frees its element at once, and whoever kept state for
// it is told.
TEST(SocketArrayFull, ClosedPeerFreesItsElementAtOnce) {
    SocketArray links(0, 100);
    std::vector<int> resets;
    links.onReset = [&](int e) { resets.push_back(e); };
    ASSERT_EQ(links.Listen(), SocketArray::ListenResult::Ok);
    QTcpSocket a;
    a.connectToHost(QHostAddress::LocalHost, links.Port());
    ASSERT_TRUE(Until([&] { return links.StateOf(0) == SocketArray::Connected; }));
    resets.clear();
    a.disconnectFromHost();
    ASSERT_TRUE(Until([&] { return links.StateOf(0) == SocketArray::Closed; }));
    EXPECT_EQ(resets, (std::vector<int>{0}));
}

// Which element a newcomer gets: the listener, else the lowest closed
// element, else the connected one silent longest past the take-over time.
TEST(ChooseElement, Table) {
    using Kind = ElementChoice::Kind;
    constexpr auto C = TcpElementState::Connected, F = TcpElementState::Closed, L = TcpElementState::Listening,
                   E = TcpElementState::Error, G = TcpElementState::Closing;
    struct Case {
        const char* name;
        int listener;
        std::vector<ElementSeen> elements;
        qint64 takeOver;
        Kind kind;
        int element;
    };
    const Case cases[] = {
        {"the listener", 2, {{C, 10}, {C, 10}, {L, 0}}, 120, Kind::Listener, 2},
        {"the listener though others are silent", 0, {{L, 0}, {C, 999}}, 120, Kind::Listener, 0},
        {"the lowest closed element", -1, {{C, 10}, {F, 0}, {F, 0}}, 120, Kind::Free, 1},
        {"a closed element before a silent one", -1, {{C, 999}, {F, 0}}, 120, Kind::Free, 1},
        {"the one silent longest", -1, {{C, 10}, {C, 300}, {C, 200}}, 120, Kind::TakeOver, 1},
        {"one second past the time", -1, {{C, 121}, {C, 0}}, 120, Kind::TakeOver, 0},
        {"the lowest of equals", -1, {{C, 5}, {C, 200}, {C, 200}}, 120, Kind::TakeOver, 1},
        {"silent exactly the time: refused", -1, {{C, 120}, {C, 120}}, 120, Kind::Refused, -1},
        {"all live: refused", -1, {{C, 0}, {C, 5}, {C, 119}}, 120, Kind::Refused, -1},
        {"only connected ones are taken over", -1, {{G, 999}, {E, 999}, {C, 5}}, 120, Kind::Refused, -1},
        {"the time is a parameter", -1, {{C, 61}}, 60, Kind::TakeOver, 0},
        {"no elements", -1, {}, 120, Kind::Refused, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ElementChoice choice = ChooseElement(c.listener, c.elements, c.takeOver);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.element, c.element);
    }
}

// The status list and the page show an element's state by these numbers.
TEST(TcpElementState, NumbersAsShown) {
    const std::pair<TcpElementState, int> cases[] = {
        {TcpElementState::Closed, 0},    {TcpElementState::Listening, 2}, {TcpElementState::Connected, 7},
        {TcpElementState::Closing, 8},   {TcpElementState::Error, 9},
    };
    for (const auto& [state, number] : cases) EXPECT_EQ(int(state), number);
}

TEST(TcpListen, PortInUse) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    SocketArray links(holder.serverPort(), 100);
    EXPECT_EQ(links.Listen(), SocketArray::ListenResult::AddressInUse);
}

}  // namespace
