#include "platform/serialline.h"

namespace kelvane {
namespace {

// The description of an error code, so that a line names the error it
// numbers (a port's own error text may stay from an earlier call).
QString describe(QSerialPort::SerialPortError e) {
    switch (e) {
    case QSerialPort::NoError: return QStringLiteral("no error");
    case QSerialPort::DeviceNotFoundError: return QStringLiteral("device not found");
    case QSerialPort::PermissionError: return QStringLiteral("permission denied or device in use");
    case QSerialPort::OpenError: return QStringLiteral("device already open");
    case QSerialPort::WriteError: return QStringLiteral("write failed");
    case QSerialPort::ReadError: return QStringLiteral("read failed");
    case QSerialPort::ResourceError: return QStringLiteral("device removed or no longer available");
    case QSerialPort::UnsupportedOperationError: return QStringLiteral("operation not supported");
    case QSerialPort::TimeoutError: return QStringLiteral("time-out");
    case QSerialPort::NotOpenError: return QStringLiteral("device not open");
    case QSerialPort::UnknownError: break;
    }
    return QStringLiteral("unknown error");
}

}  // namespace

QString SerialDeviceMap::DeviceOf(int portNumber) const {
    return devices_.value(portNumber, QStringLiteral("/dev/ttyS%1").arg(portNumber - 1));
}

bool SerialDeviceMap::TakeOptions(QStringList& arguments, QString* error) {
    for (qsizetype i = 0; i < arguments.size();) {
        if (arguments[i] != QLatin1String("-serialport")) {
            ++i;
            continue;
        }
        bool ok = false;
        const int port = arguments.value(i + 1).toInt(&ok);
        if (!ok || port < 1 || i + 2 >= arguments.size()) {
            if (error) *error = QStringLiteral("-serialport needs a port number and a device, e.g. -serialport 1 /dev/ttyUSB0");
            return false;
        }
        devices_[port] = arguments[i + 2];
        arguments.remove(i, 3);
    }
    return true;
}

SerialLine::SerialLine(QString device, LineSettings settings) : device_(std::move(device)), settings_(settings) {}

SerialLine::~SerialLine() { Close(); }

bool SerialLine::Open() {
    Close();
    auto port = std::make_unique<QSerialPort>(device_);
    port->setBaudRate(settings_.baud);
    port->setDataBits(settings_.dataBits);
    port->setParity(settings_.parity);
    port->setStopBits(settings_.stopBits);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        error_ = port->errorString();
        return false;
    }
    // Some drivers only take the speed once the line is open.
    port->setBaudRate(settings_.baud);
    error_.clear();
    QObject::connect(port.get(), &QSerialPort::readyRead, [this] {
        if (onBytesArrived) onBytesArrived();
    });
    port_ = std::move(port);
    return true;
}

bool SerialLine::IsOpen() const { return port_ && port_->isOpen(); }

void SerialLine::Close() {
    if (port_) port_->close();
    port_.reset();
}

QByteArray SerialLine::ReadAll(QString* error) {
    if (!IsOpen()) return {};
    const QByteArray bytes = port_->readAll();
    const QSerialPort::SerialPortError e = port_->error();
    if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError) {
        error_ = describe(e);
        if (error) *error = QStringLiteral("%1 - %2 (%3)").arg(int(e)).arg(error_, device_);
        Close();
    }
    return bytes;
}

qint64 SerialLine::BytesWaiting() const { return IsOpen() ? port_->bytesAvailable() : 0; }

bool SerialLine::Write(const QByteArray& bytes, bool oneCharPerWrite) {
    if (!IsOpen()) return false;
    bool ok = true;
    if (oneCharPerWrite) {
        for (char c : bytes) ok = port_->write(&c, 1) == 1 && ok;
    } else {
        ok = port_->write(bytes) == bytes.size();
    }
    port_->flush();
    return ok;
}

}  // namespace kelvane
