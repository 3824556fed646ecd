/*
 * Polls numbered serial ports for card records and answers those the database accepts. A port's
 * timer runs Tick, which moves received bytes into that port's buffer, cuts at most one record,
 * passes it to the evaluation and writes the reply to the same line. OpenPorts sets this going by
 * creating the lines and starting the timers. A port that fails gets a time in triedAt, and
 * RetryPorts, driven by one shared timer, opens it again later; HandOver and GiveBack lend a
 * device out and take it back. The state for this sits in ports_, indexed by port number with slot
 * 0 unused.
 */
#include "classic/classicreader.h"

#include "classic/protocol.h"
#include "common/inifile.h"
#include "common/process.h"
#include "common/text.h"

namespace kelvane::classic {
namespace {

// Bytes of a station's text in one line.
constexpr qsizetype kShown = 200;

}  // namespace

LineSettings ClassicLine() {
    LineSettings line;
    line.baud = 4800;
    line.dataBits = QSerialPort::Data8;
    line.parity = QSerialPort::NoParity;
    line.stopBits = QSerialPort::OneStop;
    return line;
}

// Slot 0 gets no timer, so a port number must be in range before its timer is used. The lambda
// takes port by value, because the loop variable is gone by the time a timer fires.
ClassicReader::ClassicReader(DataSource source, SerialDeviceMap devices, QString iniPath, QObject* parent)
    : QObject(parent), devices_(std::move(devices)), iniPath_(std::move(iniPath)), evaluation_(std::move(source)) {
    for (int port = 1; port <= kPorts; ++port) {
        auto timer = std::make_unique<QTimer>();
        connect(timer.get(), &QTimer::timeout, this, [this, port] { Tick(port); });
        ports_[size_t(port)].timer = std::move(timer);
    }
    retry_.setInterval(kRetryPollMs);
    connect(&retry_, &QTimer::timeout, this, &ClassicReader::RetryPorts);
}

// Closing the ports first stops their timers, so no tick can reach the evaluation after its
// connections are closed.
ClassicReader::~ClassicReader() {
    ClosePorts();
    evaluation_.CloseConnections();
}

void ClassicReader::say(const std::function<void(const QString&)>& to, const QString& text, FILE* fallback) const {
    // One line each, whatever a driver's message holds.
    QString line = text;
    // Each CR and each LF becomes a space of its own, so a CR LF pair leaves two spaces.
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (to) {
        to(line);
        return;
    }
    std::fprintf(fallback, "%s: %s\n", qPrintable(ProgramName()), qPrintable(line));
    // Without the flush, stdout sent to a file or pipe would normally hold the line back in its
    // buffer.
    std::fflush(fallback);
}

void ClassicReader::ReadIni() {
    const IniFile ini = IniFile::Load(iniPath_, {QStringLiteral("DatabasePath"), QStringLiteral("Description")});
    for (int port = 1; port <= kPorts; ++port) {
        paths_[size_t(port)] = ini.Value(QStringLiteral("DatabasePath"), QStringLiteral("comm%1").arg(port), {});
        descriptions_[size_t(port)] = ini.Value(QStringLiteral("Description"), QStringLiteral("desc%1").arg(port), {});
    }
}

// The new texts are kept in memory before the file is written, so they stay in use even when this
// returns false. Both writes are tried: their results are joined only afterwards, and a failed
// path does not skip the description.
bool ClassicReader::SaveSetting(int port, const QString& path, const QString& description) {
    if (port < 1 || port > kPorts) return false;
    paths_[size_t(port)] = TrimSpaces(path);
    descriptions_[size_t(port)] = TrimSpaces(description);
    const bool pathWritten = WriteIniString(QStringLiteral("DatabasePath"), QStringLiteral("comm%1").arg(port),
                                            paths_[size_t(port)], iniPath_);
    const bool descriptionWritten = WriteIniString(QStringLiteral("Description"), QStringLiteral("desc%1").arg(port),
                                                   descriptions_[size_t(port)], iniPath_);
    const bool ok = pathWritten && descriptionWritten;
    if (!ok) say(report, QStringLiteral("cannot write %1").arg(iniPath_), stderr);
    return ok;
}

DbError ClassicReader::OpenDatabases() { return evaluation_.OpenConnections(); }

void ClassicReader::OpenPorts() {
    for (int port = 1; port <= kPorts; ++port) {
        Port& p = ports_[size_t(port)];
        p.line = std::make_unique<SerialLine>(devices_.DeviceOf(port), ClassicLine());
        // The original switched off one boolean option of its serial port
        // object before opening; it has no equivalent on this platform, so
        // the line opens with the settings above and nothing else.
        if (p.line->Open()) {
            say(inform, QStringLiteral("port %1: %2 open").arg(port).arg(p.line->Device()), stdout);
            p.wasOpen = true;
            arm(port, kFirstTick);
        } else {
            // A missing or busy port stays closed and its panel shows nothing;
            // one named on the command line may be plugged in later.
            const bool named = devices_.Names(port);
            say(inform,
                QStringLiteral("port %1: %2 not open (%3)%4")
                    .arg(port)
                    .arg(p.line->Device(), p.line->ErrorString(),
                         named ? QStringLiteral("; trying again every %1 s").arg(retryMs_ / 1000) : QString()),
                stdout);
            // A port that was not named keeps kNever here, which makes RetryPorts pass it over.
            if (named) p.triedAt = SteadyMs();
        }
    }
    // Started even when every port opened, since a line that fails later in Tick depends on this
    // timer to come back.
    retry_.start();
}

void ClassicReader::ClosePorts() {
    retry_.stop();
    for (int port = 1; port <= kPorts; ++port) {
        Port& p = ports_[size_t(port)];
        p.timer->stop();
        // The line is still null when OpenPorts never ran, as after a failed OpenDatabases.
        if (p.line) p.line->Close();
        p.triedAt = kNever;
    }
}

bool ClassicReader::PortOpen(int port) const {
    const Port& p = ports_.at(size_t(port));
    return p.line && p.line->IsOpen();
}

void ClassicReader::arm(int port, int interval) {
    QTimer& timer = *ports_[size_t(port)].timer;
    timer.setInterval(interval);
    timer.start();
}

void ClassicReader::HandOver(int port) {
    if (port < 1 || port > kPorts) return;
    Port& p = ports_[size_t(port)];
    p.lent = true;
    p.timer->stop();
    if (p.line) p.line->Close();
}

// A failed reopen sets triedAt even for a port the command line did not name, so from here on
// RetryPorts looks after it. The timer is armed in both cases; Tick returns at once while the port
// is closed.
bool ClassicReader::GiveBack(int port) {
    if (port < 1 || port > kPorts) return false;
    Port& p = ports_[size_t(port)];
    p.lent = false;
    if (!p.line) p.line = std::make_unique<SerialLine>(devices_.DeviceOf(port), ClassicLine());
    const bool open = p.line->Open();
    if (open) {
        p.wasOpen = true;
        p.triedAt = kNever;
    } else {
        say(report,
            QStringLiteral("port %1: %2 cannot be opened again (%3); trying again every %4 s")
                .arg(port)
                .arg(p.line->Device(), p.line->ErrorString())
                .arg(retryMs_ / 1000),
            stderr);
        p.triedAt = SteadyMs();
    }
    arm(port, kFirstTick);
    return open;
}

void ClassicReader::RetryPorts() {
    const qint64 now = SteadyMs();
    for (int port = 1; port <= kPorts; ++port) {
        Port& p = ports_[size_t(port)];
        // The wait counts from the last try. With retryMs_ at 5000, a port tried at 12000 is
        // passed over at 16900 and tried at the first poll from 17000 on.
        if (p.lent || p.triedAt == kNever || PortOpen(port) || now - p.triedAt < retryMs_) continue;
        // Set before the opening, so that a try that fails waits the full interval again.
        p.triedAt = now;
        if (!p.line) p.line = std::make_unique<SerialLine>(devices_.DeviceOf(port), ClassicLine());
        if (!p.line->Open()) continue;
        p.triedAt = kNever;
        p.buffer.clear();  // what the last device left is no part of the next record
        // Back after a failure is news for the operator; a port that opens
        // late joins the start-up lines.
        if (p.wasOpen) say(report, QStringLiteral("port %1: %2 open again").arg(port).arg(p.line->Device()), stderr);
        else say(inform, QStringLiteral("port %1: %2 open").arg(port).arg(p.line->Device()), stdout);
        p.wasOpen = true;
        arm(port, kFirstTick);
    }
}

// The range is clamped, so 0 to 99 reaches ports 1 to 8. A timer already running keeps its
// interval and its place in it.
void ClassicReader::EnableTimers(int first, int last) {
    for (int port = std::max(first, 1); port <= std::min(last, kPorts); ++port)
        if (!ports_[size_t(port)].timer->isActive()) arm(port, kTick);
}

// Tick calls this with a count of 0 as well. That is how texts held back by the time limit still
// get told when nothing more is dropped: 3 texts counted 5 seconds after the last line are
// reported by a tick once the 60 seconds are over.
void ClassicReader::noteDropped(int port, QByteArrayView first, int count) {
    Port& p = ports_[size_t(port)];
    if (count > 0) {
        // One byte more than a line shows, so that the line says it was cut.
        if (p.droppedCount == 0) p.firstDropped = first.first(std::min(first.size(), kShown + 1)).toByteArray();
        p.droppedCount += count;
    }
    if (p.droppedCount == 0 || SecondsSince(p.droppedTold) < kDropLogSeconds) return;
    say(report,
        QStringLiteral("port %1: %2 text(s) that are no record dropped, the first: %3")
            .arg(port)
            .arg(p.droppedCount)
            .arg(EscapeForLog(p.firstDropped, kShown)),
        stderr);
    p.droppedTold = SteadyMs();
    p.droppedCount = 0;
    p.firstDropped.clear();
}

void ClassicReader::Tick(int port) {
    if (port < 1 || port > kPorts || !PortOpen(port)) return;
    Port& p = ports_[size_t(port)];
    // Stopped for the length of the work and armed again at the end, so the 200 ms count from the
    // end of one tick, however long the database took.
    p.timer->stop();

    QString readError;
    AppendBounded(p.buffer, p.line->ReadAll(&readError));
    // An error does not end the tick: bytes already in the buffer are still cut and evaluated
    // below. Setting triedAt hands the port to RetryPorts, named or not.
    if (!readError.isEmpty()) {
        say(report,
            QStringLiteral("port %1: the line failed and is closed: %2; trying again every %3 s")
                .arg(port)
                .arg(readError)
                .arg(retryMs_ / 1000),
            stderr);
        p.triedAt = SteadyMs();
    }

    const CutResult cut = CutClassicRecord(p.buffer);
    // The view points into the buffer, so this has to run before the consumed bytes are removed.
    noteDropped(port, QByteArrayView(p.buffer).first(cut.firstDropped), cut.dropped);
    // One record at most is handled per tick. If three arrive together, the other two stay in the
    // buffer for the next two ticks.
    if (cut.kind == CutResult::Kind::Record) {
        const ClassicRecord& r = cut.record;
        const DbOutcome<QString> reply =
            evaluation_.EvaluateClassicTest(r.card, r.ws, r.lf, r.rf, r.station, qint16(port));
        if (reply.Ok())
            p.line->Write(ToLatin1(reply.value) + '\r');
        else
            say(report,
                QStringLiteral("port %1: card %2 not recorded, no reply: %3")
                    .arg(port)
                    .arg(EscapeForLog(ToLatin1(r.card), kShown), reply.error.Text()),
                stderr);
    }
    // The bytes go whatever the outcome, so a record the database refused is reported once and not
    // evaluated again.
    p.buffer.remove(0, cut.consumed);
    arm(port, kTick);
    // Called last, so the callback sees the buffer already shortened and the timer running.
    if (ticked) ticked(port);
}

}  // namespace kelvane::classic
