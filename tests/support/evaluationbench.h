#pragma once

// What the evaluation tests of every reader build stand on: a fresh demo
// database, the reader's connection, look-up and recorder on it, a console
// model and the daily logs, at a fixed clock. Each build's tests add its
// own evaluation and test records.
#include "reader/editions/profile.h"
#include "reader/evaluation/employee.h"
#include "reader/evaluation/recording.h"
#include "reader/evaluation/shareddatabase.h"
#include "reader/evaluation/siterules.h"
#include "support/fixedclock.h"
#include "support/qtprint.h"
#include "support/testdb.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// The columns every build writes alike for the demo employee 100001's test
// of 05-Mar-2018 14:07:09 with the readings 7, 0.6 and B.
inline void ExpectDemoTestRow(const RowValues& row) {
    EXPECT_EQ(row.Text("cardno"), q("100001"));
    EXPECT_EQ(row.Text("emp_id"), q("E100001"));
    EXPECT_EQ(row.Text("emp_name"), q("Maximilian Oberhofer"));  // as read, not padded
    EXPECT_EQ(row.Text("dept_id"), q("PROD"));
    EXPECT_EQ(row.Text("sup_id"), q("SUP99"));
    EXPECT_EQ(row.Text("sup_name"), q("Victor Lang"));
    EXPECT_EQ(row.Text("WS") + row.Text("LF") + row.Text("RF"), q("HPB"));
    EXPECT_EQ(row.Text("test_date").left(10), q("2018-03-05"));
    EXPECT_EQ(row.Text("shift"), q("B"));
    EXPECT_EQ(row.Text("jobtitle"), q("Technician"));
    EXPECT_EQ(row.Text("dept_desc"), q("Production Line 2"));
    EXPECT_EQ(row.Text("result"), q("Fail"));
    EXPECT_EQ(row.Number("wsval"), 7.0);
    EXPECT_EQ(row.Number("lfval"), 0.6);
    EXPECT_EQ(row.Number("rfval"), 0.0);
}

class EvaluationBench {
public:
    EvaluationBench(Backend backend, kelvane::EditionProfile edition)
        : profile(std::move(edition)), logs(logDir.path(), profile.logs), db(backend), console(profile.channels.panels) {
        EXPECT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
        console.showMessage = [this](const QString& m) { messages << m; };
    }
    virtual ~EvaluationBench() = default;

    // The reader's connection, look-up and recorder, on the database's own
    // name for itself or on another source.
    void Connect(const std::optional<kelvane::AdminSource>& through = std::nullopt) {
        shared = through ? std::make_unique<kelvane::SharedDatabase>(through->dsn, through->user, through->password)
                         : std::make_unique<kelvane::SharedDatabase>(db.Info().connectionString, db.Info().user,
                                                                     db.Info().password);
        lookup = std::make_unique<kelvane::EmployeeLookup>(
            *shared, logs, kelvane::Supplier{q("Kelvane"), q("support@kelvane.invalid")}, profile.lookup,
            profile.channels.panels + 1);
        recorder = std::make_unique<kelvane::ResultRecorder>(*shared, console, [this] { return random; });
    }

    QByteArray ErrCode() {
        QFile f(logs.PathFor(kelvane::LogName::ErrCode));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int Rows(const char* table) {
        kelvane::DbCursor c;
        EXPECT_FALSE(db.Connection().Query(QStringLiteral("SELECT COUNT(*) FROM %1").arg(q(table)), {}, c));
        return c.Next() ? c.Value(0).value.toInt() : -1;
    }
    // One column of ESDResult, oldest row first.
    QStringList Column(const char* column) {
        kelvane::DbCursor c;
        EXPECT_FALSE(db.Connection().Query(
            QStringLiteral("SELECT %1 FROM ESDResult ORDER BY timedate").arg(q(column)), {}, c));
        QStringList values;
        while (c.Next()) values << c.Value(0).value.toString();
        return values;
    }

    kelvane::EditionProfile profile;
    FixedClock clock{kelvane::MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir logDir;
    kelvane::DailyLogs logs;
    FreshDatabase db;
    kelvane::ConsoleModel console;
    QStringList messages;      // what the console showed the operator
    double random = 0.5;       // the recorder's random draw
    quint32 tick = 1234567;    // the evaluation's tick count
    std::unique_ptr<kelvane::SharedDatabase> shared;
    std::unique_ptr<kelvane::EmployeeLookup> lookup;
    std::unique_ptr<kelvane::ResultRecorder> recorder;
};
