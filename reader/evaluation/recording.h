#pragma once

#include "common/datetime.h"
#include "reader/evaluation/employee.h"
#include "reader/evaluation/journal.h"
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
    bool tickSuffix = true;  // timedate ends in "." and the start tick's last three digits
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
    // With a journal, an entry row the database does not take is kept there
    // and written when the database takes rows again.
    ResultRecorder(SharedDatabase& db, ConsoleModel& console, RandomSource random = {}, RowJournal* journal = nullptr);

    // Rows go in by INSERT, so opening a table is only a check that it is
    // there, made at start-up: by the statement of the connection's dialect,
    // then by the other form, since a data source's name need not tell the
    // engine. Only when neither works is the operator shown
    // "Error OpenResultTbl:" and the description.
    DbError OpenResultTable();

    // What became of a row: the database's failure, if any, and whether
    // the row is kept nowhere (neither the database nor the journal took it).
    struct [[nodiscard]] Written {
        DbError error;
        bool keptNowhere = false;
    };
    // Every column that could not be made is reported through onError (the
    // row goes in without it). A row the database refuses is shown to the
    // operator as "Error OpenResultTbl:", reported through onError, kept in
    // the journal, and the failure comes back. While rows wait in the
    // journal, a new row goes behind them. A row kept nowhere leaves its
    // values on stderr and in the error box: the station is to test again.
    Written AppendResult(const EmployeeRecord& record, const TestFacts& facts,
                         const std::function<void(const ColumnError&)>& onError);
    // The first failure ends the exit row and comes back; a refused row is
    // shown to the operator as above.
    DbError AppendExit(const EmployeeRecord& record, const TestFacts& facts);

    // Writes rows waiting in the journal when the database takes them, for
    // a slice of time; a row it refuses for a value is reported through
    // onRefused. True when rows are left and the database takes them: the
    // next slice may follow once the stations have been served.
    bool ReplayJournal(const std::function<void(const QString& text)>& onRefused);

    static QString ResultTableStatement(const QString& connectionString);

    // Column values, exposed for tests.
    DbOutcome<QString> TimeDate(const TestFacts& facts);
    static DbOutcome<qint64> RowId(const QString& timedate, double random);
    static DbOutcome<QDate> TestDate(const QString& testTime);
    static QString Column(const QString& text);  // trimmed, null (" ") kept as " "

private:
    void showRefused(const DbError& e);
    void keptNowhere(const QString& table, const ColumnValues& row, const QString& why);
    void showJournal();
    ColumnValues common(const EmployeeRecord& record, const TestFacts& facts,
                        const std::function<void(const ColumnError&)>& onError);

    SharedDatabase& db_;
    ConsoleModel& console_;
    RandomSource random_;
    RowJournal* journal_;
};

}  // namespace kelvane
