/*
 * Reports readiness, stopping and watchdog pings to systemd through sd-daemon.
 */
#include "common/servicemanager.h"

#include <QObject>
#include <QTimer>

#include <systemd/sd-daemon.h>

namespace kelvane {

void NotifyReady(const QString& status) {
    sd_notifyf(0, "READY=1\nSTATUS=%s", qPrintable(status));
}

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

void KeepWatchdog(QObject* owner) {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return;
    auto* timer = new QTimer(owner);
    timer->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [] { sd_notify(0, "WATCHDOG=1"); });
    // Microseconds divided by 2000 give half the interval in milliseconds: 30,000,000 becomes
    // 15,000. The bounds keep it between 1 ms and an hour.
    timer->start(int(qBound<uint64_t>(1, usec / 2000, 3'600'000)));
    sd_notify(0, "WATCHDOG=1");
}

}  // namespace kelvane
