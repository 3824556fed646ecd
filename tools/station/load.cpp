/*
 * Puts many stations on the reader's TCP port from one thread and measures how it answers. Load
 * sends a tester record from the free stations on each common tick, gathers replies through epoll
 * and reports the round trips; Idle uses Qt timers and signals to send spread-out heartbeats and
 * counts the answers. Both connect all stations first and return 1 if one fails, so the measured
 * time starts with the full number connected. Each connection's state sits in a Link held by
 * pointer, because epoll or the signal handlers keep its address.
 */
#include "tools/station/load.h"

#include "tools/station/wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvane::station {
namespace {

// One of many stations on the reader's port; says why when it cannot connect.
bool ConnectStation(QTcpSocket& socket, const QString& host, quint16 port, int number) {
    socket.connectToHost(host, port);
    if (socket.waitForConnected(5000)) return true;
    std::fprintf(stderr, "kelvane-station: station %d cannot connect: %s\n", number, qPrintable(socket.errorString()));
    return false;
}

}  // namespace

// The load runs on the bare descriptors and one epoll set: through the
// event loop, polling every connection for every verdict would cost the
// tool more than the reader it measures.
int Load(const QString& host, quint16 port, int stations, double rate, int seconds, const QString& card) {
    using Clock = std::chrono::steady_clock;
    // waiting means that a record was issued and its verdict is still due; gone means that the
    // connection no longer works and is left out of later ticks. in holds the reply so far, out
    // the bytes still to be sent.
    struct Link {
        QTcpSocket socket;  // only connects; the descriptor is used bare
        int fd = -1;
        QByteArray record, in, out;
        Clock::time_point sent;
        bool waiting = false, gone = false;
    };
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        std::perror("kelvane-station: epoll");
        return 1;
    }
    std::vector<std::unique_ptr<Link>> links;
    for (int i = 0; i < stations; ++i) {
        auto link = std::make_unique<Link>();
        if (!ConnectStation(link->socket, host, port, i + 1)) return 1;
        link->fd = int(link->socket.socketDescriptor());
        link->record = Record(card, QStringLiteral("5.00"), QStringLiteral("8.00"), QStringLiteral("4.10"),
                              QStringLiteral("LD%1").arg(i + 1, 3, 10, QLatin1Char('0')), {});
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = link.get();
        epoll_ctl(poller, EPOLL_CTL_ADD, link->fd, &ev);
        links.push_back(std::move(link));
    }
    auto watch = [&](Link& l) {
        epoll_event ev{};
        ev.events = EPOLLIN | (l.out.isEmpty() ? 0u : EPOLLOUT);
        ev.data.ptr = &l;
        epoll_ctl(poller, EPOLL_CTL_MOD, l.fd, &ev);
    };
    auto flush = [&](Link& l) {
        const bool had = !l.out.isEmpty();
        while (!l.out.isEmpty()) {
            // Without MSG_NOSIGNAL, writing to a connection the reader has closed would raise
            // SIGPIPE and by default end the tool; this way it comes back as an error and marks
            // only this link gone.
            const ssize_t n = ::send(l.fd, l.out.constData(), size_t(l.out.size()), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                l.gone = true;
                l.out.clear();
                break;
            }
            l.out.remove(0, n);
        }
        if (had != !l.out.isEmpty()) watch(l);
    };
    std::vector<double> latencies;
    int sent = 0, lost = 0;
    // All idle stations send on one tick, as the gates of a shift change do.
    const auto interval = std::chrono::milliseconds(std::max(1, int(1000.0 / rate)));
    const auto start = Clock::now();
    const auto sendingEnds = start + std::chrono::seconds(seconds);
    const auto giveUp = sendingEnds + std::chrono::seconds(10);  // for the last verdicts
    auto tick = start;
    std::vector<epoll_event> ready(links.size());
    char buffer[4096];
    for (;;) {
        auto now = Clock::now();
        const bool sending = now < sendingEnds;
        // Ticks missed while the loop was busy are skipped, not made up: with tick at 100, now at
        // 250 and a 100 ms interval, one round goes out and the next is due at 300.
        if (sending && now >= tick) {
            for (auto& l : links) {
                if (l->waiting || l->gone) continue;  // one test at a time per station, as at a gate
                l->waiting = true;
                l->sent = now;
                l->out += l->record;
                flush(*l);
                ++sent;
            }
            while (tick <= now) tick += interval;
        }
        // Once sending is over the loop ends as soon as no open connection owes a verdict; closed
        // ones are not waited for.
        if (!sending && std::none_of(links.begin(), links.end(), [](const auto& l) { return l->waiting && !l->gone; }))
            break;
        if (now >= giveUp) break;
        const auto until = sending ? std::min(tick, sendingEnds) : giveUp;
        // Rounding up avoids a run of zero-length waits in the last fraction of a millisecond: 0.4
        // ms left gives 1, not 0.
        const int waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        const int n = epoll_wait(poller, ready.data(), int(ready.size()), std::max(0, waitMs));
        now = Clock::now();
        for (int k = 0; k < n; ++k) {
            Link& l = *static_cast<Link*>(ready[size_t(k)].data.ptr);
            if (ready[size_t(k)].events & EPOLLOUT) flush(l);
            // Reads until the socket is empty; this relies on the descriptor being non-blocking,
            // as Qt leaves it, for otherwise the last recv would hold up all stations.
            for (;;) {
                const ssize_t got = ::recv(l.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    l.in.append(buffer, got);
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    l.gone = true;  // the reader closed it: its test stays unanswered
                    // A closed socket stays readable for epoll, so leaving it in the set would
                    // make each later wait return at once. A verdict read just before the close
                    // still counts below.
                    epoll_ctl(poller, EPOLL_CTL_DEL, l.fd, nullptr);
                }
                break;
            }
            if (l.waiting && VerdictComplete(l.in)) {
                latencies.push_back(std::chrono::duration<double, std::milli>(now - l.sent).count());
                l.waiting = false;
                l.in.clear();
            }
        }
    }
    ::close(poller);
    // Silent and closed stations are both counted here, since waiting is cleared only by a
    // complete verdict.
    for (auto& l : links) lost += l->waiting ? 1 : 0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    // The index into the sorted list is rounded down: with 200 verdicts the median is entry 99 and
    // p99 is entry 197, counted from 0.
    auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[size_t(q * (latencies.size() - 1))]; };
    std::printf("stations %d, tests sent %d, verdicts %zu, unanswered %d\n", stations, sent, latencies.size(), lost);
    std::printf("round trip ms: median %.1f, p99 %.1f, max %.1f\n", at(0.5), at(0.99),
                latencies.empty() ? 0.0 : latencies.back());
    std::printf("tests per second: %.1f\n", latencies.size() / elapsed);
    return lost == 0 && !latencies.empty() ? 0 : 1;
}

