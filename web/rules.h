#pragma once

#include "platform/database.h"

#include <QString>

namespace kelvane::web {

// How the board and the reports read ESDResult rows. Each rule lives once,
// as SQL, so that counts, filters and the board agree on every engine.
struct RowRules {
    explicit RowRules(const QString& connectionString);

    // 1 when the row passed, else 0. "Pass" and "Fail" in result decide; a
    // row without a result (the classic reader writes none) passed when each
    // letter of WS, LF and RF that is there is P or B. Any other result fails.
    QString Passed(const QString& alias = {}) const;
    // stnNo cut at the first "/", trimmed, upper case: compared with a
    // station's name trimmed and in upper case.
    QString StationKey(const QString& alias = {}) const;
    // stnNo cut and trimmed, as written, for showing.
    QString StationName(const QString& alias = {}) const;
    // The row's employee, or NULL when emp_id is empty or "NotFound".
    QString Employee(const QString& alias = {}) const;
    // The local date of timedate: a date, or text yyyy-mm-dd on SQLite.
    QString Day(const QString& alias = {}) const;
    // The result table for rows of a range of days. MariaDB's planner
    // prefers a full scan for a month of a busy site, which costs several
    // times the index on timedate: for ranges up to kIndexHintDays it is
    // told to take the index (the caller retries without the hint when a
    // database lacks the index).
    QString ResultTable(int days, bool hint = true) const;
    static constexpr int kIndexHintDays = 92;

    QString employeeTable;
    bool sqlite = false;
};

// Whether the server takes ResultTable's hint on this connection: an engine
// that knows it, and a table that has the index (a site database not made
// by kelvane-db often lacks it). Learnt once per connection, by a probe
// whose failure leaves the session as it was.
bool TakesTimeIndexHint(DbConnection& db);

// The key a station's own name is compared under (see StationKey).
QString StationKeyOf(const QString& name);

}  // namespace kelvane::web
