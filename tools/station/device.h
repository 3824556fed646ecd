#pragma once

#include "tools/station/options.h"

#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <memory>

namespace kelvane::station {

// The line to the reader the options name: a TCP connection within the
// time-out, or a serial line at 4800 baud 8N1. Null, said on stderr, when
// it cannot be had.
std::unique_ptr<QIODevice> OpenDevice(const Options& options);

// One station on its line: what it sends and hears is printed.
class Station {
public:
    Station(std::unique_ptr<QIODevice> device, bool quiet, int timeout);

    bool Send(const QByteArray& bytes);
    // Reads until done(received) or the timeout; prints what came.
    bool Receive(const std::function<bool(const QByteArray&)>& done, QByteArray* received);
    bool Heartbeat(const QString& name, bool answer);
    bool Test(const QByteArray& record, bool classic = false);
    // Prints what arrives in ms milliseconds.
    void Pause(int ms);

private:
    std::unique_ptr<QIODevice> device_;
    bool quiet_;
    int timeout_;
};

}  // namespace kelvane::station
