#include "reader/seriallinks.h"

namespace kelvane {

SerialLinks::SerialLinks(int elements, DeviceOf deviceOf)
    : deviceOf_(std::move(deviceOf)), ports_(size_t(elements)), openErrors_(size_t(elements)) {}

int SerialLinks::PortNumber(int n) {
    if (n < 2) return n + 1;
    return n <= 14 ? n + 1 : 16;
}

void SerialLinks::OpenAll() {
    const LineSettings line{4800, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop};
    for (int n = 2; n < int(ports_.size()) && n <= 15; ++n) {
        auto port = std::make_unique<SerialLine>(deviceOf_(PortNumber(n)), line);
        port->onBytesArrived = [this] {
            if (onBytesArrived) onBytesArrived();
        };
        if (port->Open()) ports_[size_t(n)] = std::move(port);
        else openErrors_[size_t(n)] = port->ErrorString();
    }
}

bool SerialLinks::IsOpen(int n) const {
    return n >= 0 && n < int(ports_.size()) && ports_[size_t(n)] && ports_[size_t(n)]->IsOpen();
}

QString SerialLinks::OpenError(int n) const {
    return n >= 0 && n < int(openErrors_.size()) ? openErrors_[size_t(n)] : QString();
}

QByteArray SerialLinks::Collect(int n, QString* error) {
    if (!IsOpen(n)) return {};
    const QByteArray bytes = ports_[size_t(n)]->ReadAll(error);
    if (error && !error->isEmpty()) ports_[size_t(n)].reset();
    return bytes;
}

void SerialLinks::Write(int n, const QByteArray& bytes) {
    if (IsOpen(n)) ports_[size_t(n)]->Write(bytes, /*oneCharPerWrite=*/true);
}

void SerialLinks::CloseAll() {
    for (auto& port : ports_)
        if (port) port->Close();
}

}  // namespace kelvane
