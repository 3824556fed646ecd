/*
 * Pumps Qt events against a deadline, and retries a start on randomly drawn ports.
 */
#include "support/events.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

bool Until(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, as the last round of events may have met the condition just when time ran
    // out.
    return condition();
}

// The upper bound is exclusive: 20000 to 32767.
quint16 CandidatePort() { return quint16(QRandomGenerator::global()->bounded(20000, 32768)); }

bool StartOnSomePort(const std::function<bool(quint16 port)>& start, int attempts) {
    for (int i = 0; i < attempts; ++i)
        if (start(CandidatePort())) return true;
    return false;
}
