#pragma once

#include "display/intake.h"
#include "display/screen.h"
#include "platform/serialline.h"

#include <QObject>
#include <QTimer>

namespace kelvane::display {

struct Timings {
    int intakeMs = 100;     // tmrSerialPort
    int animationMs = 80;   // tmrFLEXAni
    int retryMs = 5000;     // a line that is not open is tried again this often
};

// The display line is serial port 1 at 9600 baud, 8N1; it is only read.
inline constexpr int kDisplayPort = 1;
LineSettings DisplayLineSettings();

// The display's run loop: polls its line, routes each message to the screen
// and drives the animation. Plain logic and timers, no widgets.
class StationDisplay : public QObject {
    Q_OBJECT
public:
    explicit StationDisplay(const QString& device, Timings timings = {}, QObject* parent = nullptr);

    // Opens the line, or starts trying it again, and starts the timers.
    void Start();

    const ScreenState& State() const { return screen_.State(); }
    Screen& ScreenLogic() { return screen_; }
    Intake& Input() { return intake_; }

    bool LineOpen() const { return line_.IsOpen(); }
    const QString& Device() const { return line_.Device(); }
    int OpenAttempts() const { return openAttempts_; }
    quint64 AnimationTicks() const { return animationTicks_; }
    int Verdicts() const { return verdicts_; }  // messages that reached ShowVerdict
    // Animation tick of the last verdict message and of the last idle blanking.
    quint64 VerdictTick() const { return verdictTick_; }
    quint64 BlankTick() const { return blankTick_; }

    // State of the screen, the intake and the line as "key=value" lines.
    QString Describe() const;

signals:
    // Something shown, the intake buffer or the line changed.
    void Changed();
    // One line for the operator (standard error).
    void Report(const QString& line);

private:
    void intakeTick();
    void animationTick();
    void tryLine();

    SerialLine line_;
    Screen screen_;
    Intake intake_;
    QTimer tmrSerialPort_;
    QTimer tmrFLEXAni_;
    QTimer retry_;
    int openAttempts_ = 0;
    bool lineFailed_ = false;  // reported, and not open since
    quint64 animationTicks_ = 0;
    int verdicts_ = 0;
    quint64 verdictTick_ = 0;
    quint64 blankTick_ = 0;
    int cardNumbers_ = 0;
    int clears_ = 0;
};

}  // namespace kelvane::display
