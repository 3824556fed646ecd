#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QMap>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct termios;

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
// It works on the device's descriptor itself, the same on every Qt: bytes
// a station sent while the line opened are kept (QSerialPort 6.8 discards
// them at open), and a line whose other end went away (a pulled adapter, a
// pseudo-terminal whose master closed) is reported as lost, where
// QSerialPort 6.8 keeps it open without an error. The device is locked as
// QSerialPort locks it (LCK..NAME in /var/lock), so that programs on either
// keep off each other's lines.
class SerialLine {
public:
    SerialLine(QString device, LineSettings settings);
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const QString& Device() const { return device_; }
    // False when the device is missing, busy or no line; ErrorString says why.
    bool Open();
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    QString ErrorString() const { return error_; }

    // Every byte that has come (as the event loop saw it arrive). A line
    // that failed while reading, or whose other end is gone, is closed and
    // the failure comes back in error (the bytes read before stay).
    QByteArray ReadAll(QString* error = nullptr);
    qint64 BytesWaiting() const;
    // Called when bytes arrive on the open line, or it is lost, so the
    // owner need not wait for its next poll.
    std::function<void()> onBytesArrived;
    // Writes all of bytes (what the line cannot take at once follows as it
    // drains); oneCharPerWrite hands them over one at a time, as stations
    // that poll their input byte by byte need.
    bool Write(const QByteArray& bytes, bool oneCharPerWrite = false);

private:
    // Reads what the descriptor holds into in_; notes a lost line.
    void take();
    void lose(QSerialPort::SerialPortError code, const QString& why);
    bool send();

    QString device_;
    LineSettings settings_;
    int fd_ = -1;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QByteArray in_;
    QByteArray out_;  // accepted, not yet taken by the line
    bool outOneChar_ = false;
    QSerialPort::SerialPortError lost_ = QSerialPort::NoError;
    QString error_;
    std::unique_ptr<::termios> restore_;  // the settings found at open, put back at close
};

}  // namespace kelvane
