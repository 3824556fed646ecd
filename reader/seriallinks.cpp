#include "reader/seriallinks.h"

namespace kelvane {

SerialLinks::SerialLinks(ReaderState& state, DeviceOf deviceOf, QObject* parent)
    : QObject(parent), state_(state), deviceOf_(std::move(deviceOf)) {}

int SerialLinks::PortNumber(int n) {
    if (n < 2) return n + 1;
    return n <= 14 ? n + 1 : 16;
}

void SerialLinks::OpenAll() {
    const LineSettings line{4800, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop};
    for (int n = 2; n < kSerialElements; ++n) {
        // Elements 15 .. 20 share port 16: only the first of them gets it.
        if (n > 15) continue;
        auto port = std::make_unique<SerialLine>(deviceOf_(PortNumber(n)), line);
        if (port->Open()) ports_[size_t(n)] = std::move(port);
        else openErrors_[size_t(n)] = port->ErrorString();
    }
}

bool SerialLinks::IsOpen(int n) const {
    return n >= 0 && n < kSerialElements && ports_[size_t(n)] && ports_[size_t(n)]->IsOpen();
}

QString SerialLinks::Collect(int n) {
    if (!IsOpen(n)) return {};
    QString error;
    const QByteArray bytes = ports_[size_t(n)]->ReadAll(&error);
    if (!bytes.isEmpty()) state_.AppendReceived(kFirstSerialChannel + n, bytes);
    if (!error.isEmpty()) ports_[size_t(n)].reset();
    return error;
}

void SerialLinks::Write(int n, const QByteArray& bytes) {
    if (IsOpen(n)) ports_[size_t(n)]->Write(bytes, /*oneCharPerWrite=*/true);
}

void SerialLinks::CloseAll() {
    for (auto& port : ports_)
        if (port) port->Close();
}

}  // namespace kelvane
