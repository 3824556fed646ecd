#pragma once

#include "common/datetime.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kelvane::display {

// The three reading groups of the screen, in the order the messages carry them.
enum Group { kWristStrap = 0, kLeftFoot = 1, kRightFoot = 2 };
constexpr std::array<Group, 3> kGroups = {kWristStrap, kLeftFoot, kRightFoot};

// A verdict message as the station writes it on its display line:
// "Result:" card "," WS ", " LF ", " RF ", " name "$" three flag letters,
// whatever the reader added, "@" yy/mm/dd hh:mm:ss, CR, and the "%" end marker.
struct VerdictFields {
    bool marked = false;               // "ult:" present; without it nothing is shown
    QString card;                      // as it stands between "ult:" and ","
    std::array<QString, 3> readings;   // trimmed of spaces
    QString name;                      // cut to 15, "..." when it filled them
    QString flags;                     // up to three letters after "$"
    std::optional<DateTime> stamp;     // the reader's time stamp when readable
};

// Fields are found by their markers, searched after "ult:", so text that
// waited in the intake before "Result:" cannot shift them.
VerdictFields ReadVerdict(QStringView message);

enum class Outcome { Pass, NotRequired, Fail };
// The flag letter of a group; a missing letter fails. Besides the reader's
// display letters, the station's own letters that the reader passes through
// mean what they say ("P" passes in every position, "B" is not required at
// the right foot as it is at the left).
Outcome JudgeFlag(Group group, QStringView flags);

// A reading over 149 or not a number shows "O.L."; otherwise as received.
QString ShownReading(const QString& reading);

// Visitor and customer cards show a fixed name instead of the reader's.
QString ShownName(const QString& card, const QString& name);

// A card-number message: "No:" card "#".
struct CardNumberFields {
    bool misplaced = false;         // a "#" before "No:": the message is dropped
    std::optional<QString> number;  // trimmed; none without "No:"
};
CardNumberFields ReadCardNumber(QStringView message);

}  // namespace kelvane::display
