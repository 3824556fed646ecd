/*
 * Runs the display on three timers: one polls the line, one animates, one retries a line that
 * would not open. An intake tick reads what has arrived, lets the intake pick at most one message
 * from it and passes that to the screen by its route. The open attempts and the intake tick share
 * the outage flag: either can begin an outage, but only a successful open ends it.
 */
#include "display/stationdisplay.h"

#include "common/text.h"

namespace kelvane::display {

LineSettings DisplayLineSettings() {
    LineSettings s;
    s.baud = 9600;
    return s;
}

StationDisplay::StationDisplay(const QString& device, Timings timings, QObject* parent)
    : QObject(parent), line_(device, DisplayLineSettings()) {
    tmrSerialPort_.setInterval(timings.intakeMs);
    tmrFLEXAni_.setInterval(timings.animationMs);
    retry_.setInterval(timings.retryMs);
    connect(&tmrSerialPort_, &QTimer::timeout, this, &StationDisplay::intakeTick);
    connect(&tmrFLEXAni_, &QTimer::timeout, this, &StationDisplay::animationTick);
    connect(&retry_, &QTimer::timeout, this, &StationDisplay::tryLine);
}

void StationDisplay::Start() {
    // The timers start even when the open fails: the intake then gets empty text on each tick, and
    // the animation runs on.
    tryLine();
    tmrSerialPort_.start();
    tmrFLEXAni_.start();
}

// One line per outage, not one per attempt; a replugged adapter is found
// on the next attempt.
void StationDisplay::tryLine() {
    ++openAttempts_;
    if (line_.Open()) {
        retry_.stop();
        // An open that succeeds at the first try is silent; only the end of a reported outage is
        // announced.
        if (lineFailed_)
            emit Report(QStringLiteral("serial port %1 (%2) open").arg(kDisplayPort).arg(line_.Device()));
        lineFailed_ = false;
    } else {
        if (!lineFailed_)
            emit Report(QStringLiteral("cannot open serial port %1 (%2): %3; trying again every %4 s")
                            .arg(kDisplayPort)
                            .arg(line_.Device(), line_.ErrorString())
                            .arg(retry_.interval() / 1000.0));
        lineFailed_ = true;
        retry_.start();
    }
    emit Changed();
}

void StationDisplay::intakeTick() {
    // This must be a copy, since State() returns a reference to the live state, which would always
    // equal itself below.
    const ScreenState before = State();
    const QString pendingBefore = intake_.Buffer();
    const bool wasOpen = line_.IsOpen();

    QByteArray chunk;
    if (wasOpen) {
        QString error;
        chunk = line_.ReadAll(&error);
        // A failed read shows as a line no longer open. Setting the flag here keeps the retries
        // that follow quiet, and whatever was read still goes to the intake.
        if (!line_.IsOpen()) {
            emit Report(QStringLiteral("serial port %1 failed: %2; trying again every %3 s")
                            .arg(kDisplayPort)
                            .arg(error)
                            .arg(retry_.interval() / 1000.0));
            lineFailed_ = true;
            retry_.start();
        }
    }

    const Intake::Message m = intake_.Tick(FromLatin1(chunk));
    switch (m.route) {
    case Intake::Route::Keep:
        break;
    case Intake::Route::Verdict:
        ++verdicts_;
        verdictTick_ = animationTicks_;
        screen_.ShowVerdict(m.text);
        break;
    case Intake::Route::CardNumber:
        ++cardNumbers_;
        screen_.ShowCardNumber(m.text);  // a malformed one is dropped with the buffer
        break;
    case Intake::Route::Clear:
        ++clears_;
        screen_.ClearDisplay();
        break;
    }
    // A repeated message can leave the screen identical while its counter has moved, so a routed
    // message signals in any case.
    if (m.route != Intake::Route::Keep || State() != before || intake_.Buffer() != pendingBefore ||
        line_.IsOpen() != wasOpen)
        emit Changed();
}

void StationDisplay::animationTick() {
    const ScreenState before = State();
    ++animationTicks_;
    screen_.AnimationTick();
    if (screen_.IdleTicks() == 0) blankTick_ = animationTicks_;  // only a blanking leaves it at 0
    // The tick count alone raises no signal; at 80 ms that would be 12.5 a second.
    if (State() != before) emit Changed();
}

QString StationDisplay::Describe() const {
    // Qualified because the member function of the same name hides the free one.
    return display::Describe(State()) +
           QStringLiteral("line=%1\ndevice=%2\nattempts=%3\npending=%4\nverdicts=%5\ncardnumbers=%6\nclears=%7\n"
                          "verdict.tick=%8\nblank.tick=%9\n")
               .arg(line_.IsOpen() ? QStringLiteral("open") : QStringLiteral("closed"), line_.Device())
               .arg(openAttempts_)
               .arg(intake_.Buffer().size())
               .arg(verdicts_)
               .arg(cardNumbers_)
               .arg(clears_)
               .arg(verdictTick_)
               .arg(blankTick_);
}

}  // namespace kelvane::display
