// kelvane-sql: the reference reader.
#include "reader/editions/editions.h"
#include "reader/editions/readermain.h"

namespace kelvane::editions {

// Builds the profile of a reader that takes its settings from file and command line and serves
// both TCP and serial stations. Because fileAndCommandLine is set, RunReader loads the settings
// itself and the fixed port and data source stay unused. The first serial channel, 100, equals the
// number of TCP elements, numbered 0 to 99, so the two ranges meet without overlapping and have to
// be moved together.
EditionProfile Sql() {
    return {
        .caption = QStringLiteral("Kelvane"),
        .settings = {.fileAndCommandLine = true, .fixedPort = 0, .fixedDsn = {}},
        .channels = {.tcpElements = 100,  // element 100 would be serial element 0's channel
                     .servedTcpChannels = 100,
                     .serial = true,
                     .firstSerialChannel = 100,
                     .serialElements = 21,
                     .channels = 201,
                     .panels = 100,
                     .panelsPerPage = 5,
                     .firstStationEntry = 2,
                     .lastStationEntry = 100,
                     .finder = PanelFinder::ExactBeforeSlash,
                     .firstWatchedPanel = 1},
        .framing = {.heartbeatMarksPanel = true, .answerStoredRecord = true},
        .lookup = {.inactiveFilter = true, .qanTable = true, .failures = LookupFailures::ErrorState},
        .trainingLogin = {.fromSettings = true, .builtInUser = {}, .builtInPassword = {}},
        .logs = {.scanCard = true, .saveErrFindEmp = true, .separator = QStringLiteral(": ")},
        .runLoopErrorPrefix = QStringLiteral("tmrChkCommErr: "),
        .console = {.statusListPage = true,
                    .simulationIsDefault = false,
                    .clockFraction = true,
                    .background = Rgb{0x80, 0x80, 0xFF}},
        .simulationRecord = QByteArrayLiteral(
            "Result:173644\r\n5.00 8.00 4.10 ESD01/1 # + chr(13) + chr(10) + chr(13) + chr(10)"),
        .makeEvaluation =
            [](EvaluationParts parts, const Settings& settings) {
                // Captures nothing, so the profile can be copied and this called later with
                // whatever settings are then in force. The parts are moved on, which leaves the
                // caller's argument used up.
                return MakeReferenceEvaluation(
                    std::move(parts), SiteSettings(settings),
                    {.deniedOnPanel = true,
                     .training = {QStringLiteral("Training: CERTIFIED"), QStringLiteral("Training: CERTIFIED")}});
            },
    };
}

}  // namespace kelvane::editions

// Stands outside the namespace so that the main it defines is the global one. It takes the
// function's name without parentheses, as the macro adds the call.
KELVANE_READER_MAIN(kelvane::editions::Sql)
