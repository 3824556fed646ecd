#pragma once

#include "support/qtprint.h"

#include <QByteArray>
#include <QSerialPort>
#include <QtTest/QTest>

#include <functional>
#include <utility>

// The station's end of a pseudo-terminal pair, with byte-exact reads.
class StationEnd {
public:
    explicit StationEnd(const QString& device) : port_(device) {
        port_.setBaudRate(4800);
        port_.open(QIODevice::ReadWrite);
    }
    bool Open() const { return port_.isOpen(); }
    void Send(const QByteArray& bytes) {
        port_.write(bytes);
        port_.flush();
    }
    // What has come until done(received), or the time-out.
    QByteArray ReadUntil(const std::function<bool(const QByteArray&)>& done, int timeoutMs = 10000) {
        [[maybe_unused]] const bool ok = QTest::qWaitFor([&] {
            in_ += port_.readAll();
            return done(in_);
        }, timeoutMs);
        return std::exchange(in_, {});
    }
    // Until count CRs have come.
    QByteArray Replies(int count = 1) {
        return ReadUntil([count](const QByteArray& in) { return in.count('\r') >= count; });
    }
    QByteArray Bytes(qsizetype count) {
        return ReadUntil([count](const QByteArray& in) { return in.size() >= count; });
    }

private:
    QSerialPort port_;
    QByteArray in_;
};
