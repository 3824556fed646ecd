#pragma once

#include "common/datetime.h"
#include "platform/database.h"

namespace kelvane {

// The reader's one connection, borrowed by the look-ups and the recording.
class SharedDatabase {
public:
    // dsn empty means the default data source, opened without a login.
    SharedDatabase(QString dsn, QString userId, QString password, QString baseDirectory = {});

    // Closes and opens again; a failure to open is handed back unchanged.
    DbError ConnectDatabase();
    // The server's clock, or the PC's when the query gives no row.
    DbOutcome<DateTime> GetServerTime();

    DbConnection& Connection() { return connection_; }
    const QString& ConnectionString() const { return connection_.ConnectionString(); }

private:
    QString dsn_, userId_, password_, baseDirectory_;
    DbConnection connection_;
};

}  // namespace kelvane
