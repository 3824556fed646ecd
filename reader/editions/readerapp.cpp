/*
 * Builds the running reader from the settings and a build's profile, starts it in a fixed order
 * and keeps the console model current. Start opens the database, then makes the journal, the
 * evaluation parts, the serial and TCP links, the framing, the run loop and the monitor, since
 * later objects take references or pointers to earlier ones. Received TCP bytes go into the shared
 * state and wake the run loop; framing passes test records to the main evaluation or to lanes with
 * parts of their own. A timer then probes the database and replays journal rows in slices.
 */
#include "reader/editions/readerapp.h"

#include "common/inifile.h"
#include "common/process.h"
#include "common/text.h"
#include "platform/dialect.h"

#include <QDir>
#include <QFile>

namespace kelvane {

// The later members read profile_ and programDirectory_, not the parameters, which have been moved
// from by then; so those two must stay declared ahead of state_, console_ and logs_. Panels count
// from 1, so descriptions_ has one entry more than there are panels and entry 0 stays unused.
ReaderApp::ReaderApp(Settings settings, EditionProfile profile, QString programDirectory, ProgramTimings timings,
                     QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      timings_(timings),
      profile_(std::move(profile)),
      programDirectory_(std::move(programDirectory)),
      state_(profile_.channels),
      console_(profile_.channels.panels),
      logs_(programDirectory_, profile_.logs),
      descriptions_(size_t(profile_.channels.panels + 1)) {
    console_.entryAuthorisedOnly = settings_.entryAuthorisedOnly;
    // The channel plan is the one source of the panel counts. Copying them here keeps the window's
    // layout in step with the model, which is sized from the same plan.
    profile_.console.panels = profile_.channels.panels;
    profile_.console.panelsPerPage = profile_.channels.panelsPerPage;
}

// Start may have ended early, so serial_ can still be null here.
ReaderApp::~ReaderApp() {
    if (serial_) serial_->CloseAll();
    lanes_.reset();  // before the journal its lanes may still write to
}

// Makes one complete set of objects for judging tests. Start passes the database it has already
// opened; a lane passes none and gets a database object of its own. Outage state, default limits,
// slot codes, exit stations and the journal are common to all sets. The console is held by
// reference and must outlive the set.
std::unique_ptr<ReaderApp::Parts> ReaderApp::makeParts(ConsoleModel& console,
                                                       std::unique_ptr<SharedDatabase> db) {
    auto parts = std::make_unique<Parts>();
    if (!db)
        db = std::make_unique<SharedDatabase>(settings_.dsn, settings_.userId, settings_.password, programDirectory_,
                                              timings_.probeMs);
    parts->db = std::move(db);
    parts->db->ShareOutage(outage_);
    parts->lookup = std::make_unique<EmployeeLookup>(*parts->db, logs_,
                                                     Supplier{settings_.supplierName, settings_.supplierEmail},
                                                     profile_.lookup, profile_.channels.panels + 1);
    parts->lookup->ShareDefaults(keptDefaults_);
    // The first set creates the slot codes, sized to its lookup, and later sets reuse them. Start
    // makes the main set before any lane exists, so the creation belongs to that set.
    if (!slotCodes_) slotCodes_ = std::make_shared<SlotCodes>(parts->lookup->Slots());
    // The recorder takes the journal as a plain pointer, so journal_ must exist before this runs
    // and must outlive the recorder.
    parts->recorder =
        std::make_unique<ResultRecorder>(*parts->db, console, ResultRecorder::RandomSource{}, journal_.get());
    AdminSource adminSource;
    // An empty setting leaves the default that AdminSource itself carries.
    if (!settings_.adminDsn.isEmpty()) adminSource.dsn = settings_.adminDsn;
    if (!settings_.adminUser.isEmpty()) adminSource.user = settings_.adminUser;
    if (!settings_.adminPassword.isEmpty()) adminSource.password = settings_.adminPassword;
    adminSource.baseDirectory = programDirectory_;
    auto errorBox = [&console](const QString& text) { console.errorText = text; };
    parts->admin = std::make_unique<AdminChecks>(adminSource, errorBox);
    parts->attendance = std::make_unique<AttendancePoster>(adminSource, errorBox);
    // Without a training database the evaluation receives a null training source below.
    if (!settings_.trainingDb.isEmpty()) {
        const auto [user, password] = TrainingLoginFor(profile_.trainingLogin, settings_);
        parts->training = std::make_unique<OdbcTrainingSource>(settings_.trainingDb, user, password);
    }
    // Made last, because it is given the parts built above.
    parts->evaluation = profile_.makeEvaluation(
        EvaluationParts{*parts->db, *parts->lookup, *parts->recorder, *parts->admin, *parts->attendance,
                        parts->training.get(), console, logs_, {}, exitStations_, slotCodes_},
        settings_);
    return parts;
}

// Minor and revision are padded to two digits: caption "Kelvane", port 8001 and version 1.2.3 give
// "Kelvane Port: 8001 Ver. 1.02.03".
QString ReaderApp::WindowCaption() const {
    const Version v = ProgramVersion();
    return profile_.caption + QStringLiteral(" Port: ") + QString::number(settings_.port) + QStringLiteral(" Ver. ") +
           QString::number(v.major) + QLatin1Char('.') + ZeroPad(v.minor, 2) + QLatin1Char('.') + ZeroPad(v.revision, 2);
}

// The time is set at the beginning of Start, so the text is meaningful only after that.
QString ReaderApp::ProgramInfo() const {
    return QStringLiteral("Program Started on ") + FormatDateTime(state_.startTime, u"dd-mmm-yyyy HH:MM:SS");
}

QString ReaderApp::StationFile() const { return StationFilePath(programDirectory_); }

// Station records are indexed by the panel number itself, console panels by the number less one. A
// number out of range gives an empty record.
StationRecord ReaderApp::Station(int p) const {
    return state_.ValidPanel(p) ? state_.stations[size_t(p)] : StationRecord{};
}

// Every station record is loaded, so that the periodic save writes back
// what is stored; only the entries the panel finder searches retitle panels.
void ReaderApp::RetitlePanels() {
    const ChannelPlan& plan = profile_.channels;
    console_.panels[0].caption = QStringLiteral("Common ~ General Undefined Station");
    // Panel 1 is the common panel and has no station record to load, so the loop begins at 2. In
    // the 8001 build it loads records 2 to 25, but only 2 to 10 can change a caption. A name of
    // spaces alone leaves the caption as it was.
    for (int p = 2; p <= plan.panels; ++p) {
        StationRecord& record = state_.stations[size_t(p)];
        record = LoadStationRecord(StationFile(), p);
        if (p >= plan.firstStationEntry && p <= plan.lastStationEntry && !TrimSpaces(record.stnName).isEmpty())
            console_.panels[size_t(p - 1)].caption = record.stnName + QStringLiteral("~   ") + record.stnDesc;
    }
    if (console_.panelChanged)
        for (int slot = 0; slot < plan.panels; ++slot) console_.panelChanged(slot);
}

// The record must be saved before RetitlePanels, which reloads every record from the file and
// would otherwise undo the change. Panel 1 and numbers out of range are ignored.
void ReaderApp::SetStation(int p, const QString& name, const QString& desc) {
    if (p < 2 || !state_.ValidPanel(p)) return;
    StationRecord& record = state_.stations[size_t(p)];
    record.SetName(name);
    record.SetDesc(desc);
    SaveStationRecord(StationFile(), p, record);
    RetitlePanels();
    // A cleared panel shows its plain caption at once, not after a restart.
    if (TrimSpaces(record.stnName).isEmpty()) {
        // RetitlePanels passes over blank names, so the old station's caption would stay without
        // this.
        console_.panels[size_t(p - 1)].caption = QStringLiteral("COMM %1 ").arg(p) + descriptions_[size_t(p)];
        if (console_.panelChanged) console_.panelChanged(p - 1);
    }
}

// The record is only queued here; the woken run loop takes it from there. Before Start has built
// these objects the call does nothing.
void ReaderApp::Simulate() {
    if (framing_) framing_->QueueSimulation(profile_.simulationRecord);
    if (loop_) loop_->Wake();
}

// The new lines replace the old ones from the top. If 5 lines arrive while the console holds 8,
// the last 3 old ones stay; the summary is replaced in any case.
void ReaderApp::showLinkStatus(const SocketArray::Status& status) {
    QStringList lines = status.lines;
    // Lines of elements that no longer exist keep their text, as a list box would.
    for (qsizetype k = lines.size(); k < console_.linkLines.size(); ++k) lines << console_.linkLines[k];
    console_.linkLines = lines;
    console_.linkSummary = status.summary;
    if (console_.linksChanged) console_.linksChanged();
}

// A count of 1 reports a single refusal; a higher one sums up those held back since the last line
// for this peer.
void ReaderApp::logRefused(const QString& peer, int count) {
    const QString links = QStringLiteral("all %1 station links are in use").arg(profile_.channels.tcpElements);
    logs_.Append(LogName::ErrCode,
                 count == 1 ? QStringLiteral("Connection from %1 refused: %2").arg(peer, links)
                            : QStringLiteral("%1 connections from %2 refused since the last line: %3")
                                  .arg(count)
                                  .arg(peer, links));
}

// Called by the replay timer and by its own follow-up timer. The flag allows one follow-up at a
// time; without it, each replay tick during a long backlog would start another chain of slices.
void ReaderApp::replaySlice() {
    const bool more = main_->recorder->ReplayJournal([this](const QString& text) {
        console_.errorText = text;
        logs_.Append(LogName::ErrCode, text);
    });
    // A backlog goes in slices, with the stations served in between: the
    // next slice is a timer that comes due after what arrived meanwhile.
    if (more && !replaySliceDue_) {
        replaySliceDue_ = true;
        QTimer::singleShot(2, this, [this] {
            // Cleared before the call, so that the next slice can schedule its successor.
            replaySliceDue_ = false;
            replaySlice();
        });
    }
}

// Two failures end the start, each with an exit status and a message: a database that does not
// open and a port in use. Default limits, the result table and a named serial port that fail are
// logged, and the start goes on.
ReaderApp::StartResult ReaderApp::Start() {
    const ChannelPlan& plan = profile_.channels;
    state_.startTime = Now();

    // Panel descriptions from the INI file beside the program.
    const IniFile ini = IniFile::Load(QDir(programDirectory_).filePath(ProgramName() + QStringLiteral(".INI")),
                                       {QStringLiteral("Description")});
    for (int p = 1; p <= plan.panels; ++p)
        descriptions_[size_t(p)] = ini.Value(QStringLiteral("Description"), QStringLiteral("desc%1").arg(p), {});

    // The timeout belongs to the class and not to one connection, so it is set before the first
    // connect.
    DbConnection::SetTimeoutMs(timings_.databaseMs);
    auto db = std::make_unique<SharedDatabase>(settings_.dsn, settings_.userId, settings_.password, programDirectory_,
                                               timings_.probeMs);
    if (DbError e = db->ConnectDatabase()) {
        // The text goes to the log and into the returned message, and a connection string can hold
        // a password, hence the redacted form.
        const QString dsn = RedactConnectionString(settings_.dsn.isEmpty() ? kDefaultDataSource : settings_.dsn);
        logs_.Append(LogName::ErrCode, QStringLiteral("Database not opened (%1): %2").arg(dsn, e.Text()));
        // Only a file has a path to correct; a server may just be down.
        const QString hint = DialectIsSqlite(settings_.dsn)
                                 ? QStringLiteral(" - please make sure the database path is correct")
                                 : QString();
        return {false, 1, QStringLiteral("cannot open the database %1: %2%3").arg(dsn, e.Text(), hint)};
    }
    // Must come before makeParts, whose recorder would otherwise be given a null journal.
    journal_ = std::make_unique<RowJournal>(
        QDir(programDirectory_).filePath(ProgramName() + QStringLiteral("-journal.db")), [this](const QString& text) {
            console_.errorText = text;
            logs_.Append(LogName::ErrCode, text);
        },
        timings_.probeMs);
    // The database just opened is handed over, so the main set does not begin with a second
    // connection; db is empty afterwards.
    main_ = makeParts(console_, std::move(db));

    // Panels, serial ports, station table.
    console_.panels[0].caption = QStringLiteral("COMM 1 ") + descriptions_[1];
    // Plain captions go in first. RetitlePanels below then overwrites those of named stations and
    // leaves the others alone.
    for (int p = 2; p <= plan.panels; ++p)
        console_.panels[size_t(p - 1)].caption = QStringLiteral("COMM %1 ").arg(p) + descriptions_[size_t(p)];
    // Made even when the plan has no serial ports, with zero elements, because the links and the
    // run loop below take a reference to it.
    serial_ = std::make_unique<SerialLinks>(plan.serialElements,
                                            [this](int port) { return SerialDevice(settings_, port); });
    serial_->SetRetryMs(timings_.serialRetryMs);
    if (plan.serial) {
        serial_->OpenAll();
        // A port the site named that cannot be opened is worth a line and
        // more tries (an adapter plugged in later); the default devices of
        // absent ports are not.
        for (int n = 2; n < plan.serialElements; ++n) {
            const int port = SerialLinks::PortNumber(n);
            if (settings_.serialDevices.contains(port) && !serial_->IsOpen(n) && !serial_->OpenError(n).isEmpty()) {
                // The division drops fractions of a second: 10000 ms reads as 10 s, 1500 ms as 1
                // s.
                logs_.Append(LogName::ErrCode,
                             QStringLiteral("Serial port %1 (%2) not opened: %3; trying again every %4 s")
                                 .arg(port)
                                 .arg(SerialDevice(settings_, port), serial_->OpenError(n))
                                 .arg(timings_.serialRetryMs / 1000));
                serial_->KeepTrying(n);
            }
        }
    }
    // A missing station file is created empty, as opening it always did.
    if (QFile stations(StationFile()); !stations.exists()) stations.open(QIODevice::WriteOnly);
    RetitlePanels();

    // Not fatal, as limits can be asked for later: the 8001 evaluation loads them at each test.
    if (DbError e = main_->lookup->LoadDefaultLimits())
        logs_.Append(LogName::ErrCode, QStringLiteral("Default limits not loaded: ") + e.Text());
    if (DbError e = main_->recorder->OpenResultTable())
        logs_.Append(LogName::ErrCode, QStringLiteral("Result table not opened: ") + e.Text());
    // A database far away: tests of different stations overlap, each lane
    // on a connection of its own.
    if (const int lanes = EvaluationLanes::LanesFor(settings_.dsn.isEmpty() ? kDefaultDataSource : settings_.dsn);
        lanes > 1)
        lanes_ = std::make_unique<EvaluationLanes>(lanes, console_,
                                                   [this](ConsoleModel& console) -> std::unique_ptr<LaneParts> {
                                                       // The console here is the one the lane hands over,
                                                       // and no database is passed, so makeParts gives the
                                                       // lane its own.
                                                       return makeParts(console);
                                                   });

    tcp_ = std::make_unique<SocketArray>(quint16(settings_.port), plan.tcpElements);
    // The callbacks are set before Listen, while loop_ and framing_ are still null, which is why
    // they check. The bytes are stored before the wake, so the loop finds them on its pass.
    tcp_->onReceived = [this](int element, const QByteArray& bytes) {
        state_.AppendReceived(element, bytes);
        if (state_.ValidElement(element)) state_.lastRecvTime[size_t(element)] = SteadyMs();
        if (loop_) loop_->Wake();
    };
    // Both the state and the framing keep data by element, so both have to hear of a reset.
    tcp_->onReset = [this](int element) {
        state_.ResetElement(element);
        if (framing_) framing_->ChannelReset(element);
    };
    tcp_->onStatusChanged = [this](const SocketArray::Status& status) { showLinkStatus(status); };
    // A count of 0 means the refusal is held back for now; the replay timer flushes what was held.
    tcp_->onRefused = [this](const QString& peer) {
        if (const int count = refusals_.Note(peer)) logRefused(peer, count);
    };
    tcp_->onTakeOver = [this](int element, const QString& silentPeer, const QString& newPeer) {
        logs_.Append(LogName::ErrCode,
                     QStringLiteral("Station link %1 of %2 silent for over %3 s: taken over by %4")
                         .arg(element)
                         .arg(silentPeer)
                         .arg(SocketArray::kTakeOverSeconds)
                         .arg(newPeer));
    };
    if (tcp_->Listen() == SocketArray::ListenResult::AddressInUse)
        return {false, kTakenStatus,
                QStringLiteral("port %1 is in use by another program; this one ends").arg(settings_.port)};

    links_ = std::make_unique<ReaderLinks>(state_, *tcp_, *serial_);
    // The evaluator given here uses the main parts directly. With lanes present, the call below
    // sends the tests to them instead.
    framing_ = std::make_unique<Framing>(state_, console_, *links_, logs_,
                                         [this](TestRecord& t) { return main_->evaluation->EvaluateTest(t); },
                                         profile_.framing, settings_.rawRecordLogging);
    if (lanes_) {
        framing_->EvaluateElsewhere([this](const TestRecord& t, std::function<void(const Verdict&)> done) {
            if (!lanes_) return;  // closing
            // A lane's recorder works with that lane's console, so the journal's counts are copied
            // into the main console here, before done acts on the verdict.
            lanes_->Submit(t, [this, done = std::move(done)](const Verdict& v) {
                console_.rowsWaiting = journal_->Waiting();
                console_.rowsRefused = journal_->Refused();
                done(v);
            });
        });
        // A lane's verdict comes back some time after the test was submitted, so the loop is woken
        // to carry on with it.
        framing_->onAnswered = [this] {
            if (loop_) loop_->Wake();
        };
    }
    showLinkStatus(tcp_->RefreshStatus());
    loop_ = std::make_unique<RunLoop>(state_, *framing_, *serial_, logs_, profile_.runLoopErrorPrefix);
    loop_->Start();
    serial_->onBytesArrived = [this] {
        if (loop_) loop_->Wake();
    };
    monitor_ = std::make_unique<StationMonitor>(
        state_, console_, *links_, [this](int j) { return tcp_->StateOf(j); }, StationFile(),
        StationMonitor::StatusPagePath(programDirectory_, qEnvironmentVariable("KELVANE_WEBREPORT")));
    // Set before the monitor starts, so that errors of its first pass are reported too.
    monitor_->onError = [this](const QString& text) {
        console_.errorText = text;
        logs_.Append(LogName::ErrCode, text);
    };
    monitor_->SetInterval(timings_.monitorMs);
    monitor_->Start();
    // Rows kept in the journal go to the database once it takes them again.
    connect(&replayTimer_, &QTimer::timeout, this, [this] {
        refusals_.Flush([this](const QString& peer, int count) { logRefused(peer, count); });
        // What the probe finds is the connection's state for the next test.
        static_cast<void>(main_->db->Probe());
        // After the probe, so that the replay starts from the connection state just found.
        replaySlice();
    });
    // The first tick comes one full interval after the start: with 5000 ms, rows already in the
    // journal wait five seconds.
    replayTimer_.start(timings_.probeMs);
    return {true, 0, {}};
}

}  // namespace kelvane
