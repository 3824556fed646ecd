/*
 * Builds the reader's parts in dependency order and keeps the panel captions in step with the
 * station file. Start opens the database, sets up evaluation, serial ports and TCP links, and then
 * joins them through the framing, the run loop and the station monitor. From then on the run
 * loop's passes drive the framing, which hands each record to the evaluator through a callback.
 * Start can end early, so members created late in it may still be null afterwards.
 */
#include "reader/readerapp.h"

#include "common/inifile.h"
#include "common/process.h"
#include "common/text.h"

#include <QDir>
#include <QFile>

namespace kelvane {

// logs_ is built from the member programDirectory_, because the parameter has already been moved
// from. The member must therefore stay declared before logs_.
ReaderApp::ReaderApp(Settings settings, EditionProfile profile, QString programDirectory, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      profile_(std::move(profile)),
      programDirectory_(std::move(programDirectory)),
      logs_(programDirectory_) {
    console_.entryAuthorisedOnly = settings_.entryAuthorisedOnly;
}

// serial_ is null when Start ended at the database step or never ran.
ReaderApp::~ReaderApp() {
    if (serial_) serial_->CloseAll();
}

QString ReaderApp::WindowCaption() const {
    const Version v = ProgramVersion();
    return profile_.caption + QStringLiteral(" Port: ") + QString::number(settings_.port) + QStringLiteral(" Ver. ") +
           QString::number(v.major) + QLatin1Char('.') + ZeroPad(v.minor, 2) + QLatin1Char('.') + ZeroPad(v.revision, 2);
}

// Has a real time to show only after Start has set startTime.
QString ReaderApp::ProgramInfo() const {
    return QStringLiteral("Program Started on ") + FormatDateTime(state_.startTime, u"dd-mmm-yyyy HH:MM:SS");
}

QString ReaderApp::StationFile() const { return StationFilePath(programDirectory_); }

// Panel 1 keeps a fixed title and its record is not reloaded. For the others the file wins: each
// record in memory is replaced by the saved one. A blank station name leaves the caption as it
// was, so callers set the plain "COMM" caption themselves.
void ReaderApp::RetitlePanels() {
    console_.panels[0].caption = QStringLiteral("Common ~ General Undefined Station");
    for (int p = 2; p <= kPanels; ++p) {
        StationRecord& record = state_.stations[size_t(p)];
        record = LoadStationRecord(StationFile(), p);
        if (!TrimSpaces(record.stnName).isEmpty())
            console_.panels[size_t(p - 1)].caption = record.stnName + QStringLiteral("~   ") + record.stnDesc;
    }
    if (console_.panelChanged)
        for (int slot = 0; slot < kPanels; ++slot) console_.panelChanged(slot);
}

void ReaderApp::SetStation(int p, const QString& name, const QString& desc) {
    if (p < 1 || p > kPanels) return;
    StationRecord& record = state_.stations[size_t(p)];
    record.SetName(name);
    record.SetDesc(desc);
    // Must be saved before RetitlePanels, which reloads the records from the file and would
    // otherwise bring the old name back.
    SaveStationRecord(StationFile(), p, record);
    RetitlePanels();
    // A cleared panel shows its plain caption at once, not after a restart.
    if (TrimSpaces(record.stnName).isEmpty()) {
        // RetitlePanels skips blank names, so without this the old station title would stay on the
        // panel.
        console_.panels[size_t(p - 1)].caption = QStringLiteral("COMM %1 ").arg(p) + descriptions_[size_t(p)];
        if (console_.panelChanged) console_.panelChanged(p - 1);
    }
}

// Only queues the record for the run loop's next pass. A second call before that pass replaces the
// first record, and before Start has built the framing the call does nothing.
void ReaderApp::Simulate() {
    if (framing_) framing_->QueueSimulation(profile_.simulationRecord.toLatin1());
}

ReaderApp::StartResult ReaderApp::Start() {
    state_.startTime = Now();

    // Panel descriptions from the INI file beside the program.
    const QString ini = QDir(programDirectory_).filePath(ProgramName() + QStringLiteral(".INI"));
    // Slot 0 stays unused so that the index is the panel number: desc3 goes to slot 3 and is shown
    // on panels[2].
    for (int p = 1; p <= kPanels; ++p)
        descriptions_[size_t(p)] = ReadIniString(QStringLiteral("Description"), QStringLiteral("desc%1").arg(p), {}, ini);

    db_ = std::make_unique<SharedDatabase>(settings_.dsn, settings_.userId, settings_.password, programDirectory_);
    if (DbError e = db_->ConnectDatabase()) {
        // This text goes to both the log and the caller's message, so the connection string is
        // redacted first.
        const QString dsn = RedactConnectionString(settings_.dsn.isEmpty() ? QStringLiteral("dsn=esdmysql;") : settings_.dsn);
        logs_.Append(LogName::ErrCode, QStringLiteral("Database not opened (%1): %2").arg(dsn, e.Text()));
        return {false, 1,
                QStringLiteral("cannot open the database %1: %2 - please make sure the database path is correct")
                    .arg(dsn, e.Text())};
    }
    lookup_ = std::make_unique<EmployeeLookup>(*db_, logs_, Supplier{settings_.supplierName, settings_.supplierEmail});
    recorder_ = std::make_unique<ResultRecorder>(*db_, console_);
    AdminSource adminSource;
    // An empty setting leaves AdminSource's own default in place.
    if (!settings_.adminDsn.isEmpty()) adminSource.dsn = settings_.adminDsn;
    if (!settings_.adminUser.isEmpty()) adminSource.user = settings_.adminUser;
    if (!settings_.adminPassword.isEmpty()) adminSource.password = settings_.adminPassword;
    adminSource.baseDirectory = programDirectory_;
    // Keeps just the latest text: a new error replaces the one before.
    auto errorBox = [this](const QString& text) { console_.errorText = text; };
    admin_ = std::make_unique<AdminChecks>(adminSource, errorBox);
    attendance_ = std::make_unique<AttendancePoster>(adminSource, errorBox);
    // Without a training database training_ stays null, and the evaluator is handed that null
    // pointer.
    if (!settings_.trainingDb.isEmpty())
        training_ = std::make_unique<OdbcTrainingSource>(settings_.trainingDb, settings_.trainingUserId,
                                                         settings_.trainingPassword);
    // The header declares evaluator_ after the parts passed here, so it is destroyed before them.
    // Keep that order when adding a part.
    evaluator_ = std::make_unique<Evaluator>(
        Evaluator::Parts{*db_, *lookup_, *recorder_, *admin_, *attendance_, training_.get(), console_, logs_},
        EvaluationSettings{settings_.companyName, settings_.workingHourCheck, settings_.outputStr});

    // Panels, serial ports, station table.
    console_.panels[0].caption = QStringLiteral("COMM 1 ") + descriptions_[1];
    // These are the fallback captions, such as "COMM 5 " plus its description. RetitlePanels
    // overwrites them below where a station has a name, so it has to run later.
    for (int p = 2; p <= kPanels; ++p)
        console_.panels[size_t(p - 1)].caption = QStringLiteral("COMM %1 ").arg(p) + descriptions_[size_t(p)];
    // Created even in builds without serial channels, because ReaderLinks and the run loop take a
    // reference to it; only the ports stay unopened.
    serial_ = std::make_unique<SerialLinks>(state_, [this](int port) { return SerialDevice(settings_, port); });
    if (profile_.serialChannels) {
        serial_->OpenAll();
        // A port the site named that cannot be opened is worth a line; the
        // default devices of absent ports are not.
        for (int n = 2; n <= 15; ++n) {
            // n is a serial element, while the settings are keyed by port number.
            const int port = SerialLinks::PortNumber(n);
            if (settings_.serialDevices.contains(port) && !serial_->IsOpen(n))
                logs_.Append(LogName::ErrCode, QStringLiteral("Serial port %1 (%2) not opened: %3")
                                                   .arg(port)
                                                   .arg(SerialDevice(settings_, port), serial_->OpenError(n)));
        }
    }
    // A missing station file is created empty, as opening it always did.
    if (QFile stations(StationFile()); !stations.exists()) stations.open(QIODevice::WriteOnly);
    RetitlePanels();

    // Missing default limits are logged but do not stop the start.
    if (DbError e = lookup_->LoadDefaultLimits())
        logs_.Append(LogName::ErrCode, QStringLiteral("Default limits not loaded: ") + e.Text());
    recorder_->OpenResultTable();

    tcp_ = std::make_unique<TcpLinks>(state_, console_, quint16(settings_.port));
    // Set before Listen, so that no refusal goes unlogged.
    tcp_->onRefused = [this](const QString& peer) {
        logs_.Append(LogName::ErrCode, QStringLiteral("Connection from %1 refused: all 100 station links are in use").arg(peer));
    };
    // The empty message makes the program end silently with code 3. The serial ports may be open
    // by now; the destructor closes them.
    if (tcp_->Listen() == TcpLinks::ListenResult::AddressInUse) return {false, 3, {}};

    links_ = std::make_unique<ReaderLinks>(state_, *tcp_, *serial_);
    framing_ = std::make_unique<Framing>(state_, console_, *links_, logs_,
                                         [this](TestRecord& t) { return evaluator_->EvaluateTest(t); },
                                         settings_.rawRecordLogging);
    tcp_->RefreshLinkStatus();
    loop_ = std::make_unique<RunLoop>(*framing_, *serial_, logs_);
    // This only starts a timer. The first pass needs the event loop, so it runs after Start has
    // returned and the monitor exists.
    loop_->Start();
    monitor_ = std::make_unique<StationMonitor>(
        state_, console_, *links_, [this](int j) { return tcp_->StateOf(j); }, StationFile(),
        StationMonitor::StatusPagePath(programDirectory_));
    // The first tick comes one interval later, so panel colours and the status page are not
    // renewed at once.
    monitor_->Start();
    return {true, 0, {}};
}

}  // namespace kelvane
