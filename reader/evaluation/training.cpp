/*
 * Turns the first row of the site's training procedure into the text that goes into the reply. The
 * source fetches the raw expiry and remark on a connection of its own, and GetTrainingStatus
 * judges them against the PC's clock. Database errors, and nulls where a value is needed, come
 * back as errors, not as a status.
 */
#include "reader/evaluation/training.h"

namespace kelvane {

OdbcTrainingSource::OdbcTrainingSource(QString connectionString, QString user, QString password)
    : connectionString_(std::move(connectionString)), user_(std::move(user)), password_(std::move(password)) {}

QString OdbcTrainingSource::Statement() { return QStringLiteral("exec wsp_GetEmpTraningInfo @EmpID = ? "); }

DbOutcome<std::optional<TrainingRow>> OdbcTrainingSource::FirstRow(const QString& empId) {
    DbConnection conn;
    if (DbError e = conn.Open(connectionString_, user_, password_)) return {{}, e};
    DbCursor cursor;
    if (DbError e = conn.Query(Statement(), {empId}, cursor)) return {{}, e};
    DbError e;
    // No row with e empty means no training is required; with e set the outcome is a failure.
    if (!cursor.Next(&e)) return {std::nullopt, e};
    const auto expiry = cursor.Value(QStringLiteral("expirydate"));
    if (!expiry.Ok()) return {{}, expiry.error};
    const auto remark = cursor.Value(QStringLiteral("remark"));
    if (!remark.Ok()) return {{}, remark.error};
    return {TrainingRow{expiry.value, remark.value}, {}};
}

DbOutcome<QString> GetTrainingStatus(TrainingSource& source, const QString& empId) {
    const auto row = source.FirstRow(empId);
    if (!row.Ok()) return {{}, row.error};
    if (!row.value) return {QStringLiteral("Training: NOT REQUIRED"), {}};
    if (row.value->expirydate.isNull()) return {{}, DbError::InvalidUseOfNull(QStringLiteral("expirydate"))};
    QDateTime expiry = row.value->expirydate.toDateTime();
    if (!expiry.isValid()) {
        // Nineteen characters hold "2024-05-01 12:30:00" and cut off a fraction behind it.
        const auto parsed = ParseDateTime(row.value->expirydate.toString().left(19));
        if (!parsed) return {{}, DbError::TypeMismatch(QStringLiteral("expirydate"))};
        expiry = *parsed;
    }
    expiry = QDateTime(expiry.date(), QTime(expiry.time().hour(), expiry.time().minute(), expiry.time().second()));
    const DateTime now = Now();
    const QString pattern = QStringLiteral("yy/mm/dd hh:mm:ss");
    // The expiry must hold both as a time and as text with a two-digit year.
    if (expiry >= now && FormatDateTime(expiry, pattern) >= FormatDateTime(now, pattern))
        return {QStringLiteral("#OK#"), {}};
    // The remark is needed only once the training has lapsed, so a null one does no harm before
    // that.
    if (row.value->remark.isNull()) return {{}, DbError::InvalidUseOfNull(QStringLiteral("remark"))};
    return {row.value->remark.toString() + QStringLiteral(" (") + FormatDateTime(expiry, u"YYYY-MMM-DD") +
                QLatin1Char(')'),
            {}};
}

}  // namespace kelvane
