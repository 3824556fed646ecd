/*
 * Keeps the state of the screen and changes it on messages and animation ticks; drawing is left to
 * others. A verdict fills the state, a card number blanks it and sets the ID, and enough ticks
 * without a verdict blank it again. AnimationTick also drives the blinking of the welcome text.
 * Describe turns a state into text, one "key=value" per line.
 */
#include "display/screen.h"

#include <QStringList>

namespace kelvane::display {
namespace {

constexpr int kIdleTicksToBlank = 100;  // blank when the count passes this

QString escaped(QString text) {
    // Backslashes go first, or those added for "\r" and "\n" would be doubled. With line breaks
    // escaped, each value stays on one line.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text;
}

QString rgb(const Rgb& c) { return QStringLiteral("%1,%2,%3").arg(c.red).arg(c.green).arg(c.blue); }

const char* pictureName(Picture p) {
    switch (p) {
    case Picture::White: return "white";
    case Picture::Green: return "green";
    case Picture::Red: return "red";
    }
    return "";
}

}  // namespace

QString Describe(const ScreenState& s) {
    static const char* const groupKeys[] = {"ws", "left", "right"};
    QStringList lines;
    lines << QStringLiteral("name=") + escaped(s.empName) << QStringLiteral("id=") + escaped(s.empId)
          << QStringLiteral("time=") + escaped(s.time) << QStringLiteral("training=") + escaped(s.trainingStatus)
          << QStringLiteral("result=") + escaped(s.result) << QStringLiteral("result.colour=") + rgb(s.resultColour);
    for (Group g : kGroups) {
        const ReadingGroup& r = s.groups[g];
        const QString key = QLatin1String(groupKeys[g]);
        lines << key + QStringLiteral(".picture=") + QLatin1String(pictureName(r.picture))
              << key + QStringLiteral(".text=") + escaped(r.text) << key + QStringLiteral(".back=") + rgb(r.back)
              << key + QStringLiteral(".fore=") + rgb(r.fore);
    }
    lines << QStringLiteral("welcome=%1").arg(s.welcomeVisible ? 1 : 0)
          << QStringLiteral("title.colour=") + rgb(s.titleColour);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

Screen::Screen() { ClearDisplay(); }

void Screen::setGroup(Group group, Outcome outcome) {
    ReadingGroup& g = state_.groups[group];
    switch (outcome) {
    case Outcome::Pass:
        g.picture = Picture::Green;
        g.back = colPassBack;
        g.fore = colPassFore;
        break;
    // Shares the pass colours and differs only in its white picture, so it does not count as a
    // denial in ShowVerdict.
    case Outcome::NotRequired:
        g.picture = Picture::White;
        g.back = colPassBack;
        g.fore = colPassFore;
        break;
    case Outcome::Fail:
        g.picture = Picture::Red;
        g.back = colFailBack;
        g.fore = colFailFore;
        break;
    }
}

void Screen::ShowVerdict(QStringView message) {
    idleTicks_ = 0;  // even for a message that shows nothing
    const VerdictFields f = ReadVerdict(message);
    // Without the mark the previous verdict stays on screen, now for a full idle period more.
    if (!f.marked) return;
    const DateTime time = f.stamp.value_or(Now());

    for (Group g : kGroups) setGroup(g, JudgeFlag(g, f.flags));
    for (Group g : kGroups) state_.groups[g].text = ShownReading(f.readings[g]);

    bool denied = false;
    // Reads the pictures that setGroup has just set, so it must follow that loop. One red group is
    // enough to deny.
    for (const ReadingGroup& g : state_.groups) denied = denied || g.picture == Picture::Red;
    state_.result = denied ? kDeniedText : kAllowedText;
    state_.resultColour = denied ? kDeniedColour : kAllowedColour;

    state_.empId = f.card;
    state_.empName = ShownName(f.card, f.name);
    state_.time = FormatDateTime(time, u"HH:MM:SS DD-MMM-YYYY");
}

// Blanks the screen first, so a misplaced number leaves it empty and returns false. A message
// without a number returns true with an empty ID. The idle count runs on: a card shown at count 60
// is blanked 41 ticks later.
bool Screen::ShowCardNumber(QStringView message) {
    ClearDisplay();
    const CardNumberFields f = ReadCardNumber(message);
    if (f.misplaced) return false;
    if (f.number) state_.empId = *f.number;
    return true;
}

// Leaves the idle count and the blink alone, so the welcome text keeps its rhythm.
void Screen::ClearDisplay() {
    for (ReadingGroup& g : state_.groups) {
        g.picture = Picture::White;
        g.back = colPassBack;  // the text colour stays
        g.text.clear();
    }
    state_.result.clear();
    state_.empName.clear();
    state_.empId.clear();
    state_.time.clear();
    state_.trainingStatus.clear();
}

void Screen::AnimationTick() {
    if (++idleTicks_ > kIdleTicksToBlank) {
        ClearDisplay();
        idleTicks_ = 0;
    }
    // The step turns only past a bound: a level of 230 still rises to 240, then falls until it is
    // below 50.
    if (blinkLevel_ > 230) blinkStep_ = -10;
    else if (blinkLevel_ < 50) blinkStep_ = 10;
    // Tested before the step. For a level in whole tens the text is hidden at 110 and 120, two
    // ticks on each pass.
    state_.welcomeVisible = !(blinkLevel_ >= 101 && blinkLevel_ <= 129);
    blinkLevel_ = qint16(blinkLevel_ + blinkStep_);
    state_.titleColour = kTitleAnimated;
}

QString FormatVersion(int major, int minor, int revision) {
    // Minor and revision are padded to two digits: 1, 2, 3 gives "Version 1.02.03".
    return QStringLiteral("Version %1.%2.%3")
        .arg(major)
        .arg(minor, 2, 10, QLatin1Char('0'))
        .arg(revision, 2, 10, QLatin1Char('0'));
}

}  // namespace kelvane::display
