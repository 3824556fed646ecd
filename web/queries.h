#pragma once

#include "platform/database.h"
#include "web/params.h"

#include <QDateTime>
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

// The test log: newest first, one page of the filter.
DbOutcome<TestPage> QueryTests(DbConnection& db, const TestFilter& filter);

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

DbOutcome<Report> BuildReport(DbConnection& db, const DayRange& range);

}  // namespace kelvane::web
