#pragma once

#include "support/qtprint.h"
#include "support/testtimings.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include "platform/database.h"

// A real reader build (kelvane-sql unless named) in a program directory of
// its own, offscreen, with kTestTimings.
class ReaderProcess {
public:
    explicit ReaderProcess(QString program = QStringLiteral(KELVANE_SQL));
    ~ReaderProcess();

    QString Dir() const { return dir_.path(); }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // The listening port: a candidate until Start() has seen the reader
    // bind it, then the one the reader listens on.
    quint16 Port() const { return port_; }
    // Names another port wherever the port was given: the settings file and
    // KELVANE_PORT (when it held the port).
    void SetPort(quint16 port);

    // A fresh SQLite demo database "esd.db" in the program directory.
    void CreateDemoDatabase();
    // Writes the settings file: "-dsn DSN", "-port PORT" and extra lines.
    void WriteSettings(const QString& dsn, const QStringList& extraLines = {});
    void SetEnvironment(const QString& name, const QString& value) { env_.insert(name, value); }
    // No file of the reader's may grow past this size (a file-size limit).
    void LimitFileSize(qint64 bytes) { fileSizeLimit_ = bytes; }

    // Starts the reader and waits until it listens on Port() itself. When
    // another process holds that port, the reader ends at once with status
    // 3: it is started again on another port.
    bool Start(const QStringList& arguments = {});
    // Starts a process and waits for it to end (for the start-up refusals).
    static int RunToEnd(const QString& dir, const QProcessEnvironment& env, const QStringList& arguments,
                        QByteArray* out, QByteArray* err, const QString& program = QStringLiteral(KELVANE_SQL));
    QProcessEnvironment Environment() const;
    void Stop();
    bool Running() const { return process_.state() == QProcess::Running; }

    // Logs by name prefix for today, e.g. "ScanCard".
    QByteArray Log(const QString& prefix) const;
    QByteArray Stderr();

    // An SQL count on the SQLite demo database.
    int Count(const QString& sql) const;

    const QString& Program() const { return program_; }
    // Points the reader at the test MariaDB server's data sources.
    void UseTestMariaDb();

private:
    void writeSettingsFile();
    bool startOnce(const QStringList& arguments, bool* portTaken);

    QString program_;
    QTemporaryDir dir_;
    QProcess process_;
    QProcessEnvironment env_;
    quint16 port_ = 0;
    qint64 fileSizeLimit_ = -1;
    std::optional<QStringList> settings_;  // the settings file's lines but "-port"
};

// A station on a TCP connection, with byte-exact reads.
class TcpStation {
public:
    explicit TcpStation(quint16 port);
    bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void Send(const QByteArray& bytes);
    // Reads until done(received) or ten seconds.
    QByteArray ReadUntil(const std::function<bool(const QByteArray&)>& done, int timeoutMs = 10000);
    QByteArray Verdict(int timeoutMs = 10000) {
        return ReadUntil(
            [](const QByteArray& in) {
                return in.endsWith("\r\r") || in.endsWith("*\r") || in.endsWith("Test Again\r");
            },
            timeoutMs);
    }
    void Close() { socket_.disconnectFromHost(); }

private:
    QTcpSocket socket_;
};

// A MariaDB server of the test's own, in a directory of the test's, that
// the test may stop, freeze and kill: the reader's data sources esdmysql and
// ESDs reach it (see scripts/mariadb-test).
class PrivateMariaDb {
public:
    explicit PrivateMariaDb(const QString& directory);
    ~PrivateMariaDb();
    bool Start();  // the server, with the schema and the demo rows
    bool Stop();
    bool Freeze();  // SIGSTOP: the server takes connections and answers nothing
    bool Thaw();
    bool Kill();    // SIGKILL
    // ODBCSYSINI and ODBCINI for a process that should reach it.
    void Configure(ReaderProcess& reader) const;
    // A connection of the test's own (login kelvane, all privileges on the
    // reader's databases).
    kelvane::DbConnection& Admin();
    // Runs statements as the server's root, through its socket.
    bool AsRoot(const QString& sql);
    qint64 Pid() const;
    // A connection to the server holds bytes it has not read (frozen, it
    // still takes them in).
    bool HasUnreadRequest() const;

private:
    QString dir_;
    QProcessEnvironment env_;
    std::unique_ptr<kelvane::DbConnection> admin_;
    bool initialised_ = false;
};

// "!", the verdict beginning with lead, the reader's time stamp and CR CR.
bool IsVerdict(const QByteArray& got, const char* lead);
void ExpectVerdict(const QByteArray& got, const char* lead);

// kelvane-station run to its end.
struct StationRun {
    int code;
    QByteArray out;
};
StationRun RunStation(const QStringList& arguments, const QByteArray& input = {});
