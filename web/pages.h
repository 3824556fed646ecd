#pragma once

#include "web/params.h"
#include "web/queries.h"

#include <QByteArray>
#include <QString>

namespace kelvane::web {

// The HTML pages. Every text that comes from the database, a station file
// or the request is escaped where it is put in.
QByteArray BoardPage();
QByteArray TestsPage(const TestFilter& filter, const TestPage& page);
QByteArray ReportPage(const Report& report);
QByteArray EmployeePage(const QString& empId, const TestFilter& filter, const TestPage& page);
QByteArray ErrorPage(int status, const QString& reason);

}  // namespace kelvane::web
