#pragma once

#include "common/datetime.h"
#include "support/qtprint.h"

// Pins the wall clock and the steady clock for the life of the object.
// Advance lets time pass on both; Set steps the wall clock alone, as a
// person or a time service may.
class FixedClock {
public:
    explicit FixedClock(kelvane::DateTime start) : now_(std::move(start)) {
        kelvane::SetClockSource([this] { return now_; });
        kelvane::SetSteadySource([this] { return steady_; });
    }
    ~FixedClock() {
        kelvane::SetClockSource({});
        kelvane::SetSteadySource({});
    }
    void Set(kelvane::DateTime value) { now_ = std::move(value); }
    void Advance(int seconds) {
        now_ = now_.addSecs(seconds);
        steady_ += qint64(seconds) * 1000;
    }

private:
    kelvane::DateTime now_;
    qint64 steady_ = 1'000'000'000;
};
