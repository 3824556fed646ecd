/*
 * Splits the text of verdict and card-number messages into fields and decides how flags, readings
 * and names are shown. The two readers find fields by marker and report missing parts through
 * empty or unset members. The judging and showing functions then work on single fields, and
 * nothing is kept between calls.
 */
#include "display/verdictmessage.h"

#include "common/text.h"

namespace kelvane::display {
namespace {

constexpr qsizetype kNameWidth = 15;

// The stamp carries a two-digit year; "20" makes it year-first.
std::optional<DateTime> readStamp(QStringView text) {
    // Trimming comes first, or a blank would split the year: " 24/03/05 10:20:30" becomes
    // "2024/03/05 10:20:30".
    return ParseDateTime(QString(QStringLiteral("20") + text.trimmed().toString()));
}

}  // namespace

VerdictFields ReadVerdict(QStringView message) {
    VerdictFields f;
    const qsizetype marker = message.indexOf(u"ult:");
    if (marker < 0) return f;
    f.marked = true;
    const qsizetype after = marker + 4;

    // Without a "," the card stays empty and the fields are read from the marker on.
    QStringView rest = message.sliced(after);
    if (const qsizetype comma = message.indexOf(u',', after); comma >= 0) {
        f.card = message.sliced(after, comma - after).toString();
        rest = message.sliced(comma + 1);
    }

    // A missing ", " leaves the reading empty and the rest as it was.
    for (Group g : kGroups) {
        // The blank after the comma stays in the rest and is trimmed later. With "12, AB$PPP" the
        // first reading is "12", the other two stay empty and the name is still "AB".
        const qsizetype sep = rest.indexOf(u", ");
        if (sep < 0) continue;
        f.readings[g] = TrimSpaces(rest.first(sep));
        rest = rest.sliced(sep + 1);
    }

    // Without "$" the flags are the first letters of what is left.
    const qsizetype dollar = rest.indexOf(u'$');
    if (dollar >= 0) {
        // The cut is made after the outer blanks are gone, so they don't use up the width; with
        // the dots a name has at most 18 characters.
        f.name = TrimSpaces(TrimSpaces(rest.first(dollar)).left(kNameWidth));
        if (f.name.size() == kNameWidth) f.name += QStringLiteral("...");
    }
    // Not found is -1, so the slice then starts at 0; fewer than three letters are taken as they
    // are.
    f.flags = rest.sliced(dollar + 1).left(3).toString();

    // A stamp ended by "," wins over one ended by CR.
    if (const qsizetype at = message.indexOf(u'@', after); at >= 0) {
        const QStringView stamp = message.sliced(at + 1);
        if (const qsizetype cr = stamp.indexOf(u'\r'); cr >= 0)
            if (auto t = readStamp(stamp.first(cr))) f.stamp = t;
        // Read second so that it overwrites the CR result, but only when it parses; an unreadable
        // one keeps the earlier stamp.
        if (const qsizetype comma = stamp.indexOf(u','); comma >= 0)
            if (auto t = readStamp(stamp.first(comma))) f.stamp = t;
    }
    return f;
}

Outcome JudgeFlag(Group group, QStringView flags) {
    // The group's value is its index: "PP" has size 2, so the right foot, index 2, fails.
    if (flags.size() <= group) return Outcome::Fail;
    const QChar c = flags[group];
    // Case matters and differs by position: "p" passes only at the wrist strap, and "b" is
    // accepted only there.
    switch (group) {
    case kWristStrap:
        if (c == u'p' || c == u'P') return Outcome::Pass;
        if (c == u'b') return Outcome::NotRequired;
        break;
    case kLeftFoot:
        if (c == u'P') return Outcome::Pass;
        if (c == u'B') return Outcome::NotRequired;
        break;
    case kRightFoot:
        if (c == u'Q' || c == u'P') return Outcome::Pass;
        if (c == u'C' || c == u'B') return Outcome::NotRequired;
        break;
    }
    return Outcome::Fail;
}

QString ShownReading(const QString& reading) {
    const std::optional<double> value = ParseNumber(reading);
    // The limit itself still counts as a reading: "149" is shown, "149.5" is not.
    if (!value || *value > 149) return QStringLiteral("O.L.");
    return reading;
}

QString ShownName(const QString& card, const QString& name) {
    static const QStringList visitors = {
        QStringLiteral("100001"), QStringLiteral("100002"), QStringLiteral("111111"),
        QStringLiteral("222222"), QStringLiteral("333333"), QStringLiteral("444444"),
        QStringLiteral("888888"), QStringLiteral("999777"), QStringLiteral("999666")};
    static const QStringList customers = {
        QStringLiteral("001038"), QStringLiteral("001039"), QStringLiteral("001040"),
        QStringLiteral("001041"), QStringLiteral("001042"), QStringLiteral("001043"),
        QStringLiteral("001044"), QStringLiteral("001045"), QStringLiteral("001046"),
        QStringLiteral("001047")};
    // The whole text must match, leading zeros included: "1038" is not "001038".
    if (visitors.contains(card)) return QStringLiteral("VISITOR");
    if (customers.contains(card)) return QStringLiteral("CUSTOMER");
    return name;
}

CardNumberFields ReadCardNumber(QStringView message) {
    CardNumberFields f;
    const qsizetype no = message.indexOf(u"No:");
    if (no < 0) return f;
    const qsizetype hash = message.indexOf(u'#');
    // A missing "#" gives -1 and lands here too. The check also keeps the length below from going
    // negative: "No:001038#" has its "#" at 9, which leaves 6 characters from position 3.
    if (hash < no + 3) {
        f.misplaced = true;
        return f;
    }
    f.number = TrimSpaces(message.sliced(no + 3, hash - no - 3));
    return f;
}

}  // namespace kelvane::display
