/*
 * Chooses the one reply a station gets for a test and puts its text together from facts gathered
 * beforehand. The checks rank as working time, then access, then training, and the small
 * predicates hold that ranking for ComposeReply and for callers alike. ReplyNeedsAccess does not
 * read the access result, nor ReplyNeedsTraining the training result, so each can be asked before
 * that look-up is made.
 */
#include "reader/evaluation/reply.h"

#include "reader/evaluation/employee.h"

namespace kelvane {
namespace {

// Only a negative figure counts as over; zero still passes.
bool overWorkingTime(const ReplyFacts& f) { return f.workingHourCheck && (f.sixty < 0 || f.seven < 0); }

// A failed look-up denies access just as a value other than 1 does.
bool accessDenied(const ReplyFacts& f) {
    // The name is already padded here, so an empty one never counts as empty.
    return f.access.failed || f.access.value != 1 || f.name.trimmed() == kNotInDatabase || f.name.isEmpty();
}

}  // namespace

bool ReplyNeedsAccess(const ReplyFacts& f) { return f.entryAuthorisedOnly && !overWorkingTime(f); }

bool ReplyEndsEarly(const ReplyFacts& f) { return overWorkingTime(f) || (ReplyNeedsAccess(f) && accessDenied(f)); }

bool ReplyNeedsTraining(const ReplyFacts& f) { return f.trainingSite && f.direction != 2 && !ReplyEndsEarly(f); }

Reply ComposeReply(const ReplyFacts& f) {
    const QString n15 = f.name.left(15);
    // The employee id can lead only the normal and exit replies; refusals and training replies
    // carry the name.
    const QString x15 = f.leadWithEmpId ? f.empId.left(15) : n15;
    const QString at = QLatin1Char('@') + f.stamp;
    const QString letters = f.letters[0] + f.letters[1] + f.letters[2];

    if (f.workingHourCheck && f.sixty < 0)
        return {ReplyKind::SixtyHours, QStringLiteral("60Hours-") + n15 + QStringLiteral("$xxx") + f.code + at};
    if (f.workingHourCheck && f.seven < 0)
        return {ReplyKind::SevenDays, QStringLiteral("7Days-") + n15 + QStringLiteral("$xxx") + f.code + at};
    if (ReplyNeedsAccess(f) && accessDenied(f))
        return {ReplyKind::AccessDenied, QStringLiteral("Access Denied-") + n15 + QStringLiteral("$xxx") + f.code + at};

    Reply reply{ReplyKind::Normal, x15 + QLatin1Char('$') + letters + f.code + at};
    // This holds only when no training check applies, as the block below replaces the reply.
    if (f.exit) reply = {ReplyKind::Exit, QStringLiteral("Exit - ") + x15 + QStringLiteral("$bBC-") + at};
    if (ReplyNeedsTraining(f)) {
        const QString& status = f.training.status;
        if (!f.training.failed && status == QLatin1String("#OK#"))
            reply = {ReplyKind::TrainingPassed, n15 + QLatin1Char('$') + letters + f.code + QLatin1Char('^') +
                                                    f.trainingTexts.ok + at};
        else if (!f.training.failed && status == QLatin1String("Training: NOT REQUIRED"))
            reply = {ReplyKind::TrainingPassed, n15 + QLatin1Char('$') + letters + f.code + QLatin1Char('^') +
                                                    f.trainingTexts.notRequired + at};
        else
            reply = {ReplyKind::TrainingFailed,
                     n15 + QStringLiteral("$xxxx^") + (f.training.failed ? QString() : status) + at};
    }
    return reply;
}

}  // namespace kelvane
