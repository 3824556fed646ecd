#pragma once

#include "platform/serialline.h"
#include "reader/channels.h"

#include <QObject>

#include <array>
#include <functional>
#include <memory>

namespace kelvane {

// Station serial lines: element n serves channel 100 + n, 4800 baud 8N1.
class SerialLinks : public QObject {
    Q_OBJECT
public:
    using DeviceOf = std::function<QString(int portNumber)>;
    SerialLinks(ReaderState& state, DeviceOf deviceOf, QObject* parent = nullptr);

    // Station port number of element n: 3 .. 15 for elements 2 .. 14, 16 for 15 .. 20.
    static int PortNumber(int n);

    // Opens elements 2 .. 20; a port that is missing or busy stays closed.
    void OpenAll();
    bool IsOpen(int n) const;
    // Why element n did not open (empty when it did, or was not tried).
    QString OpenError(int n) const { return openErrors_[size_t(n)]; }
    // Moves what arrived on element n into its channel's buffer. A port
    // that fails is closed (it is not reopened) and the error comes back.
    QString Collect(int n);
    // One character per write.
    void Write(int n, const QByteArray& bytes);
    void CloseAll();

private:
    ReaderState& state_;
    DeviceOf deviceOf_;
    std::array<std::unique_ptr<SerialLine>, kSerialElements> ports_;
    std::array<QString, kSerialElements> openErrors_;
};

}  // namespace kelvane
