// kelvane-800d: the reader of an earlier build, as its sites still run it.
// Against the reference: no ScanCard or saveErrFindEmp log and no lookup
// error state of its own, a refused entry keeps the judged panel, its own
// training texts and a training login of its own; the rest is the same.
#include "reader/editions/editions.h"
#include "reader/editions/readermain.h"

namespace kelvane::editions {

EditionProfile Reader800d() {
    EditionProfile profile = Sql();
    // A failed employee query goes to the evaluation, which logs it and
    // carries on with the slot not found.
    profile.lookup.failures = LookupFailures::PassToCaller;
    profile.logs.scanCard = false;
    profile.logs.saveErrFindEmp = false;
    profile.trainingLogin = {.fromSettings = false,
                             .builtInUser = QStringLiteral("Turnstile"),
                             .builtInPassword = QStringLiteral("turnstile")};
    profile.simulationRecord =
        QByteArrayLiteral("Result:282030\r\n5.00 8.00 4.10 ESD01/1 # + chr(13) + chr(10) + chr(13) + chr(10)");
    profile.makeEvaluation = [](EvaluationParts parts, const Settings& settings) {
        return MakeReferenceEvaluation(
            std::move(parts), SiteSettings(settings),
            {.deniedOnPanel = false,
             .training = {QStringLiteral("Training: OK"), QStringLiteral("Training: NOT REQUIRED")}});
    };
    return profile;
}

}  // namespace kelvane::editions

KELVANE_READER_MAIN(kelvane::editions::Reader800d)
