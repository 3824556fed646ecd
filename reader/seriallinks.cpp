/*
 * Holds one slot per element, filled while its serial line is in use, and moves station bytes
 * through it. OpenAll fills the slots, Collect reads them and empties a slot whose line fails, and
 * Reopen fills it again after a wait. The time stamps in triedAt_ link these steps: kNever means
 * no retry is due, so an element that failed in OpenAll waits for KeepTrying before Reopen looks
 * at it.
 */
#include "reader/seriallinks.h"

#include "common/datetime.h"

namespace kelvane {

SerialLinks::SerialLinks(int elements, DeviceOf deviceOf)
    : deviceOf_(std::move(deviceOf)),
      ports_(size_t(elements)),
      openErrors_(size_t(elements)),
      triedAt_(size_t(elements), kNever) {}

int SerialLinks::PortNumber(int n) {
    if (n < 2) return n + 1;
    return n <= 14 ? n + 1 : 16;
}

bool SerialLinks::open(int n) {
    const LineSettings line{4800, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop};
    auto port = std::make_unique<SerialLine>(Device(n), line);
    // The member is looked up when bytes come in, so the callback may be set or replaced after the
    // ports are open.
    port->onBytesArrived = [this] {
        if (onBytesArrived) onBytesArrived();
    };
    if (!port->Open()) {
        openErrors_[size_t(n)] = port->ErrorString();
        return false;
    }
    openErrors_[size_t(n)].clear();
    ports_[size_t(n)] = std::move(port);
    return true;
}

void SerialLinks::OpenAll() {
    for (int n = 2; n < int(ports_.size()) && n <= 15; ++n) open(n);
}

bool SerialLinks::IsOpen(int n) const {
    return n >= 0 && n < int(ports_.size()) && ports_[size_t(n)] && ports_[size_t(n)]->IsOpen();
}

QString SerialLinks::OpenError(int n) const {
    return n >= 0 && n < int(openErrors_.size()) ? openErrors_[size_t(n)] : QString();
}

QByteArray SerialLinks::Collect(int n, QString* error) {
    if (!IsOpen(n)) return {};
    QString failure;
    const QByteArray bytes = ports_[size_t(n)]->ReadAll(&failure);
    if (!failure.isEmpty()) {
        ports_[size_t(n)].reset();
        // An adapter pulled out may be plugged back in.
        triedAt_[size_t(n)] = SteadyMs();
        if (error) *error = failure;
    }
    return bytes;
}

void SerialLinks::KeepTrying(int n) {
    if (n >= 2 && n < int(ports_.size()) && n <= 15 && !IsOpen(n)) triedAt_[size_t(n)] = SteadyMs();
}

QList<int> SerialLinks::Reopen() {
    QList<int> opened;
    const qint64 now = SteadyMs();
    for (int n = 2; n < int(ports_.size()) && n <= 15; ++n) {
        qint64& tried = triedAt_[size_t(n)];
        // With the default wait of 5000 ms, an element stamped at 20000 is skipped at 24999 and
        // tried at 25000. A failed try restarts the wait.
        if (tried == kNever || now - tried < retryMs_) continue;
        tried = now;
        if (open(n)) {
            tried = kNever;
            opened << n;
        }
    }
    return opened;
}

void SerialLinks::Write(int n, const QByteArray& bytes) {
    if (IsOpen(n)) ports_[size_t(n)]->Write(bytes, /*oneCharPerWrite=*/true);
}

void SerialLinks::CloseAll() {
    for (auto& port : ports_)
        if (port) port->Close();
    std::fill(triedAt_.begin(), triedAt_.end(), kNever);
}

}  // namespace kelvane
