#pragma once

#include "web/queries.h"

#include <QString>

namespace kelvane::web {

// Text for HTML and SVG: & < > " ' as entities.
QString Escape(const QString& text);

// The charts of the report, as inline SVG elements drawn here (no script,
// no style sheet of their own: presentation attributes only).
QString PassRateChart(const QList<DayFigures>& days);
QString FailuresChart(const QList<StationFigures>& stations);

}  // namespace kelvane::web
