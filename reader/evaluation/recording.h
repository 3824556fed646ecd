#pragma once

#include "common/datetime.h"
#include "reader/evaluation/employee.h"
#include "reader/evaluation/judgement.h"
#include "reader/evaluation/panelmodel.h"

#include <functional>

namespace kelvane {

// Everything one result row is built from.
struct TestFacts {
    QString card;       // as resolved
    QString station;    // trimmed, without direction suffix
    QString testTime;   // "dd-mmm-yyyy HH:MM:SS" as the station stored it, or empty
    quint32 startTick = 0;
    std::array<QString, 3> codes;  // WS, LF, RF
    std::array<double, 3> values{};
    Limits limits;
};

// A column value that could not be made, with the column it was for.
struct ColumnError {
    QString column;
    DbError error;
};

// Appends the test rows of ESDResult and exitresult.
class ResultRecorder {
public:
    using RandomSource = std::function<double()>;  // [0, 1)
    ResultRecorder(SharedDatabase& db, ConsoleModel& console, RandomSource random = {});

    // Checks that the table can be opened; on failure the operator is shown
    // "Error OpenResultTbl:" and the description.
    DbError OpenResultTable();
    DbError OpenExitTable();

    // Every column that could not be made or written is reported through
    // onError (the row goes in without it); the row itself failing is
    // reported once.
    void AppendResult(const EmployeeRecord& record, const TestFacts& facts,
                      const std::function<void(const ColumnError&)>& onError);
    // The first failure ends the exit row and comes back.
    DbError AppendExit(const EmployeeRecord& record, const TestFacts& facts);

    static QString ResultTableStatement(const QString& connectionString);
    static QString ExitTableStatement(const QString& connectionString);

    // Column values, exposed for tests.
    DbOutcome<QString> TimeDate(const TestFacts& facts);
    static DbOutcome<qint64> RowId(const QString& timedate, double random);
    static DbOutcome<QDate> TestDate(const QString& testTime);
    static QString Column(const QString& text);  // trimmed, null (" ") kept as " "

private:
    DbError open(const QString& sql);
    ColumnValues common(const EmployeeRecord& record, const TestFacts& facts,
                        const std::function<void(const ColumnError&)>& onError);

    SharedDatabase& db_;
    ConsoleModel& console_;
    RandomSource random_;
};

}  // namespace kelvane
