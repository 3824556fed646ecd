/*
 * Runs a reader program as a child process in the fixture's directory and gives tests the means to
 * drive it and look at its results. A test prepares the database and settings, then Start launches
 * the program, moving to another port if the first is taken. Stations then speak to it over a
 * socket or through the simulator, and the logs and the SQLite file are read back from the same
 * directory. The port has to agree in three places: the member, the settings file and the
 * environment. A MariaDB server, run through a script, can be frozen, killed and inspected to show
 * how clients fare.
 */
#include "readerprocess.h"

#include "support/events.h"
#include "support/programrun.h"
#include "support/testdb.h"

#include "platform/database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

using namespace kelvane;

ReaderProcess::ReaderProcess(QString program)
    : program_(std::move(program)), env_(QProcessEnvironment::systemEnvironment()) {
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env_.insert(QStringLiteral("KELVANE_HOME"), dir_.path());
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    // The product waits seconds between looks; a test need not.
    env_.insert(QStringLiteral("KELVANE_TIMINGS"), QString::fromLatin1(kTestTimings));
    port_ = CandidatePort();
}

// The body runs before the members are destroyed, so the child is stopped while its directory
// object still exists.
ReaderProcess::~ReaderProcess() { Stop(); }

// The constructor copied the environment, so variables the preparation sets afterwards must be
// carried into that copy by hand. Call it before Start, which hands the copy to the child.
void ReaderProcess::UseTestMariaDb() {
    const QString error = PrepareMariaDbEnvironment();
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ODBCSYSINI", "ODBCINI"}) env_.insert(QString::fromLatin1(name), now.value(QString::fromLatin1(name)));
}

QProcessEnvironment ReaderProcess::Environment() const { return env_; }

void ReaderProcess::CreateDemoDatabase() {
    QProcess tool;
    tool.setWorkingDirectory(dir_.path());
    // The relative name resolves against the working directory, which makes this the same file
    // that Count opens.
    tool.start(QStringLiteral(KELVANE_DB_TOOL), {QStringLiteral("init"), QStringLiteral("sqlite:esd.db"), QStringLiteral("--demo")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
}

void ReaderProcess::WriteSettings(const QString& dsn, const QStringList& extraLines) {
    // The port is left out of the stored lines, so the file can be written again for whichever
    // port is tried next.
    settings_ = QStringList{QStringLiteral("-dsn ") + dsn} + extraLines;
    writeSettingsFile();
}

void ReaderProcess::writeSettingsFile() {
    QFile f(Path(QStringLiteral("kelvane-8001.set")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QStringList lines{settings_->first(), QStringLiteral("-port %1").arg(port_)};
    lines += settings_->mid(1);
    f.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
}

void ReaderProcess::SetPort(quint16 port) {
    const QString name = QStringLiteral("KELVANE_PORT");
    // The variable follows only if it named the old port: with 8001 in both, a move to 8002
    // changes both, while an unset or different value stays. The comparison must come before port_
    // changes.
    if (env_.value(name) == QString::number(port_)) env_.insert(name, QString::number(port));
    port_ = port;
    if (settings_) writeSettingsFile();
}

namespace {

// How a reader ends, silently, when another process listens on its port.
constexpr int kPortTaken = 3;

// Whether process pid itself listens on the TCP port, not another program
// that holds it: a listening socket of that port among its descriptors.
bool ListensOn(qint64 pid, quint16 port) {
    // The socket tables give the inodes of listeners on this port, and the process's descriptors
    // then show whether one of them is its own. Both tables are needed, since a dual-stack
    // listener appears only in the IPv6 one.
    QSet<QByteArray> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) continue;
        // sl local_address rem_address st ... inode (the tenth field); 0A is LISTEN.
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "0A") continue;
            bool ok = false;
            // The port is the hexadecimal part after the last colon: 1F41 is 8001.
            const uint local = fields[1].mid(fields[1].lastIndexOf(':') + 1).toUInt(&ok, 16);
            if (ok && local == port) inodes.insert("socket:[" + fields[9] + ']');
        }
    }
    if (inodes.isEmpty()) return false;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // Socket links point to no real path, and QDir lists such broken links only with the System
    // filter.
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        // readlink adds no terminating zero, so the length it returns bounds the text; a
        // descriptor closed meanwhile gives -1 and is skipped.
        const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), target, sizeof target - 1);
        if (n > 0 && inodes.contains(QByteArray(target, n))) return true;
    }
    return false;
}

}  // namespace

bool ReaderProcess::Start(const QStringList& arguments) {
    bool first = true, started = false;
    StartOnSomePort([&](quint16 candidate) {
        // The first candidate is ignored in favour of port_, which the test may already have used
        // in its settings or environment.
        if (!first) SetPort(candidate);
        first = false;
        bool portTaken = false;
        started = startOnce(arguments, &portTaken);
        return !portTaken;
    });
    return started;
}

