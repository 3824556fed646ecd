#pragma once

#include "common/dailylog.h"
#include "reader/channels.h"
#include "reader/evaluation/evaluation.h"
#include "reader/framing.h"
#include "reader/monitor.h"
#include "reader/runloop.h"
#include "reader/settings.h"

#include <QObject>

#include <memory>

namespace kelvane {

// What differs between the reader's builds.
struct EditionProfile {
    QString caption = QStringLiteral("Kelvane");  // design caption of the window
    bool serialChannels = true;
    QString simulationRecord = QStringLiteral("Result:173644\r\n5.00 8.00 4.10 ESD01/1 # + chr(13) + chr(10) + chr(13) + chr(10)");
    int simulationChannel = 1;
};

// The reader without its window: start-up, links, run loop, evaluation.
class ReaderApp : public QObject {
    Q_OBJECT
public:
    ReaderApp(Settings settings, EditionProfile profile, QString programDirectory, QObject* parent = nullptr);
    ~ReaderApp() override;

    struct StartResult {
        bool running = false;
        int exitCode = 0;
        QString message;  // for standard error; empty means end silently
    };
    // Start-up steps after the settings and the single-instance check.
    StartResult Start();

    QString WindowCaption() const;
    QString ProgramInfo() const;  // "Program Started on ..."
    void Simulate();
    void RetitlePanels();

    ConsoleModel& Console() { return console_; }
    ReaderState& State() { return state_; }
    DailyLogs& Logs() { return logs_; }
    // The operator named (or cleared) the station of panel p.
    void SetStation(int p, const QString& name, const QString& desc);
    QString StationFile() const;

private:
    Settings settings_;
    EditionProfile profile_;
    QString programDirectory_;
    ReaderState state_;
    ConsoleModel console_;
    DailyLogs logs_;
    std::array<QString, kPanels + 1> descriptions_;

    std::unique_ptr<SharedDatabase> db_;
    std::unique_ptr<EmployeeLookup> lookup_;
    std::unique_ptr<ResultRecorder> recorder_;
    std::unique_ptr<AdminChecks> admin_;
    std::unique_ptr<AttendancePoster> attendance_;
    std::unique_ptr<TrainingSource> training_;
    std::unique_ptr<Evaluator> evaluator_;
    std::unique_ptr<TcpLinks> tcp_;
    std::unique_ptr<SerialLinks> serial_;
    std::unique_ptr<ReaderLinks> links_;
    std::unique_ptr<Framing> framing_;
    std::unique_ptr<RunLoop> loop_;
    std::unique_ptr<StationMonitor> monitor_;
};

}  // namespace kelvane
