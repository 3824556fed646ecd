/*
 * Watches how long each station has been silent and tells the console, the station links, the
 * station file and a web page. The timer drives Tick, which polls quiet serial and TCP links,
 * colours the panels and collects one page row per named panel. The page is ASP script: each row
 * carries its time, and the web server works out the row's colour when the page is read. Files
 * that cannot be written are reported through onError, and the tick goes on.
 */
#include "reader/monitor.h"

#include "common/wholefile.h"

#include <QDir>
#include <QFileInfo>


namespace kelvane {
namespace {

const QString kLineEnd = QStringLiteral("\r\n");
const Rgb kYellow{255, 255, 100};
const Rgb kRed{255, 130, 130};
const Rgb kGreen{130, 255, 130};
const QByteArray kPoll("\x12\r", 2);
// A time never set counts as 30 December 1899.
double days(const DateTime& t) { return t.isValid() ? ToDays(t) : 0.0; }

// An unset time becomes day zero, so the CDate call in StaleColour's script still gets a date to
// parse.
QString pageTime(const DateTime& t) { return FormatDateTime(t.isValid() ? t : FromDays(0), u"HH:MM:SS dd-mmm-yyyy"); }

}  // namespace

// The apostrophe is replaced last; done first, the ampersand of its entity would itself be
// escaped.
QString HtmlEscape(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;")); }

// Returns script, not a colour. The limit is 40 seconds written as a fraction of a day: a row
// timed 10:00:00 is green when read at 10:00:30 and red at 10:00:50, even if the reader has
// stopped writing. VBScript needs these statements on separate lines, hence the join with line
// ends.
QString StaleColour(const DateTime& t) {
    return QStringList{QStringLiteral("<% "),
                       QStringLiteral("theTime = CDate(\"") + pageTime(t) + QStringLiteral("\") %>"),
                       QStringLiteral("<% if Now - theTime > 40*1/24/60/60 then "),
                       QStringLiteral("response.write \"#ff3333\""),
                       QStringLiteral("else response.write \"#33ff33\""),
                       QStringLiteral("end if %>")}
        .join(kLineEnd);
}

// The text goes into the page as it stands, so callers escape station names first.
QString StatusRow(const QString& text, const DateTime& t) {
    const QString colour = StaleColour(t);
    return QStringLiteral("<%=\"<tr>\"%>") + QStringLiteral("<td width=65% bgcolor=") + colour +
           QStringLiteral(">  <font face=verdana size=2 color=#000000><b>") + text + QStringLiteral("</td>") +
           QStringLiteral("<td width=35% bgcolor=") + colour + QStringLiteral(">  <font face=verdana size=2 color=#000000>") +
           pageTime(t) + QStringLiteral("</td>") + QStringLiteral("</tr>");
}

void StationMonitor::SetInterval(int ms) { timer_.setInterval(ms); }

StationMonitor::StationMonitor(ReaderState& state, ConsoleModel& console, ChannelLinks& links, TcpState tcpState,
                               QString stationFile, QString statusPage, QObject* parent)
    : QObject(parent),
      state_(state),
      console_(console),
      links_(links),
      tcpState_(std::move(tcpState)),
      stationFile_(std::move(stationFile)),
      statusPage_(std::move(statusPage)) {
    timer_.setInterval(kInterval);
    connect(&timer_, &QTimer::timeout, this, &StationMonitor::Tick);
}

// With the program in /opt/reader the default is /opt/WebReport/StnStatus.inc, and folder "site"
// gives /opt/reader/site/StnStatus.inc. An absolute folder is used as given.
QString StationMonitor::StatusPagePath(const QString& programDirectory, const QString& folder) {
    if (!folder.isEmpty()) return QDir::cleanPath(QDir(programDirectory).absoluteFilePath(folder) + QStringLiteral("/StnStatus.inc"));
    return QDir::cleanPath(programDirectory + QStringLiteral("/../WebReport/StnStatus.inc"));
}

void StationMonitor::Start() { timer_.start(); }

void StationMonitor::failed(const QString& path, const QString& why) {
    if (const int count = failures_.Note(path); count > 0 && onError)
        onError(QStringLiteral("%1 not written, the last one kept (%2 time(s) since the last line): %3")
                    .arg(path)
                    .arg(count)
                    .arg(why));
}

void StationMonitor::Tick() {
    // SendTcp and Yield let pending events run, so the timer can fire again inside a tick.
    if (inTick_) return;  // a tick never overlaps the one before
    // Cleared only at the very end: a return added in between would stop every later tick.
    inTick_ = true;
    const DateTime now = Now();

    QString text;
    auto line = [&](const QString& l) { text += l + kLineEnd; };
    line(QStringLiteral("<%Dim theTime %>"));
    line(QStringLiteral("<BR><BR><font face=verdana size=2>"));
    line(QStringLiteral("<table border=1 width=630 cellpading=0 cellspacing=0>"));
    // This row carries the tick's own time, so it turns red once the page is no longer being
    // renewed.
    line(StatusRow(QStringLiteral("ESD Station Status as at "), now));

    const ChannelPlan& plan = state_.Plan();
    // Serial elements 0 .. 19; the last element is never polled.
    if (plan.serial)
        for (int n = 0; n + 1 < plan.serialElements; ++n)
            if (SecondsSince(state_.serialLastRecv[size_t(n)]) > 60)
                links_.SendSerial(plan.firstSerialChannel + n, kPoll);

    QList<QPair<int, StationRecord>> saved;  // as each stood when its panel was done
    bool polled = false;
    // Panel numbers start at 1: the state arrays are indexed by p, the console's panels by p - 1.
    for (int p = plan.firstWatchedPanel; p <= plan.panels; ++p) {
        PanelModel& panel = console_.panels[size_t(p - 1)];
        // A panel with a blank caption gets no poll, no page row and no saved record.
        if (panel.caption.trimmed().isEmpty()) {
            panel.background = kYellow;
            if (console_.panelChanged) console_.panelChanged(p - 1);
            continue;
        }
        const double heard = days(state_.panelLastHeard[size_t(p)]);
        // Measured before any poll, so an answer that arrives during this tick counts at the next
        // one.
        const qint64 silence = SecondsSince(state_.panelHeardAt[size_t(p)]);
        if (silence > 60 && !polled) {
            // The reader cannot tell which element the silent station uses:
            // every quiet connection is polled, at most every ten seconds.
            // Once a tick is enough: a second silent panel would find every
            // connection just polled or just heard.
            polled = true;
            for (int j = 0; j < plan.tcpElements; ++j) {
                if (tcpState_(j) != TcpElementState::Connected) continue;
                if (SecondsSince(state_.lastRecvTime[size_t(j)]) > 5 &&
                    SecondsSince(state_.lastSendTime[size_t(j)]) > 10) {
                    links_.SendTcp(j, kPoll);
                    links_.Yield();
                    state_.lastSendTime[size_t(j)] = SteadyMs();
                }
            }
        }
        StationRecord& record = state_.stations[size_t(p)];
        // Polling starts after 60 seconds and red after 120, which leaves a station about a minute
        // to answer. At 70 seconds it is polled but still green; at 125 it is red and online is 0.
        const bool silent = silence > 120;
        record.online = silent ? 0 : -1;
        saved.append({p, record});
        panel.background = silent ? kRed : kGreen;
        if (console_.panelChanged) console_.panelChanged(p - 1);
        record.lastTime = heard;
        line(StatusRow(HtmlEscape(record.stnName + QStringLiteral("~ ") + record.stnDesc), FromDays(heard)));
    }
    // A failed save is only reported; the status page is still written.
    if (!SaveStationRecords(stationFile_, saved)) failed(stationFile_, QStringLiteral("not all of it could be written"));
    line(QStringLiteral("</table>"));
    // The page is written whole or not at all, so the web server never reads
    // half of it; without the WebReport folder it is skipped.
    QString why;
    if (QFileInfo(statusPage_).dir().exists() && !WriteWholeFile(statusPage_, text.toLatin1(), &why))
        failed(statusPage_, why);
    inTick_ = false;
}

}  // namespace kelvane
