#pragma once

#include "web/params.h"
#include "web/queries.h"
#include "web/statuspage.h"

#include <QByteArray>
#include <QString>

namespace kelvane::web {

// The HTML pages. Every text that comes from the database, a station file
// or the request is escaped where it is put in.
QByteArray BoardPage();
QByteArray TestsPage(const TestFilter& filter, const TestPage& page);
QByteArray ReportPage(const Report& report);
QByteArray EmployeePage(const QString& empId, const TestFilter& filter, const TestPage& page);
// Each reader's own status page, as its script would show it at now.
QByteArray StatusPagesPage(const QList<SiteStatusPage>& sites, const QDateTime& now);
QByteArray ErrorPage(int status, const QString& reason);
// The sign-in form; next is where it leads after, message why it is shown again.
QByteArray LoginPage(const QString& next, const QString& message);
// A page with the sign-out button in its header, for who is signed in;
// the form sends token back.
QByteArray WithSignOut(const QByteArray& page, const QString& name, const QByteArray& token);

}  // namespace kelvane::web
