/*
 * Finds the form of a received card number under which the employee's row is stored. ResolveCard
 * runs a lookup for each candidate form into the same slot, and the name left in that slot's
 * record decides whether the next form is tried. The card as received comes first, then its plain
 * decimal value, then padded forms that differ by site. The card and the slot's record are both
 * results of the search.
 */
#include "reader/evaluation/cardresolution.h"

#include "common/text.h"
#include "reader/evaluation/siterules.h"

#include <QRegularExpression>

namespace kelvane {

DbOutcome<QString> CardAsInteger(const QString& card) {
    const QString text = card.trimmed();
    bool ok = false;
    const qint32 value = text.toInt(&ok);
    // Leading zeros and a plus sign go, so "0012345" gives "12345".
    if (ok) return {QString::number(value), {}};
    // A whole number too long for 32 bits overflows; anything else is no number.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const DbError e = whole.match(text).hasMatch()
                          ? DbError::Overflow(QStringLiteral("card \"%1\"").arg(card))
                          : DbError::TypeMismatch(QStringLiteral("card \"%1\"").arg(card));
    return {card, e};
}

DbError ResolveCard(EmployeeLookup& lookup, QString& card, int slot, const CardResolutionContext& context) {
    const QString received = card;
    bool first = context.firstQuestion;
    auto lookUp = [&] {
        DbError e = lookup.FindEmployee(card, slot, first);
        first = false;
        if (lookup.Unanswered()) return;
        if (e && context.onError) context.onError(e);
    };
    auto notFound = [&] {
        if (!lookup.ValidSlot(slot)) return true;
        const QString name = lookup.Record(slot).emp_name;
        // A blank name counts as not found, so a row without one does not stop the search.
        return name.trimmed().isEmpty() || name == kNotInDatabase;
    };

    lookUp();
    if (DbError e = lookup.Unanswered()) {
        card = received;
        return e;
    }
    if (notFound()) {
        const DbOutcome<QString> asInteger = CardAsInteger(card);
        if (!asInteger.Ok() && context.onError) context.onError(asInteger.error);
        card = asInteger.value;
        lookUp();
    }
    if (context.companyName == kTremonda) {
        if (notFound()) {
            // With "12345" received, this tries "0012345" and the next step tries "1012345".
            card = PadLeft(received, QStringLiteral("0"), 7);
            lookUp();
        }
        if (notFound()) {
            card = PadLeft(PadLeft(received, QStringLiteral("0"), 6), QStringLiteral("1"), 7);
            lookUp();
        }
    } else {
        if (notFound()) {
            // The base here is the decimal form when the conversion worked, not the card as
            // received.
            card = PadLeft(card, QStringLiteral("0"), 8);
            lookUp();
        }
        if (notFound()) {
            card = PadLeft(received, QStringLiteral("0"), 11);
            // One zero goes before each lookup, so five characters received are tried at widths
            // 10, 9, 8, 7 and 6.
            for (qsizetype i = 0; i < 10 - received.size() && notFound(); ++i) {
                card.remove(0, 1);
                lookUp();
            }
        }
    }
    if (notFound()) card = received;

    if (context.companyName != kTalvenore || !lookup.ValidSlot(slot)) return {};
    const EmployeeRecord& r = lookup.Record(slot);
    if (!r.emp_name.toUpper().contains(QLatin1String("TEMPORARY")) && r.emp_name != kNotInDatabase) return {};
    const QString holder = context.findTempBadgeHolder ? context.findTempBadgeHolder(r.emp_id) : QString();
    QString holderCard;
    if (const auto found = lookup.GetCardNoOfEmployee(holder); found.Ok()) holderCard = found.value;
    else if (context.onError) context.onError(found.error);
    // The holder has no card row, so the slot keeps what the badge's own lookup left.
    if (holderCard == QLatin1String("NOCARD")) return {};
    // The test stays under the badge's card, with the holder's data.
    if (DbError e = lookup.FindEmployee(holderCard, slot); e && context.onError) context.onError(e);
    return {};
}

}  // namespace kelvane