int Idle(const QString& host, quint16 port, int stations, int seconds, int everyMs) {
    struct Link {
        QTcpSocket socket;
        QByteArray in;
        QByteArray heartbeat;
        int answered = 0;
    };
    std::vector<std::unique_ptr<Link>> links;
    int sent = 0;
    for (int i = 0; i < stations; ++i) {
        auto link = std::make_unique<Link>();
        if (!ConnectStation(link->socket, host, port, i + 1)) return 1;
        // Station 7 sends DevName$ID007x and CR; the text is built once and reused for each beat.
        link->heartbeat = "DevName$ID" + QByteArray::number(i + 1).rightJustified(3, '0') + "x\r";
        Link* l = link.get();
        QObject::connect(&l->socket, &QTcpSocket::readyRead, [l] {
            l->in += l->socket.readAll();
            l->answered += int(l->in.count("\x0f\r"));
            l->in = l->in.mid(l->in.lastIndexOf("\x0f\r") + 2);
        });
        links.push_back(std::move(link));
    }
    // Each station on a timer of its own, beating first at its share of the
    // period, so that the beats are spread from the start.
    std::vector<std::unique_ptr<QTimer>> timers;
    for (size_t i = 0; i < links.size(); ++i) {
        auto timer = std::make_unique<QTimer>();
        Link* l = links[i].get();
        auto beat = [l, &sent] {
            l->socket.write(l->heartbeat);
            ++sent;
        };
        QObject::connect(timer.get(), &QTimer::timeout, beat);
        QTimer* t = timer.get();
        // With 4 stations and 5000 ms the first beats fall at 0, 1250, 2500 and 3750 ms; each one
        // then starts its repeating timer.
        QTimer::singleShot(int(everyMs * i / links.size()), [t, everyMs, beat] {
            beat();
            t->start(everyMs);
        });
        timers.push_back(std::move(timer));
    }
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The repeating timers stop here, but the loop below keeps handling events for two seconds
    // more, so that answers to the last beats are counted.
    for (auto& t : timers) t->stop();
    while (run.elapsed() < seconds * 1000 + 2000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    int answered = 0;
    for (auto& l : links) answered += l->answered;
    std::printf("stations %d, heartbeats sent %d, answered %d\n", stations, sent, answered);
    return answered == sent ? 0 : 1;
}

}  // namespace kelvane::station
