#pragma once

#include <QString>

class QObject;

namespace kelvane {

// What systemd learns of a service that runs under it (Type=notify and
// WatchdogSec=). Outside such a unit every call does nothing.

// The program can serve: its ports listen and its database has been tried.
// Status is the one line `systemctl status` shows.
void NotifyReady(const QString& status);
// The program is ending of its own accord.
void NotifyStopping();
// Pings the watchdog from owner's event loop at half the unit's WatchdogSec,
// for as long as owner lives: a loop that freezes stops the pings, and
// systemd ends the program and starts it again.
void KeepWatchdog(QObject* owner);

}  // namespace kelvane
