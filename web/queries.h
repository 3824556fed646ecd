#pragma once

#include "platform/database.h"
#include "web/params.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QList>
#include <QString>

#include <optional>

namespace kelvane::web {

struct TestRow {
    QDateTime time;
    QString card, empId, name, department, station, ws, lf, rf;
    std::optional<double> wsVal, lfVal, rfVal;
    bool passed = false;
};

struct TestPage {
    qint64 total = 0;  // rows of the filter, all pages
    QList<TestRow> tests;
};

// The test log: newest first, one page of the filter. With hint, the server
// is told to take the index on timedate where it helps (and asked again
// without when that fails); without, where the connection is known not to
// take it (see TakesTimeIndexHint).
DbOutcome<TestPage> QueryTests(DbConnection& db, const TestFilter& filter, bool hint = true);

struct DayFigures {
    QDate date;
    int tests = 0, passed = 0, failed = 0;
    int employeesTested = 0, employeesPassed = 0;
    int firstTestPassed = 0;  // employees whose first test of the day passed
    // Share of the employees tested whose first test passed; none without employees.
    std::optional<double> FirstTestPassRate() const {
        if (employeesTested == 0) return std::nullopt;
        return double(firstTestPassed) / employeesTested;
    }
};

struct StationFigures {
    QString station;
    int tests = 0, passed = 0, failed = 0;
};

struct DepartmentFigures {
    QString department;
    int tests = 0, passed = 0, failed = 0, employees = 0;
};

struct EmployeeLine {
    QString empId, name, department;
};

struct RepeatedFailure {
    QString empId, name;
    int failed = 0;
    QDateTime lastFailed;
};

struct Report {
    DayRange range;
    QList<DayFigures> days;  // days with tests only
    QList<StationFigures> stations;
    QList<DepartmentFigures> departments;
    QList<EmployeeLine> untested;  // active, no passing test on range.to
    QList<RepeatedFailure> repeatedFailures;
};

inline constexpr int kRepeatedFailures = 3;

DbOutcome<Report> BuildReport(DbConnection& db, const DayRange& range, bool hint = true);

// What a report is made of, in a form in which two ranges of days add up.
struct ReportParts {
    struct Department {
        int tests = 0, passed = 0;
        QSet<QString> employees;
    };
    qint64 rows = 0;
    QList<DayFigures> days;
    QMap<QString, StationFigures> stations;  // by the station's key
    QMap<QString, Department> departments;
    QHash<QString, RepeatedFailure> failures;  // every employee with a failed test
    // The parts of days after these.
    void Add(const ReportParts& later);
};

// Reports whose days before today were read once: a year of a busy site
// takes the server seconds to walk, and those days rarely change. A kept
// range is used while its number of rows is the same (a row written late or
// deleted makes it read again); today is always read anew.
class ReportCache {
public:
    DbOutcome<Report> Build(DbConnection& db, const DayRange& range, const QDate& today, bool hint = true);
    // Ranges kept whatever else is asked: those read ahead of anybody, which
    // a few cheap reports of other days must not push out. They replace the
    // ranges pinned before; the other ranges share the places left.
    void Pin(const QList<DayRange>& ranges, const QDate& today);
    static constexpr int kRanges = 4;

private:
    struct Kept {
        DayRange range;
        ReportParts parts;
    };
    // The days of a range before today.
    static DayRange closedPart(const DayRange& range, const QDate& today);
    bool pinned(const DayRange& closed) const;
    QList<Kept> kept_;  // the most recently used first
    QList<DayRange> pinned_;
};

}  // namespace kelvane::web
