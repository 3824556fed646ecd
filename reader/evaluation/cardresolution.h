#pragma once

#include "reader/evaluation/employee.h"

#include <functional>

namespace kelvane {

struct CardResolutionContext {
    QString companyName;  // -coname
    // The current holder of a temporary badge (empty when none).
    std::function<QString(const QString& badge)> findTempBadgeHolder;
    // Failures are logged by the evaluation and the resolution goes on.
    std::function<void(const DbError&)> onError;
    // The first lookup is the test's first question of the database.
    bool firstQuestion = false;
};

// Tries the forms of the card that the site's readers produce until the
// lookup finds it; the card comes back in the form found, or as received.
// At TALVENORE sites a temporary badge is replaced by its holder's record.
// A first question that could not reach the database ends the resolution
// and comes back; nothing else does.
DbError ResolveCard(EmployeeLookup& lookup, QString& card, int slot, const CardResolutionContext& context);

// The decimal form of a card's 32-bit value. A card that is not a whole
// number, or does not fit in 32 bits, comes back unchanged with the failure.
DbOutcome<QString> CardAsInteger(const QString& card);

}  // namespace kelvane
