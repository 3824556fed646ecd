#pragma once

#include <QString>

namespace kelvane::station {

// Many stations on the reader's TCP port at once, each on a connection of
// its own. Both give the exit status.

// Each station sends rate tests a second for seconds, waiting for its
// verdict before the next; prints the round trips and the throughput.
int Load(const QString& host, quint16 port, int stations, double rate, int seconds, const QString& card);
// Each station only sends heartbeats, every everyMs; prints how many were
// answered.
int Idle(const QString& host, quint16 port, int stations, int seconds, int everyMs);

}  // namespace kelvane::station
