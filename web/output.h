#pragma once

#include "web/board.h"
#include "web/queries.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

namespace kelvane::web {

// Times as local wall-clock ISO text (the database and the stations keep
// local time); an invalid time is null.
QJsonValue IsoTime(const QDateTime& time);

QJsonObject BoardJson(const Board& board);
QJsonObject TestsJson(const TestPage& page);
QJsonObject ReportJson(const Report& report);

// A CSV cell: quoted where it must be, and a text a spreadsheet would run
// as a formula (it begins with =, +, - or @) led by "'".
QString CsvCell(const QString& text);
QByteArray CsvLine(const QStringList& cells);

QByteArray TestsCsv(const TestPage& page);
// Every table of the report, each under a line naming it, a blank line between.
QByteArray ReportCsv(const Report& report);

// Shown values: a reading with up to three decimals, a share as a percentage.
QString Reading(const std::optional<double>& value);
QString Percent(const std::optional<double>& share);
QString ShownTime(const QDateTime& time);

}  // namespace kelvane::web
