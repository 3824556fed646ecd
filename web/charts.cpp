/*
 * Draws the report's two bar charts by appending SVG text to a string: upright bars for the pass
 * rate by day, lying bars for failures by station. Both share the fixed width and margins below,
 * and an empty list yields a small notice instead of a chart. Positions are worked out in user
 * units of the viewBox, where y grows downwards. Station names pass through the escaping function
 * before they enter the markup.
 */
#include "web/charts.h"

#include <algorithm>

namespace kelvane::web {
namespace {

constexpr int kWidth = 720;
constexpr int kLeft = 48;  // room for the axis labels
constexpr int kRight = 12;
constexpr int kTop = 12;

// Always a point as decimal separator, whatever the locale, as SVG requires.
QString n(double v) { return QString::number(v, 'f', 1); }

QString empty(const QString& what) {
    return QStringLiteral("<svg class=\"chart\" role=\"img\" viewBox=\"0 0 %1 40\" width=\"%1\" height=\"40\">"
                          "<text x=\"8\" y=\"24\" fill=\"#555\">%2</text></svg>")
        .arg(kWidth)
        .arg(Escape(what));
}

}  // namespace

QString Escape(const QString& text) {
    // The apostrophe is replaced last; done earlier, the ampersand of its entity would itself be
    // escaped.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QString PassRateChart(const QList<DayFigures>& days) {
    if (days.isEmpty()) return empty(QStringLiteral("No tests in this range."));
    // The plot is 220 - 12 - 30 = 178 high; the 30 below it hold the date labels.
    constexpr int height = 220, plot = height - kTop - 30;
    // Each day gets an equal slot of the 660 units between the margins.
    const double step = double(kWidth - kLeft - kRight) / days.size();
    QString svg = QStringLiteral("<svg class=\"chart\" id=\"pass-rate-chart\" role=\"img\" aria-label=\"Daily pass rate\" "
                                 "viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\">")
                      .arg(kWidth)
                      .arg(height);
    for (int pct : {0, 50, 100}) {
        // 100% lies at y = 12, 50% at 101 and 0% at 190.
        const double y = kTop + plot * (1 - pct / 100.0);
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#ccc\"/>"
                              "<text x=\"%4\" y=\"%5\" font-size=\"11\" text-anchor=\"end\" fill=\"#333\">%6%</text>")
                   .arg(kLeft)
                   .arg(n(y))
                   .arg(kWidth - kRight)
                   .arg(kLeft - 6)
                   .arg(n(y + 4))
                   .arg(pct);
    }
    // Integer division thins the dates: 30 days give every third one, fewer than 16 days give all.
    const qsizetype labelEvery = std::max<qsizetype>(1, days.size() / 8);
    for (qsizetype i = 0; i < days.size(); ++i) {
        const DayFigures& d = days[i];
        // A day without tests gets a bar of no height rather than a division by zero.
        const double rate = d.tests ? double(d.passed) / d.tests : 0;
        // The bar takes the middle 70% of its slot, but at least one unit, which matters beyond
        // 462 days. With 9 of 10 passed it is 160.2 high and starts at y = 29.8.
        const double h = plot * rate, x = kLeft + step * i + step * 0.15, w = std::max(1.0, step * 0.7);
        svg += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\">"
                              "<title>%6: %7 of %8 passed</title></rect>")
                   .arg(n(x), n(kTop + plot - h), n(w), n(h),
                        rate >= 0.95 ? QStringLiteral("#2e7d32") : rate >= 0.8 ? QStringLiteral("#ef8f00") : QStringLiteral("#c62828"),
                        d.date.toString(Qt::ISODate))
                   .arg(d.passed)
                   .arg(d.tests);
        if (i % labelEvery == 0)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"11\" text-anchor=\"middle\" fill=\"#333\">%3</text>")
                       .arg(n(kLeft + step * (i + 0.5)))
                       .arg(height - 12)
                       .arg(d.date.toString(QStringLiteral("MM-dd")));
    }
    return svg + QStringLiteral("</svg>");
}

// Rows follow the order of the list given; nothing is sorted here. Bar lengths are relative to the
// station with the most failures, not to the number of tests.
QString FailuresChart(const QList<StationFigures>& stations) {
    if (stations.isEmpty()) return empty(QStringLiteral("No tests in this range."));
    constexpr int row = 22, labels = 140;
    const int height = kTop * 2 + row * int(stations.size());
    // Starting at 1 keeps the division below valid when no station has a failure.
    int most = 1;
    for (const StationFigures& s : stations) most = std::max(most, s.failed);
    QString svg = QStringLiteral("<svg class=\"chart\" id=\"failures-chart\" role=\"img\" aria-label=\"Failures per station\" "
                                 "viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\">")
                      .arg(kWidth)
                      .arg(height);
    // The 40 units held back leave room for the count written after the longest bar, so the span
    // is 528.
    const double span = kWidth - labels - kRight - 40;
    for (qsizetype i = 0; i < stations.size(); ++i) {
        const StationFigures& s = stations[i];
        // With a maximum of 8, a station with 2 failures gets 528 * 2 / 8 = 132.
        const double y = kTop + row * double(i), w = span * s.failed / most;
        const QString name = s.station.isEmpty() ? QStringLiteral("(none)") : s.station;
        // The name goes in last: text put in by arg() is searched by the next arg().
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"12\" text-anchor=\"end\" fill=\"#333\">%10</text>"
                              "<rect class=\"bar\" x=\"%4\" y=\"%5\" width=\"%6\" height=\"%7\" fill=\"#c62828\">"
                              "<title>%10: %8 failed of %9</title></rect>"
                              "<text x=\"%3\" y=\"%2\" font-size=\"12\" fill=\"#333\">%8</text>")
                   .arg(labels - 6)
                   .arg(n(y + 15))
                   .arg(n(labels + w + 4))
                   .arg(labels)
                   .arg(n(y + 3))
                   .arg(n(w))
                   .arg(row - 6)
                   .arg(s.failed)
                   .arg(s.tests)
                   .arg(Escape(name));
    }
    return svg + QStringLiteral("</svg>");
}

}  // namespace kelvane::web