// Polls for up to 20 seconds until the child itself listens or has ended. portTaken is set only
// when it ended, so a timeout or a failed launch counts as an ordinary failure, and a child still
// running is left to Stop.
bool ReaderProcess::startOnce(const QStringList& arguments, bool* portTaken) {
    process_.setWorkingDirectory(dir_.path());
    process_.setProcessEnvironment(env_);
    if (fileSizeLimit_ >= 0) {
        const qint64 limit = fileSizeLimit_;
        // This runs in the child before the program is loaded, so the test's own file size limit
        // is untouched.
        process_.setChildProcessModifier([limit] {
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            setrlimit(RLIMIT_FSIZE, &size);
        });
    }
    process_.start(Program(), arguments);
    if (!process_.waitForStarted(10000)) return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        if (ListensOn(process_.processId(), port_)) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port_);
            if (!probe.waitForConnected(5000)) return false;
            probe.abort();
            // The probe took an element; the next connection request sweeps it.
            return true;
        }
        // Waiting for its end is what lets QProcess notice it.
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(50)) {
            // Status 3 is also a second instance: the line tells which.
            process_.setReadChannel(QProcess::StandardError);
            // peek leaves the text in the buffer, so Stderr can still return it to the test.
            const bool taken = process_.peek(4096).contains(" is in use by another program");
            process_.setReadChannel(QProcess::StandardOutput);
            *portTaken = process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == kPortTaken && taken;
            return false;
        }
    }
    return false;
}

int ReaderProcess::RunToEnd(const QString& dir, const QProcessEnvironment& env, const QStringList& arguments,
                            QByteArray* out, QByteArray* err, const QString& program) {
    return RunProgramToEnd(program, dir, env, arguments, out, err);
}

void ReaderProcess::Stop() {
    // This makes a second call harmless, such as the destructor's after a test has stopped the
    // reader itself.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

QByteArray ReaderProcess::Stderr() {
    // Without an event loop nothing is read from a running process's pipe
    // until it is waited for.
    if (process_.state() == QProcess::Running) {
        process_.setReadChannel(QProcess::StandardError);
        // Ends at the first 100 ms without new output, or when the process ends.
        while (process_.waitForReadyRead(100)) {
        }
        process_.setReadChannel(QProcess::StandardOutput);
    }
    return process_.readAllStandardError();
}

// Joins every text file whose name starts with the prefix. No match gives an empty result, so
// callers can poll before the log exists.
QByteArray ReaderProcess::Log(const QString& prefix) const {
    const QStringList files = QDir(dir_.path()).entryList({prefix + QStringLiteral("*.txt")}, QDir::Files);
    QByteArray all;
    for (const QString& f : files) {
        QFile file(Path(f));
        if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
}

// Any failure gives -1, which no real count can equal.
int ReaderProcess::Count(const QString& sql) const {
    DbConnection db;
    if (db.Open(QStringLiteral("sqlite:esd.db"), {}, {}, dir_.path())) return -1;
    DbCursor c;
    if (db.Query(sql, {}, c) || !c.Next()) return -1;
    return c.Value(0).value.toInt();
}

TcpStation::TcpStation(quint16 port) {
    socket_.connectToHost(QHostAddress::LocalHost, port);
    socket_.waitForConnected(10000);
}

void TcpStation::Send(const QByteArray& bytes) {
    socket_.write(bytes);
    socket_.flush();
    socket_.waitForBytesWritten(1000);
}

// On a timeout the bytes so far are returned, so a failed comparison shows them. Bytes that
// arrived beyond what done asked for are returned too, not kept for the next call.
QByteArray TcpStation::ReadUntil(const std::function<bool(const QByteArray&)>& done, int timeoutMs) {
    QByteArray in;
    QElapsedTimer clock;
    clock.start();
    while (!done(in) && clock.elapsed() < timeoutMs) {
        // Data may already be buffered from an earlier wait, and waitForReadyRead would then wait
        // for more.
        if (socket_.bytesAvailable() || socket_.waitForReadyRead(100)) in += socket_.readAll();
    }
    return in;
}

StationRun RunStation(const QStringList& arguments, const QByteArray& input) {
    QProcess p;
    p.start(QStringLiteral(KELVANE_STATION), arguments);
    p.waitForStarted();
    if (!input.isEmpty()) p.write(input);
    // The end of input lets a script read from standard input finish.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

PrivateMariaDb::PrivateMariaDb(const QString& directory) : dir_(directory) {}

PrivateMariaDb::~PrivateMariaDb() {
    admin_.reset();
    // A frozen process cannot act on a request to shut down, so it must be resumed before Stop.
    Thaw();
    Stop();
}

bool PrivateMariaDb::Start() {
    const QString script = QStringLiteral(KELVANE_SOURCE_DIR "/scripts/mariadb-test");
    if (QProcess::execute(script, {QStringLiteral("start"), dir_}) != 0) return false;
    QFile env(dir_ + QStringLiteral("/env"));
    if (!env.open(QIODevice::ReadOnly)) return false;
    for (QByteArray line : env.readAll().split('\n')) {
        line = line.trimmed();
        // A line such as export NAME="a b" becomes NAME with the value a b.
        if (line.startsWith("export ")) line = line.mid(7);
        const int eq = line.indexOf('=');
        if (eq > 0)
            env_.insert(QString::fromLatin1(line.left(eq)),
                        QString::fromLatin1(line.mid(eq + 1)).remove(QLatin1Char('"')).remove(QLatin1Char('\'')));
    }
    // A later start, after Stop or Kill, must not run the tool again, because --replace would
    // discard rows the test has written.
    if (initialised_) return true;
    initialised_ = true;
    // The schema and demo rows, through the tool and the server's own data source.
    QProcess tool;
    tool.setProcessEnvironment(env_);
    tool.start(QStringLiteral(KELVANE_DB_TOOL),
               {QStringLiteral("init"), QStringLiteral("ESDs"), QStringLiteral("--user"), QStringLiteral("kelvane"),
                QStringLiteral("--password"), QStringLiteral("kelvane"), QStringLiteral("--demo"), QStringLiteral("--replace")});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) return false;
    return true;
}

bool PrivateMariaDb::Stop() {
    return QProcess::execute(QStringLiteral(KELVANE_SOURCE_DIR "/scripts/mariadb-test"), {QStringLiteral("stop"), dir_}) == 0;
}

qint64 PrivateMariaDb::Pid() const {
    QFile f(dir_ + QStringLiteral("/mysqld.pid"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

bool IsVerdict(const QByteArray& got, const char* lead) {
    // The lead contains a dollar sign, which unescaped would be an end anchor.
    const QRegularExpression shape(QLatin1Char('^') + QRegularExpression::escape(QString::fromLatin1(lead)) +
                                   QStringLiteral(R"(@\d\d/\d\d/\d\d \d\d:\d\d:\d\d\r\r$)"));
    return got.startsWith('!') && shape.match(QString::fromLatin1(got.mid(1))).hasMatch();
}

void ExpectVerdict(const QByteArray& got, const char* lead) { EXPECT_TRUE(IsVerdict(got, lead)) << got.constData(); }

// Tells whether bytes have reached the server's port that it has not yet read, as happens while it
// is frozen. For a listening socket the same field counts connections waiting to be accepted.
bool PrivateMariaDb::HasUnreadRequest() const {
    bool ok = false;
    const int port = env_.value(QStringLiteral("KELVANE_TEST_MARIADB_PORT")).toInt(&ok);
    if (!ok) return false;
    // The kernel writes ports as four upper-case hexadecimal digits, so 3306 is sought as :0CEA;
    // without the padding it would not match.
    const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly)) continue;
        f.readLine();  // the heading
        for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
            // sl local rem st tx_queue:rx_queue ...
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5 || !QString::fromLatin1(fields[1]).endsWith(local)) continue;
            // The second half is the receive queue in hexadecimal: 00000000:0000002B means 43
            // unread bytes.
            if (fields[4].split(':').value(1).toLongLong(nullptr, 16) > 0) return true;
        }
    }
    return false;
}

