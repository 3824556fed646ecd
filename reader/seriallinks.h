#pragma once

#include "platform/serialline.h"

#include <QList>

#include <functional>
#include <memory>
#include <vector>

namespace kelvane {

// The reader's station serial lines: element n has a station port number
// (3 .. 15 for elements 2 .. 14, 16 for 15 .. 20) and runs at 4800 baud 8N1.
class SerialLinks {
public:
    using DeviceOf = std::function<QString(int portNumber)>;
    SerialLinks(int elements, DeviceOf deviceOf);

    static int PortNumber(int n);
    // The station ports the reader opens (elements 2 .. 15).
    static constexpr int kFirstPort = 3, kLastPort = 16;
    // A port that failed is tried again this often (steady clock).
    static constexpr qint64 kRetryMs = 5000;
    void SetRetryMs(qint64 ms) { retryMs_ = ms; }

    // Opens elements 2 .. 15 (16 .. 20 would share port 16); a port that is
    // missing or busy stays closed.
    void OpenAll();
    // Called when bytes arrive on any open element.
    std::function<void()> onBytesArrived;
    bool IsOpen(int n) const;
    QString Device(int n) const { return deviceOf_(PortNumber(n)); }
    // Why element n did not open (empty when it did, or was not tried).
    QString OpenError(int n) const;
    // Everything waiting on element n. A port that fails is closed, tried
    // again by Reopen, and the failure comes back in error.
    QByteArray Collect(int n, QString* error);
    // Element n, closed, is tried again by Reopen (a port the site named).
    void KeepTrying(int n);
    // Tries each port that failed, at most once per kRetryMs; the elements
    // that opened.
    QList<int> Reopen();
    // One character per write.
    void Write(int n, const QByteArray& bytes);
    void CloseAll();

private:
    bool open(int n);

    DeviceOf deviceOf_;
    std::vector<std::unique_ptr<SerialLine>> ports_;
    std::vector<QString> openErrors_;
    std::vector<qint64> triedAt_;  // steady ms of the last try; kNever: not to be tried
    qint64 retryMs_ = kRetryMs;
};

}  // namespace kelvane
