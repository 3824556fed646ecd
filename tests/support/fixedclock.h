#pragma once

#include "common/datetime.h"
#include "support/qtprint.h"

// Pins the clock for the life of the object.
class FixedClock {
public:
    explicit FixedClock(kelvane::DateTime start) : now_(std::move(start)) {
        kelvane::SetClockSource([this] { return now_; });
    }
    ~FixedClock() { kelvane::SetClockSource({}); }
    void Set(kelvane::DateTime value) { now_ = std::move(value); }
    void Advance(int seconds) { now_ = now_.addSecs(seconds); }

private:
    kelvane::DateTime now_;
};
