#pragma once

#include "platform/serialline.h"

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

    // Opens elements 2 .. 15 (16 .. 20 would share port 16); a port that is
    // missing or busy stays closed.
    void OpenAll();
    // Called when bytes arrive on any open element.
    std::function<void()> onBytesArrived;
    bool IsOpen(int n) const;
    // Why element n did not open (empty when it did, or was not tried).
    QString OpenError(int n) const;
    // Everything waiting on element n. A port that fails is closed (it is
    // not reopened) and the failure comes back in error.
    QByteArray Collect(int n, QString* error);
    // One character per write.
    void Write(int n, const QByteArray& bytes);
    void CloseAll();

private:
    DeviceOf deviceOf_;
    std::vector<std::unique_ptr<SerialLine>> ports_;
    std::vector<QString> openErrors_;
};

}  // namespace kelvane
