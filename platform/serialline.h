#pragma once

#include <QByteArray>
#include <QMap>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kelvane {

// Line settings a program gives its serial lines (no flow control).
struct LineSettings {
    qint32 baud = 0;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// Station port numbers (1, 2, ...) as devices: port N is /dev/ttyS(N-1)
// unless a site names another device for it.
class SerialDeviceMap {
public:
    QString DeviceOf(int portNumber) const;
    void Set(int portNumber, const QString& device) { devices_[portNumber] = device; }
    bool Names(int portNumber) const { return devices_.contains(portNumber); }

    // Takes every "-serialport N DEVICE" out of a program's arguments.
    // Returns false (with why) when one is incomplete.
    bool TakeOptions(QStringList& arguments, QString* error);

private:
    QMap<int, QString> devices_;
};

// One serial line, polled by its owner: read what is waiting, write, close.
class SerialLine {
public:
    SerialLine(QString device, LineSettings settings);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const QString& Device() const { return device_; }
    // False when the device is missing or busy; ErrorString says why.
    bool Open();
    bool IsOpen() const;
    void Close();
    QString ErrorString() const { return error_; }

    // Every byte waiting. A line that fails while reading is closed and
    // the failure comes back in error (the bytes read before stay).
    QByteArray ReadAll(QString* error = nullptr);
    qint64 BytesWaiting() const;
    // Called when bytes arrive on the open line, so the owner need not wait
    // for its next poll.
    std::function<void()> onBytesArrived;
    // Writes all of bytes; oneCharPerWrite hands them over one at a time,
    // as stations that poll their input byte by byte need.
    bool Write(const QByteArray& bytes, bool oneCharPerWrite = false);

private:
    QString device_;
    LineSettings settings_;
    std::unique_ptr<QSerialPort> port_;
    QString error_;
};

}  // namespace kelvane
