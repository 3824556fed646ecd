/*
 * Opens the line to the reader and carries one station's exchanges over it. The calls wait by
 * themselves, with the device's waitFor functions and explicit flushes, so no Qt event loop has to
 * run. Heartbeat and Test send first and then collect bytes in Receive until a completeness test
 * is met, while Pause just prints what comes in its time.
 */
#include "tools/station/device.h"

#include "tools/station/wire.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>

namespace kelvane::station {

std::unique_ptr<QIODevice> OpenDevice(const Options& o) {
    if (!o.tcp.isEmpty()) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(o.host, o.port);
        if (!socket->waitForConnected(o.timeout)) {
            std::fprintf(stderr, "kelvane-station: cannot connect to %s: %s\n", qPrintable(o.tcp),
                         qPrintable(socket->errorString()));
            return nullptr;
        }
        return socket;
    }
    auto line = std::make_unique<QSerialPort>(o.serial);
    line->setBaudRate(4800);
    line->setDataBits(QSerialPort::Data8);
    line->setParity(QSerialPort::NoParity);
    line->setStopBits(QSerialPort::OneStop);
    line->setFlowControl(QSerialPort::NoFlowControl);
    if (!line->open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "kelvane-station: cannot open %s: %s\n", qPrintable(o.serial),
                     qPrintable(line->errorString()));
        return nullptr;
    }
    return line;
}

Station::Station(std::unique_ptr<QIODevice> device, bool quiet, int timeout)
    : device_(std::move(device)), quiet_(quiet), timeout_(timeout) {}

bool Station::Send(const QByteArray& bytes) {
    if (!quiet_) std::printf("-> %s\n", Readable(bytes).constData());
    device_->write(bytes);
    // QIODevice has no flush, hence the two casts; without it the written bytes could sit in the
    // buffer, as no event loop is running to send them.
    if (auto* socket = qobject_cast<QTcpSocket*>(device_.get())) socket->flush();
    if (auto* port = qobject_cast<QSerialPort*>(device_.get())) port->flush();
    return true;
}

bool Station::Receive(const std::function<bool(const QByteArray&)>& done, QByteArray* received) {
    QElapsedTimer clock;
    clock.start();
    QByteArray in;
    while (!done(in)) {
        const int left = timeout_ - int(clock.elapsed());
        if (left <= 0) break;
        // A false return is either an empty slice of up to 100 ms or a lost connection. A TCP
        // socket that is no longer connected ends the loop early; otherwise it waits again while
        // time is left.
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

bool Station::Heartbeat(const QString& name, bool answer) {
    Send((answer ? "DevName$" : "ADevName$") + name.toLatin1() + "x\r");
    if (!answer) return true;
    return Receive([](const QByteArray& in) { return in.endsWith("\x0f\r"); }, nullptr);
}

bool Station::Test(const QByteArray& record, bool classic) {
    Send(record);
    return Receive(classic ? ClassicReplyComplete : VerdictComplete, nullptr);
}

void Station::Pause(int ms) {
    QByteArray in;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        // The clock can pass ms between the loop test and this call, and a wait of -1 would mean
        // no time limit, so the wait is at least 1 ms.
        if (device_->waitForReadyRead(int(std::max<qint64>(1, ms - clock.elapsed())))) in += device_->readAll();
    }
    if (!in.isEmpty()) std::printf("<- %s\n", Readable(in).constData());
}

}  // namespace kelvane::station