// The kernel keeps a stopped server's connections open, so clients meet silence instead of a
// broken connection. The check on Pid matters because kill with 0 would signal the test's own
// process group.
bool PrivateMariaDb::Freeze() {
    return Pid() > 0 && QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-STOP"), QString::number(Pid())}) == 0;
}
bool PrivateMariaDb::Thaw() {
    return Pid() > 0 && QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-CONT"), QString::number(Pid())}) == 0;
}
bool PrivateMariaDb::Kill() {
    return Pid() > 0 && QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-KILL"), QString::number(Pid())}) == 0;
}

// Call it before the reader starts, since a running process does not see later changes.
void PrivateMariaDb::Configure(ReaderProcess& reader) const {
    for (const char* name : {"ODBCSYSINI", "ODBCINI"})
        reader.SetEnvironment(QString::fromLatin1(name), env_.value(QString::fromLatin1(name)));
}

DbConnection& PrivateMariaDb::Admin() {
    // Reconnects when the server was restarted or killed in between, which ends the life of the
    // object an earlier call returned.
    if (!admin_ || !admin_->Alive()) {
        // The ODBC files of this server, for this process too.
        for (const char* name : {"ODBCSYSINI", "ODBCINI"})
            qputenv(name, env_.value(QString::fromLatin1(name)).toLocal8Bit());
        admin_ = std::make_unique<DbConnection>();
        // A failed open is recorded without ending the test, and the caller still receives the
        // unopened connection.
        if (DbError e = admin_->Open(QStringLiteral("ESDs"), QStringLiteral("kelvane"), QStringLiteral("kelvane")))
            ADD_FAILURE() << "the test's own connection: " << e.Text().toStdString();
    }
    return *admin_;
}

// Feeds the statements to the command-line client over the server's local socket, without ODBC. In
// batch mode the client stops at the first SQL error with a non-zero status, which gives false
// here.
bool PrivateMariaDb::AsRoot(const QString& sql) {
    QProcess client;
    client.start(QStringLiteral("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--protocol=socket"),
                                             QStringLiteral("--socket=") + dir_ + QStringLiteral("/mysqld.sock"),
                                             QStringLiteral("--user=root"), QStringLiteral("--batch")});
    if (!client.waitForStarted()) return false;
    client.write(sql.toUtf8());
    client.closeWriteChannel();
    return client.waitForFinished(30000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}
