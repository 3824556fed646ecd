#include "reader/seriallinks.h"

namespace kelvane {

SerialLinks::SerialLinks(ReaderState& state, DeviceOf deviceOf, QObject* parent)
    : QObject(parent), state_(state), deviceOf_(std::move(deviceOf)) {}

int SerialLinks::PortNumber(int n) {
    if (n < 2) return n + 1;
    return n <= 14 ? n + 1 : 16;
}

void SerialLinks::OpenAll() {
    for (int n = 2; n < kSerialElements; ++n) {
        // Elements 15 .. 20 share port 16: only the first of them gets it.
        if (n > 15) continue;
        auto port = std::make_unique<QSerialPort>(deviceOf_(PortNumber(n)));
        port->setBaudRate(4800);
        port->setParity(QSerialPort::NoParity);
        port->setDataBits(QSerialPort::Data8);
        port->setStopBits(QSerialPort::OneStop);
        port->setFlowControl(QSerialPort::NoFlowControl);
        if (port->open(QIODevice::ReadWrite)) {
            port->setBaudRate(4800);
            ports_[size_t(n)] = std::move(port);
        } else {
            openErrors_[size_t(n)] = port->errorString();
        }
    }
}

bool SerialLinks::IsOpen(int n) const {
    return n >= 0 && n < kSerialElements && ports_[size_t(n)] && ports_[size_t(n)]->isOpen();
}

QString SerialLinks::Collect(int n) {
    if (!IsOpen(n)) return {};
    QSerialPort& port = *ports_[size_t(n)];
    const QByteArray bytes = port.readAll();
    if (!bytes.isEmpty()) state_.AppendReceived(kFirstSerialChannel + n, bytes);
    if (port.error() == QSerialPort::NoError || port.error() == QSerialPort::TimeoutError) return {};
    const QString error = QStringLiteral("%1 - %2 (%3)").arg(int(port.error())).arg(port.errorString(), port.portName());
    port.close();
    ports_[size_t(n)].reset();
    return error;
}

void SerialLinks::Write(int n, const QByteArray& bytes) {
    if (!IsOpen(n)) return;
    QSerialPort& port = *ports_[size_t(n)];
    for (char c : bytes) port.write(&c, 1);
    port.flush();
}

void SerialLinks::CloseAll() {
    for (auto& port : ports_)
        if (port) port->close();
}

}  // namespace kelvane
