#include "platform/serialline.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

namespace {

speed_t speedOf(qint32 baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

// Raw bytes both ways, no modem lines, no flow control; then the program's
// speed and framing. One byte is the least a read takes (VMIN 1): on the
// descriptor that never waits, an empty line then reads as "try again",
// and only a line that is gone reads as the end (VMIN 0 reads both as 0).
bool applySettings(termios& tio, const LineSettings& line, QString* why) {
    const speed_t speed = speedOf(line.baud);
    if (speed == B0) {
        *why = QStringLiteral("unsupported baud rate %1").arg(line.baud);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    switch (line.dataBits) {
    case QSerialPort::Data5: tio.c_cflag |= CS5; break;
    case QSerialPort::Data6: tio.c_cflag |= CS6; break;
    case QSerialPort::Data7: tio.c_cflag |= CS7; break;
    case QSerialPort::Data8: tio.c_cflag |= CS8; break;
    }
    switch (line.parity) {
    case QSerialPort::NoParity: tio.c_iflag |= IGNPAR; break;
    case QSerialPort::EvenParity: tio.c_cflag |= PARENB; tio.c_iflag |= INPCK; break;
    case QSerialPort::OddParity: tio.c_cflag |= PARENB | PARODD; tio.c_iflag |= INPCK; break;
    case QSerialPort::SpaceParity: tio.c_cflag |= PARENB | CMSPAR; tio.c_iflag |= INPCK; break;
    case QSerialPort::MarkParity: tio.c_cflag |= PARENB | CMSPAR | PARODD; tio.c_iflag |= INPCK; break;
    }
    switch (line.stopBits) {
    case QSerialPort::OneStop: break;
    case QSerialPort::TwoStop: tio.c_cflag |= CSTOPB; break;
    case QSerialPort::OneAndHalfStop:
        *why = QStringLiteral("1.5 stop bits are not supported");
        return false;
    }
    return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0;
}

// Where QSerialPort keeps its lock of the device: LCK..NAME in the first
// lock directory it can use, NAME being the device without "/dev/" and
// with "/" as "_".
QString lockFileOf(const QString& device) {
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QLatin1String("/LCK.."));
    for (const char* dir : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                            "/var/lock/lockdev", "/run/lock"}) {
        const QString directory = QString::fromLatin1(dir);
        const QFileInfo info(directory);
        if (info.isReadable() && (QFile::exists(directory + name) || info.isWritable())) return directory + name;
    }
    return {};
}

// A read or write failing for one of these means the device is gone or
// hung up, not that one transfer went wrong.
bool gone(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE; }

}  // namespace

bool SerialLine::Open() {
    Close();
    const QByteArray path = QFile::encodeName(device_);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = qt_error_string(errno);
        return false;
    }
    auto fail = [&](const QString& why) {
        ::close(fd);
        lock_.reset();
        error_ = why;
        return false;
    };
    termios found{};
    if (::tcgetattr(fd, &found) != 0) return fail(qt_error_string(errno));  // no line: a plain file, a pipe
    if (const QString file = lockFileOf(device_); !file.isEmpty()) {
        lock_ = std::make_unique<QLockFile>(file);
        // Held while the process lives, however long: not stale by age.
        lock_->setStaleLockTime(0);
        if (!lock_->tryLock(0))
            return fail(lock_->error() == QLockFile::LockFailedError
                            ? QStringLiteral("the device is in use (locked in %1)").arg(file)
                            : QStringLiteral("cannot lock the device in %1").arg(file));
    }
    // Others than root cannot open it while it is ours.
    ::ioctl(fd, TIOCEXCL);
    termios tio = found;
    QString why;
    if (!applySettings(tio, settings_, &why)) return fail(why.isEmpty() ? qt_error_string(errno) : why);
    // TCSANOW, and no tcflush: what the station sent while the line opened
    // stays to be read.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail(qt_error_string(errno));

    fd_ = fd;
    restore_ = std::make_unique<termios>(found);
    lost_ = QSerialPort::NoError;
    error_.clear();
    readable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] {
        const qsizetype before = in_.size();
        take();
        if ((in_.size() != before || lost_ != QSerialPort::NoError) && onBytesArrived) onBytesArrived();
    });
    writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    writable_->setEnabled(false);
    QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] { send(); });
    return true;
}

void SerialLine::Close() {
    // The owner may close the line from onBytesArrived, in the notifier's
    // own signal: the notifiers go once that has returned.
    for (auto* notifier : {&readable_, &writable_}) {
        if (!*notifier) continue;
        (*notifier)->setEnabled(false);
        QObject::disconnect(notifier->get(), nullptr, nullptr, nullptr);
        notifier->release()->deleteLater();
    }
    if (fd_ >= 0) {
        if (restore_) ::tcsetattr(fd_, TCSANOW, restore_.get());
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
    restore_.reset();
    lock_.reset();
    in_.clear();
    out_.clear();
}

void SerialLine::lose(QSerialPort::SerialPortError code, const QString& why) {
    if (lost_ != QSerialPort::NoError) return;
    lost_ = code;
    error_ = why;
    // A hung-up line stays readable for ever: it is not watched any more.
    if (readable_) readable_->setEnabled(false);
    if (writable_) writable_->setEnabled(false);
}

void SerialLine::take() {
    if (fd_ < 0 || lost_ != QSerialPort::NoError) return;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            in_.append(chunk, n);
            continue;
        }
        // The end of the input: the line hung up (its other end is gone),
        // as poll says too.
        if (n == 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return lose(QSerialPort::ResourceError, describe(QSerialPort::ResourceError));
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (gone(errno)) return lose(QSerialPort::ResourceError, describe(QSerialPort::ResourceError));
        return lose(QSerialPort::ReadError, describe(QSerialPort::ReadError));
    }
}

QByteArray SerialLine::ReadAll(QString* error) {
    if (!IsOpen()) return {};
    // What the notifier took: bytes enter there only, so that each arrival
    // is announced once (a read here would take them unannounced).
    const QByteArray bytes = std::exchange(in_, {});
    if (lost_ != QSerialPort::NoError) {
        if (error) *error = QStringLiteral("%1 - %2 (%3)").arg(int(lost_)).arg(error_, device_);
        Close();
    }
    return bytes;
}

qint64 SerialLine::BytesWaiting() const {
    if (!IsOpen()) return 0;
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0) queued = 0;
    return in_.size() + queued;
}

// Hands the line what it takes now; the rest waits for it to drain.
bool SerialLine::send() {
    while (!out_.isEmpty()) {
        const qsizetype size = outOneChar_ ? 1 : out_.size();
        const ssize_t n = ::write(fd_, out_.constData(), size_t(size));
        if (n > 0) {
            out_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        out_.clear();
        lose(n < 0 && !gone(errno) ? QSerialPort::WriteError : QSerialPort::ResourceError,
             describe(n < 0 && !gone(errno) ? QSerialPort::WriteError : QSerialPort::ResourceError));
        return false;
    }
    if (writable_) writable_->setEnabled(!out_.isEmpty());
    return true;
}

bool SerialLine::Write(const QByteArray& bytes, bool oneCharPerWrite) {
    if (!IsOpen() || lost_ != QSerialPort::NoError) return false;
    out_ += bytes;
    outOneChar_ = oneCharPerWrite;
    return send();
}

}  // namespace kelvane
