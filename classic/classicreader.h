#pragma once

#include "classic/evaluation.h"
#include "common/datetime.h"
#include "platform/serialline.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>

namespace kelvane::classic {

// Ports 1 .. 8 at 4800 baud, 8N1.
LineSettings ClassicLine();

// The classic reader without its window: the eight ports with their timers
// and buffers, the INI texts and the evaluation. One port's road: its timer
// ticks, Tick reads the line, cuts the first record, evaluates it and
// writes the reply.
class ClassicReader : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstTick = 10;  // ms after a timer is enabled
    static constexpr int kTick = 200;      // ms between later ticks
    // At most one line a minute per port about text dropped there.
    static constexpr int kDropLogSeconds = 60;
    // A port that failed is tried again this often (steady clock), looked
    // at once every kRetryPollMs.
    static constexpr qint64 kRetryMs = 5000;
    static constexpr int kRetryPollMs = 1000;
    void SetRetryMs(qint64 ms) {
        retryMs_ = ms;
        retry_.setInterval(int(std::min<qint64>(kRetryPollMs, ms)));
    }

    ClassicReader(DataSource source, SerialDeviceMap devices, QString iniPath, QObject* parent = nullptr);
    ~ClassicReader() override;

    // Start-up, in the order the window calls them.
    void ReadIni();            // paths and descriptions of ports 1 .. 8
    DbError OpenDatabases();   // one connection per port
    void OpenPorts();          // opens what it can, and arms those ports' timers
    void ClosePorts();         // on the way out; never fails

    const QString& Path(int port) const { return paths_.at(size_t(port)); }
    const QString& Description(int port) const { return descriptions_.at(size_t(port)); }
    // Writes a port's path and description (trimmed of spaces) to the INI
    // file and keeps them at once. False when the file cannot be written.
    bool SaveSetting(int port, const QString& path, const QString& description);
    const QString& IniPath() const { return iniPath_; }

    QString Device(int port) const { return devices_.DeviceOf(port); }
    bool PortOpen(int port) const;
    bool TimerActive(int port) const { return ports_.at(size_t(port)).timer->isActive(); }
    const QByteArray& Buffer(int port) const { return ports_.at(size_t(port)).buffer; }

    // The serial dialog borrows a port's device: its timer stops and its
    // line closes, and it is not tried again while lent; GiveBack reopens
    // the line and arms the timer again. A reopen that fails is reported
    // and left to RetryPorts.
    void HandOver(int port);
    bool GiveBack(int port);

    // The work of the retry timer: a port that was lost, or that the
    // command line named and did not open, is tried again every kRetryMs;
    // only the try that opens it is told.
    void RetryPorts();

    // Arms the timers of ports first .. last that are not running.
    void EnableTimers(int first, int last);

    // The work of port timer i.
    void Tick(int port);

    ClassicEvaluation& Evaluation() { return evaluation_; }
    // Where failures while running go: one line each (standard error by default).
    std::function<void(const QString&)> report;
    // What start-up tells of each port (standard output by default).
    std::function<void(const QString&)> inform;
    // After each tick of an open port: tests count ticks by it, not by time.
    std::function<void(int port)> ticked;

private:
    struct Port {
        std::unique_ptr<SerialLine> line;
        std::unique_ptr<QTimer> timer;
        QByteArray buffer;
        qint64 droppedTold = kNever;  // steady ms: the last line about dropped text
        qint64 triedAt = kNever;      // steady ms of the last try to open; kNever: not to be tried
        bool lent = false;            // the serial dialog holds the device
        bool wasOpen = false;
        int droppedCount = 0;     // texts dropped since
        QByteArray firstDropped;  // the first of them
    };
    void arm(int port, int interval);
    // Dropped texts are counted and told at most once a minute, so that a
    // noisy line cannot flood the log.
    void noteDropped(int port, QByteArrayView first, int count);
    void say(const std::function<void(const QString&)>& to, const QString& text, FILE* fallback) const;

    SerialDeviceMap devices_;
    QString iniPath_;
    ClassicEvaluation evaluation_;
    std::array<Port, kPorts + 1> ports_;  // by port number 1 .. 8
    QTimer retry_;
    std::array<QString, kPorts + 1> paths_, descriptions_;
    qint64 retryMs_ = kRetryMs;
};

}  // namespace kelvane::classic
