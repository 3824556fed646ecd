#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLockFile;
class QObject;

namespace kelvane {

// Where the program keeps its files (INI, logs, station file). The
// executable's directory unless KELVANE_HOME names another one, so that an
// installed program can keep its data elsewhere.
QString ProgramDirectory();

// Executable name without directory and extension.
QString ProgramName();

struct Version {
    int major = 0;
    int minor = 0;
    int revision = 0;
};
Version ProgramVersion();

// What a program prints for "--help" and "--version".
struct HelpAndVersion {
    QString help = {};
    QString version = {};    // the whole line; empty: "PROGRAM-NAME X.Y.Z\n"
    bool shortHelp = false;  // "-h" asks for the help too
};

// Every program answers "--help" and "--version" on standard output before
// it does anything else (no display, no settings): the first of them on the
// command line. Returns true when it answered: the program ends with status 0.
bool AnswerHelpOrVersion(const QStringList& arguments, const HelpAndVersion& answers);
// The same before the application object exists.
bool AnswerHelpOrVersion(int argc, const char* const* argv, const HelpAndVersion& answers);

// The Qt platform a program that serves stations takes when the session
// names none: "offscreen" when neither QT_QPA_PLATFORM nor a display (X11 or
// Wayland) is given, as under a service manager; empty (Qt's own choice)
// otherwise. The arguments are those variables' values.
QString PlatformWithoutDisplay(const QString& qpaPlatform, const QString& x11Display, const QString& waylandDisplay);
// Sets QT_QPA_PLATFORM from the above; call it before the application object.
// On the offscreen platform the platform's notes about window features it
// lacks ("This plugin does not support ...") are dropped: on a server they
// mean nothing and would only fill the journal.
void RunOffscreenWithoutDisplay();
// True when the program runs on the offscreen platform: nobody sees its
// windows, tray or boxes.
bool RunsOffscreen();

// Exit statuses a service manager should not answer with a restart, since
// waiting mends neither: a wrong command line, settings file or environment;
// a program directory or port that another program holds.
inline constexpr int kSettingsErrorStatus = 2;
inline constexpr int kTakenStatus = 3;

// SIGTERM and SIGINT run action from the event loop, never from the signal
// handler itself, for as long as owner lives.
void OnTerminationSignals(QObject* owner, std::function<void()> action);
// The usual action: the program ends the way its own exit does (the event
// loop returns and everything is closed in order).
void QuitOnTerminationSignals(QObject* owner);

// A write past the file-size limit fails with an error the program handles
// instead of ending it (SIGXFSZ ignored). Every program calls it first.
void IgnoreFileSizeSignal();

// Milliseconds since an arbitrary start, wrapping at 2^32 like the station
// PCs' tick counter.
quint32 TickCount();

// Holds the one-instance lock of a program for as long as it lives. The
// lock is per program name and program directory.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& programName = ProgramName(),
                                 const QString& programDirectory = ProgramDirectory());
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // False when another live process of the same program holds the lock.
    bool TryAcquire();
    QString LockPath() const;

    // A second start on the same program directory ends at once, without a
    // window, but says why on stderr (a service manager shows that line) and
    // with this status.
    static constexpr int kSecondInstanceStatus = kTakenStatus;
    void ReportSecondInstance() const;

private:
    std::unique_ptr<QLockFile> lock_;
    QString path_;
    QString programName_;
    QString directory_;
};

}  // namespace kelvane
