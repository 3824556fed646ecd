#pragma once

#include "platform/database.h"

#include <QString>

#include <array>
#include <functional>

namespace kelvane::classic {

constexpr int kPorts = 8;

// What a port's panel shows of its last test.
struct ClassicPanel {
    QString cardNo, empId, spv, name, dpt, date, time, wrist, left, right, station;
};

// Where the tests are recorded: a -dsn value in the reader's forms, with
// its login; "sqlite:FILE" is relative to baseDirectory.
struct DataSource {
    QString connectionString = QStringLiteral("sqlite:esd.db");
    QString user;
    QString password;
    QString baseDirectory;
};

// The lookup, the row and the reply of one test, on the connection of the
// port it came from.
class ClassicEvaluation {
public:
    explicit ClassicEvaluation(DataSource source);

    // Opens the eight connections, one per port; the first failure.
    DbError OpenConnections();
    void CloseConnections();
    bool ConnectionOpen(int port) const;

    // The reply without its CR, or why the test could not be recorded (then
    // nothing is answered). A connection that failed is opened anew for its
    // port's next test, so a server that went away and came back is used again.
    DbOutcome<QString> EvaluateClassicTest(const QString& card, const QString& ws, const QString& lf,
                                           const QString& rf, const QString& station, qint16 port);

    const ClassicPanel& Panel(int port) const { return panels_.at(size_t(port)); }
    std::function<void(int port)> panelChanged;

    static const QString kLookupStatement;

private:
    DbError open(int port);
    DbOutcome<QString> evaluate(const QString& card, const QString& ws, const QString& lf, const QString& rf,
                                const QString& station, int port);

    DataSource source_;
    std::array<DbConnection, kPorts + 1> connections_;  // by port number 1 .. 8
    std::array<ClassicPanel, kPorts + 1> panels_;
};

}  // namespace kelvane::classic
