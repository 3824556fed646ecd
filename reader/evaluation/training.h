#pragma once

#include "common/datetime.h"
#include "platform/database.h"

#include <optional>

namespace kelvane {

struct TrainingRow {
    QVariant expirydate;
    QVariant remark;
};

// The training database's procedure, behind an interface: it exists only on
// the site's SQL Server.
class TrainingSource {
public:
    virtual ~TrainingSource() = default;
    // The first row the procedure returns for the employee, or none.
    virtual DbOutcome<std::optional<TrainingRow>> FirstRow(const QString& empId) = 0;
};

// The real one: a connection of its own per question.
class OdbcTrainingSource : public TrainingSource {
public:
    OdbcTrainingSource(QString connectionString, QString user, QString password);
    DbOutcome<std::optional<TrainingRow>> FirstRow(const QString& empId) override;
    static QString Statement();

private:
    QString connectionString_, user_, password_;
};

// "#OK#", "Training: NOT REQUIRED", or the remark with the expiry date.
DbOutcome<QString> GetTrainingStatus(TrainingSource& source, const QString& empId);

}  // namespace kelvane
