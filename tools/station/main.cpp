// kelvane-station: an ESD tester station on the wire, for commissioning a
// gate and for driving a reader in tests.
#include "common/process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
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

namespace {

const char* kHelp =
    "usage: kelvane-station (--tcp HOST:PORT | --serial DEVICE) [options] COMMAND [ARGS]\n"
    "\n"
    "Plays an ESD tester station against a Kelvane reader and prints every\n"
    "byte the reader sends back (CR as <CR>, LF as <LF>, others as <0xNN>).\n"
    "\n"
    "connection:\n"
    "  --tcp HOST:PORT      connect to the reader's listening port\n"
    "  --serial DEVICE      open a serial line (4800 baud, 8N1)\n"
    "options:\n"
    "  --station NAME       station name (default ESD01)\n"
    "  --timeout MS         how long to wait for an answer (default 10000)\n"
    "  --quiet              print only the verdicts\n"
    "  --classic            speak the classic form, as stations of kelvane-classic\n"
    "                       do: a record is CARD<CR><LF>WS LF RF STATION# (no\n"
    "                       \"Result:\", no stored time, no heartbeat) and its answer\n"
    "                       the 16-character name field, \"$\", the test code, <CR>\n"
    "commands:\n"
    "  heartbeat            send DevName$NAME and wait for its answer\n"
    "  silent-heartbeat     send ADevName$NAME (no answer expected)\n"
    "  test CARD WS LF RF [--stored \"yyyy-mm-dd HH:MM:SS\"] [--mode N]\n"
    "                       send one tester record and wait for the verdict\n"
    "  script FILE          run commands from FILE (\"-\" for standard input), one\n"
    "                       per line: heartbeat | silent-heartbeat |\n"
    "                       test CARD WS LF RF [STATION] [@yyyy-mm-dd HH:MM:SS] |\n"
    "                       raw TEXT (\\r and \\n understood) | wait MS | # comment\n"
    "  listen MS            print what arrives in MS milliseconds (for instance\n"
    "                       the text, beep and reset of kelvane-classic's Comm dialog)\n"
    "  idle --stations N --duration S [--every MS]\n"
    "                       N stations (TCP only) that only send a heartbeat\n"
    "                       every MS milliseconds (default 5000), spread out;\n"
    "                       reports heartbeats sent and answered\n"
    "  load --stations N --rate R --duration S [--card CARD]\n"
    "                       N stations (TCP only), each sending R tests a second\n"
    "                       for S seconds, all on the same tick, each waiting for\n"
    "                       its verdict before its next test; reports the verdict\n"
    "                       round trip (median, p99, max) and tests per second\n"
    "\n"
    "The exit status is 0 when every answer came, 1 when one did not, 2 for\n"
    "bad arguments.\n";

QByteArray Readable(const QByteArray& bytes) {
    QByteArray out;
    for (unsigned char c : bytes) {
        if (c == '\r') out += "<CR>";
        else if (c == '\n') out += "<LF>";
        else if (c >= 32 && c < 127) out += char(c);
        else out += QByteArray("<0x") + QByteArray::number(c, 16).rightJustified(2, '0') + ">";
    }
    return out;
}

QByteArray Unescape(QString text) {
    text.replace(QStringLiteral("\\r"), QStringLiteral("\r")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text.toLatin1();
}

QByteArray Record(const QString& card, const QString& ws, const QString& lf, const QString& rf,
                  const QString& station, const QString& stored) {
    QByteArray r = "Result:" + card.toLatin1() + "\r\n" + ws.toLatin1() + ' ' + lf.toLatin1() + ' ' + rf.toLatin1() + ' ';
    if (!stored.isEmpty()) r += '@' + stored.toLatin1() + ' ';
    return r + station.toLatin1() + " #";
}

// The classic form: no marker, no space before the "#".
QByteArray ClassicRecord(const QString& card, const QString& ws, const QString& lf, const QString& rf,
                         const QString& station) {
    return card.toLatin1() + "\r\n" + ws.toLatin1() + ' ' + lf.toLatin1() + ' ' + rf.toLatin1() + ' ' +
           station.toLatin1() + '#';
}

// Is this the whole answer to a tester record?
bool VerdictComplete(const QByteArray& in) {
    return in.endsWith("\r\r") || in.endsWith("*\r") || in.endsWith("Test Again\r");
}

// A classic answer: name field, "$", test code, CR.
bool ClassicReplyComplete(const QByteArray& in) { return in.endsWith('\r') && in.contains('$'); }

class Station {
public:
    explicit Station(std::unique_ptr<QIODevice> device, bool quiet, int timeout)
        : device_(std::move(device)), quiet_(quiet), timeout_(timeout) {}

    bool Send(const QByteArray& bytes) {
        if (!quiet_) std::printf("-> %s\n", Readable(bytes).constData());
        device_->write(bytes);
        if (auto* socket = qobject_cast<QTcpSocket*>(device_.get())) socket->flush();
        if (auto* port = qobject_cast<QSerialPort*>(device_.get())) port->flush();
        return true;
    }
    // Reads until done(received) or the timeout; prints what came.
    bool Receive(const std::function<bool(const QByteArray&)>& done, QByteArray* received) {
        QElapsedTimer clock;
        clock.start();
        QByteArray in;
        while (!done(in)) {
            const int left = timeout_ - int(clock.elapsed());
            if (left <= 0) break;
            if (device_->bytesAvailable() == 0 && !device_->waitForReadyRead(std::min(left, 100))) {
                if (auto* socket = qobject_cast<QTcpSocket*>(device_.get());
                    socket && socket->state() != QAbstractSocket::ConnectedState)
                    break;
                continue;
            }
            in += device_->readAll();
        }
        if (received) *received = in;
        if (!quiet_ || done(in)) std::printf("<- %s\n", Readable(in).constData());
        std::fflush(stdout);
        return done(in);
    }
    bool Heartbeat(const QString& name, bool answer) {
        Send((answer ? "DevName$" : "ADevName$") + name.toLatin1() + "x\r");
        if (!answer) return true;
        return Receive([](const QByteArray& in) { return in.endsWith("\x0f\r"); }, nullptr);
    }
    bool Test(const QByteArray& record, bool classic = false) {
        Send(record);
        return Receive(classic ? ClassicReplyComplete : VerdictComplete, nullptr);
    }
    void Pause(int ms) {
        QByteArray in;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (device_->waitForReadyRead(int(std::max<qint64>(1, ms - clock.elapsed())))) in += device_->readAll();
        }
        if (!in.isEmpty()) std::printf("<- %s\n", Readable(in).constData());
    }

private:
    std::unique_ptr<QIODevice> device_;
    bool quiet_;
    int timeout_;
};

// One of many stations on the reader's port; says why when it cannot connect.
bool ConnectStation(QTcpSocket& socket, const QString& host, quint16 port, int number) {
    socket.connectToHost(host, port);
    if (socket.waitForConnected(5000)) return true;
    std::fprintf(stderr, "kelvane-station: station %d cannot connect: %s\n", number, qPrintable(socket.errorString()));
    return false;
}

// The load runs on the bare descriptors and one epoll set: through the
// event loop, polling every connection for every verdict would cost the
// tool more than the reader it measures.
int Load(const QString& host, quint16 port, int stations, double rate, int seconds, const QString& card) {
    using Clock = std::chrono::steady_clock;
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
        if (!sending && std::none_of(links.begin(), links.end(), [](const auto& l) { return l->waiting && !l->gone; }))
            break;
        if (now >= giveUp) break;
        const auto until = sending ? std::min(tick, sendingEnds) : giveUp;
        const int waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        const int n = epoll_wait(poller, ready.data(), int(ready.size()), std::max(0, waitMs));
        now = Clock::now();
        for (int k = 0; k < n; ++k) {
            Link& l = *static_cast<Link*>(ready[size_t(k)].data.ptr);
            if (ready[size_t(k)].events & EPOLLOUT) flush(l);
            for (;;) {
                const ssize_t got = ::recv(l.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    l.in.append(buffer, got);
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    l.gone = true;  // the reader closed it: its test stays unanswered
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
    for (auto& l : links) lost += l->waiting ? 1 : 0;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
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
        QTimer::singleShot(int(everyMs * i / links.size()), [t, everyMs, beat] {
            beat();
            t->start(everyMs);
        });
        timers.push_back(std::move(timer));
    }
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (auto& t : timers) t->stop();
    while (run.elapsed() < seconds * 1000 + 2000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    int answered = 0;
    for (auto& l : links) answered += l->answered;
    std::printf("stations %d, heartbeats sent %d, answered %d\n", stations, sent, answered);
    return answered == sent ? 0 : 1;
}

int Usage(const char* problem) {
    std::fprintf(stderr, "kelvane-station: %s\n\n%s", problem, kHelp);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kelvane::IgnoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    if (args.contains(QStringLiteral("-h"))) args << QStringLiteral("--help");
    if (kelvane::AnswerHelpOrVersion(args, QString::fromLatin1(kHelp))) return 0;
    QString tcp, serial, station = QStringLiteral("ESD01");
    int timeout = 10000;
    bool quiet = false, classic = false;
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--tcp")) tcp = value();
        else if (a == QLatin1String("--serial")) serial = value();
        else if (a == QLatin1String("--station")) station = value();
        else if (a == QLatin1String("--timeout")) timeout = value().toInt();
        else if (a == QLatin1String("--quiet")) quiet = true;
        else if (a == QLatin1String("--classic")) classic = true;
        else rest << a;
    }
    if (tcp.isEmpty() == serial.isEmpty()) return Usage("give one of --tcp HOST:PORT or --serial DEVICE");
    if (rest.isEmpty()) return Usage("no command");
    const QString host = tcp.section(QLatin1Char(':'), 0, -2);
    bool portOk = false;
    const quint16 port = quint16(tcp.section(QLatin1Char(':'), -1).toUInt(&portOk));
    if (!tcp.isEmpty() && (!portOk || host.isEmpty())) return Usage("--tcp needs HOST:PORT");

    const QString command = rest.takeFirst();
    auto option = [&](const char* name) {
        const qsizetype at = rest.indexOf(QLatin1String(name));
        if (at < 0 || at + 1 >= rest.size()) return QString();
        const QString v = rest[at + 1];
        rest.remove(at, 2);
        return v;
    };
    if (classic && (command == QLatin1String("heartbeat") || command == QLatin1String("silent-heartbeat") ||
                    command == QLatin1String("load")))
        return Usage("classic stations send no heartbeat and are served on serial lines only");
    if (command == QLatin1String("idle")) {
        const int stations = option("--stations").toInt(), seconds = option("--duration").toInt();
        const QString every = option("--every");
        const int everyMs = every.isEmpty() ? 5000 : every.toInt();
        if (tcp.isEmpty() || stations <= 0 || seconds <= 0 || everyMs <= 0)
            return Usage("idle needs --tcp, --stations N and --duration S");
        return Idle(host, port, stations, seconds, everyMs);
    }
    if (command == QLatin1String("load")) {
        const int stations = option("--stations").toInt(), seconds = option("--duration").toInt();
        const double rate = option("--rate").toDouble();
        QString card = option("--card");
        if (card.isEmpty()) card = QStringLiteral("173644");
        if (tcp.isEmpty() || stations <= 0 || rate <= 0 || seconds <= 0)
            return Usage("load needs --tcp, --stations N, --rate R and --duration S");
        return Load(host, port, stations, rate, seconds, card);
    }

    std::unique_ptr<QIODevice> device;
    if (!tcp.isEmpty()) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(host, port);
        if (!socket->waitForConnected(timeout)) {
            std::fprintf(stderr, "kelvane-station: cannot connect to %s: %s\n", qPrintable(tcp),
                         qPrintable(socket->errorString()));
            return 1;
        }
        device = std::move(socket);
    } else {
        auto line = std::make_unique<QSerialPort>(serial);
        line->setBaudRate(4800);
        line->setDataBits(QSerialPort::Data8);
        line->setParity(QSerialPort::NoParity);
        line->setStopBits(QSerialPort::OneStop);
        line->setFlowControl(QSerialPort::NoFlowControl);
        if (!line->open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "kelvane-station: cannot open %s: %s\n", qPrintable(serial), qPrintable(line->errorString()));
            return 1;
        }
        device = std::move(line);
    }
    Station s(std::move(device), quiet, timeout);

    if (command == QLatin1String("heartbeat")) return s.Heartbeat(station, true) ? 0 : 1;
    if (command == QLatin1String("silent-heartbeat")) return s.Heartbeat(station, false) ? 0 : 1;
    if (command == QLatin1String("listen")) {
        bool ok = false;
        const int ms = rest.value(0).toInt(&ok);
        if (rest.size() != 1 || !ok || ms < 0) return Usage("listen needs MS");
        s.Pause(ms);
        std::fflush(stdout);
        return 0;
    }
    if (command == QLatin1String("test")) {
        const QString stored = option("--stored");
        const QString mode = option("--mode");
        if (rest.size() != 4) return Usage("test needs CARD WS LF RF");
        if (classic) {
            if (!stored.isEmpty() || !mode.isEmpty()) return Usage("classic records have no --stored or --mode");
            return s.Test(ClassicRecord(rest[0], rest[1], rest[2], rest[3], station), true) ? 0 : 1;
        }
        const QString name = mode.isEmpty() ? station : station + QLatin1Char('/') + mode;
        return s.Test(Record(rest[0], rest[1], rest[2], rest[3], name, stored)) ? 0 : 1;
    }
    if (command == QLatin1String("script")) {
        if (rest.size() != 1) return Usage("script needs FILE");
        QFile file;
        if (rest[0] == QLatin1String("-") ? !file.open(stdin, QIODevice::ReadOnly)
                                          : (file.setFileName(rest[0]), !file.open(QIODevice::ReadOnly))) {
            std::fprintf(stderr, "kelvane-station: cannot read %s\n", qPrintable(rest[0]));
            return 2;
        }
        bool ok = true;
        QTextStream in(&file);
        for (QString line; in.readLineInto(&line);) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
            const QString verb = line.section(QLatin1Char(' '), 0, 0);
            QString stored;
            if (const qsizetype at = line.indexOf(QLatin1Char('@')); at >= 0 && verb == QLatin1String("test")) {
                stored = line.mid(at + 1).trimmed();
                line = line.left(at).trimmed();
            }
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (classic && (verb == QLatin1String("heartbeat") || verb == QLatin1String("silent-heartbeat") ||
                            (verb == QLatin1String("test") && !stored.isEmpty()))) {
                std::fprintf(stderr, "kelvane-station: not in the classic form: %s\n", qPrintable(line));
                return 2;
            }
            if (classic && verb == QLatin1String("test") && words.size() >= 5)
                ok = s.Test(ClassicRecord(words[1], words[2], words[3], words[4], words.value(5, station)), true) && ok;
            else if (verb == QLatin1String("heartbeat")) ok = s.Heartbeat(station, true) && ok;
            else if (verb == QLatin1String("silent-heartbeat")) ok = s.Heartbeat(station, false) && ok;
            else if (verb == QLatin1String("wait")) s.Pause(words.value(1).toInt());
            else if (verb == QLatin1String("raw")) s.Send(Unescape(line.mid(4)));
            else if (verb == QLatin1String("test") && words.size() >= 5)
                ok = s.Test(Record(words[1], words[2], words[3], words[4], words.value(5, station), stored)) && ok;
            else {
                std::fprintf(stderr, "kelvane-station: cannot read script line: %s\n", qPrintable(line));
                return 2;
            }
        }
        return ok ? 0 : 1;
    }
    return Usage("unknown command");
}
