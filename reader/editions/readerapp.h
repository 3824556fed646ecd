#pragma once

#include "common/dailylog.h"
#include "common/process.h"
#include "common/timings.h"
#include "platform/socketarray.h"
#include "reader/channels.h"
#include "reader/console/consolehost.h"
#include "reader/editions/profile.h"
#include "reader/evaluation/evaluation.h"
#include "reader/evaluation/lanes.h"
#include "reader/framing.h"
#include "reader/monitor.h"
#include "reader/runloop.h"
#include "reader/seriallinks.h"
#include "reader/settings.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace kelvane {

// A reader build put together from its profile: start-up, links, run loop,
// evaluation, monitor. The console window shows it through ConsoleHost.
class ReaderApp : public QObject, public ConsoleHost {
    Q_OBJECT
public:
    ReaderApp(Settings settings, EditionProfile profile, QString programDirectory, ProgramTimings timings = {},
              QObject* parent = nullptr);
    ~ReaderApp() override;

    struct [[nodiscard]] StartResult {
        bool running = false;
        int exitCode = 0;
        QString message;  // for standard error; empty means end silently
    };
    // Start-up steps after the settings and the single-instance check.
    StartResult Start();
    // What start-up ends with when another process listens on the port.
    static constexpr int kPortTakenStatus = kTakenStatus;

    // ConsoleHost
    const ConsoleLayout& Layout() const override { return profile_.console; }
    ConsoleModel& Model() override { return console_; }
    QString WindowCaption() const override;
    QString ProgramInfo() const override;  // "Program Started on ..."
    DateTime StartTime() const override { return state_.startTime; }
    void Simulate() override;
    StationRecord Station(int p) const override;
    void SetStation(int p, const QString& name, const QString& desc) override;
    void Note(const QString& text) override { logs_.Append(LogName::ErrCode, text); }

    void RetitlePanels();
    ReaderState& State() { return state_; }
    DailyLogs& Logs() { return logs_; }
    const Settings& CurrentSettings() const { return settings_; }
    QString StationFile() const;
    SocketArray* Tcp() { return tcp_.get(); }

private:
    void showLinkStatus(const SocketArray::Status& status);
    void logRefused(const QString& peer, int count);
    void replaySlice();
    // What evaluates tests: the reader's own, and one per lane (made on the
    // lane's thread, around its console).
    struct Parts : LaneParts {
        Evaluation& Evaluator() override { return *evaluation; }
        SharedDatabase& Database() override { return *db; }
        std::unique_ptr<SharedDatabase> db;
        std::unique_ptr<EmployeeLookup> lookup;
        std::unique_ptr<ResultRecorder> recorder;
        std::unique_ptr<AdminChecks> admin;
        std::unique_ptr<AttendancePoster> attendance;
        std::unique_ptr<TrainingSource> training;
        std::unique_ptr<Evaluation> evaluation;
    };
    // A new connection unless db is given.
    std::unique_ptr<Parts> makeParts(ConsoleModel& console, std::unique_ptr<SharedDatabase> db = {});

    Settings settings_;
    ProgramTimings timings_;
    EditionProfile profile_;
    QString programDirectory_;
    ReaderState state_;
    ConsoleModel console_;
    DailyLogs logs_;
    std::vector<QString> descriptions_;  // by panel number

    std::unique_ptr<RowJournal> journal_;
    // Kept for the reader as a whole, whichever connection asks.
    std::shared_ptr<DatabaseOutage> outage_ = std::make_shared<DatabaseOutage>();
    std::shared_ptr<KeptDefaults> keptDefaults_ = std::make_shared<KeptDefaults>();
    std::shared_ptr<ExitStations> exitStations_ = std::make_shared<ExitStations>();
    std::shared_ptr<SlotCodes> slotCodes_;
    std::unique_ptr<Parts> main_;             // the reader's own connection and evaluation
    std::unique_ptr<EvaluationLanes> lanes_;  // none: tests evaluated here, one at a time
    std::unique_ptr<SocketArray> tcp_;
    std::unique_ptr<SerialLinks> serial_;
    std::unique_ptr<ReaderLinks> links_;
    std::unique_ptr<Framing> framing_;
    std::unique_ptr<RunLoop> loop_;
    std::unique_ptr<StationMonitor> monitor_;
    QTimer replayTimer_;
    bool replaySliceDue_ = false;
    LogThrottle refusals_;  // by peer address
};

}  // namespace kelvane
