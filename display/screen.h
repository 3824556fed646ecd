#pragma once

#include "display/verdictmessage.h"

#include <QString>
#include <QStringView>

#include <array>

namespace kelvane::display {

// A colour as plain data; the widgets turn it into their own.
struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr Rgb colFailBack{100, 20, 20};
constexpr Rgb colFailFore{255, 60, 60};
constexpr Rgb colPassBack{20, 70, 20};
constexpr Rgb colPassFore{100, 255, 100};
constexpr Rgb kReadingTextAtStart{0, 255, 0};
constexpr Rgb kAllowedColour{50, 255, 50};
constexpr Rgb kDeniedColour{255, 50, 50};
constexpr Rgb kTitleAtStart{255, 255, 0};
constexpr Rgb kTitleAnimated{150, 150, 255};

// The verdict texts, two lines joined by CR.
inline const QString kAllowedText = QStringLiteral("ESD COMPLIANCE\rENTRY ALLOWED");
inline const QString kDeniedText = QStringLiteral("ESD NON-COMPLIANCE\rENTRY DENIED");

// Which of a group's three pictures shows; the other two are hidden.
enum class Picture { White, Green, Red };

struct ReadingGroup {
    Picture picture = Picture::White;
    QString text;  // the reading box
    Rgb back = colPassBack;
    Rgb fore = kReadingTextAtStart;
    friend bool operator==(const ReadingGroup&, const ReadingGroup&) = default;
};

// Everything the screen shows that changes, as plain data.
struct ScreenState {
    QString empName;
    QString empId;
    QString time;
    QString trainingStatus;
    QString result;
    Rgb resultColour;
    std::array<ReadingGroup, 3> groups;
    bool welcomeVisible = true;
    Rgb titleColour = kTitleAtStart;
    friend bool operator==(const ScreenState&, const ScreenState&) = default;
};

// "key=value" lines, CR and LF written as \r and \n: what a test reads.
QString Describe(const ScreenState& state);

// The screen operations the intake calls, and the animation tick.
class Screen {
public:
    Screen();  // blank, as at start-up

    const ScreenState& State() const { return state_; }
    int IdleTicks() const { return idleTicks_; }

    // Fills the screen from a verdict message; any text is accepted.
    void ShowVerdict(QStringView message);
    // Blanks the screen and shows the card number; false when the message
    // is malformed ("#" before "No:"), the screen then stays blank.
    bool ShowCardNumber(QStringView message);
    void ClearDisplay();
    // Every 80 ms: blanks the screen 101 ticks after the last verdict
    // message, blinks the welcome text and sets the title colour.
    void AnimationTick();

private:
    void setGroup(Group group, Outcome outcome);

    ScreenState state_;
    qint16 idleTicks_ = 0;
    qint16 blinkLevel_ = 0;
    qint16 blinkStep_ = 0;
};

// "Version " major "." minor (two digits) "." revision (two digits).
QString FormatVersion(int major, int minor, int revision);

}  // namespace kelvane::display
