// kelvane-8001: the smaller build for TCP stations only. A fixed port and
// data source (with KELVANE_PORT and KELVANE_DSN for tests and
// commissioning), 25 panels, station names 2 .. 10 found by substring, no
// site rules, and an evaluation of its own with the re-test rule.
#include "reader/editions/editions.h"
#include "reader/editions/evaluation8001.h"
#include "reader/editions/readermain.h"

#include "platform/dialect.h"

namespace kelvane::editions {

EditionProfile Reader8001() {
    return {
        .caption = QStringLiteral("Kelvane"),
        .settings = {.fileAndCommandLine = false, .fixedPort = 8001, .fixedDsn = kDefaultDataSource},
        // Connections stay at elements 0 .. 25, the ones the run loop serves:
        // a station above them would be heard and never answered.
        .channels = {.tcpElements = 26,
                     .servedTcpChannels = 26,
                     .serial = false,
                     .firstSerialChannel = 100,
                     .serialElements = 0,
                     .channels = 26,
                     .panels = 25,
                     .panelsPerPage = 5,
                     .firstStationEntry = 2,
                     .lastStationEntry = 10,
                     .finder = PanelFinder::SubstringHighestWins,
                     .firstWatchedPanel = 2},
        .framing = {.heartbeatMarksPanel = false, .answerStoredRecord = false},
        // A failed employee query goes to the evaluation, which logs it and
        // carries on with the slot not found.
        .lookup = {.inactiveFilter = false, .qanTable = false, .failures = LookupFailures::PassToCaller},
        .trainingLogin = {},
        .logs = {.scanCard = false, .saveErrFindEmp = false, .separator = QStringLiteral(":")},
        .runLoopErrorPrefix = QString(),
        .console = {.statusListPage = false,
                    .simulationIsDefault = true,
                    .clockFraction = false,
                    .background = std::nullopt,
                    .entrySwitch = false},
        .simulationRecord = QByteArrayLiteral("Result:173179\r\n3.56 3.43 3.15 ESD01#\r\n\r\n"),
        .makeEvaluation = [](EvaluationParts parts, const Settings&) { return MakeEvaluation8001(std::move(parts)); },
    };
}

}  // namespace kelvane::editions

KELVANE_READER_MAIN(kelvane::editions::Reader8001)
