/*
 * Turns the command line, the settings file text and two environment variables into one Settings
 * value, or into an error line when a port number is unusable or the file cannot be opened.
 * LoadSettings reads the file and hands its text to ApplySettings, which parses the command line
 * first, then gathers the file's values, and merges the two last because the winner differs by
 * option. FixedSettings is the separate path for builds with fixed values. Unusable -serialport
 * lines do not stop the load; they come back as warnings.
 */
#include "reader/settings.h"

#include "reader/seriallinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelvane {
namespace {

// Text after "name " on the command line, trimmed, up to its first space.
QString commandWord(const QString& commandLine, const QString& name) {
    // For "-port 8001 -dsn X" and the name "-port", the search finds 0, the text from 6 on is
    // "8001 -dsn X", and the first word is "8001". The extra 1 steps over the character after the
    // name, so "-port=8001" gives the same.
    const qsizetype at = commandLine.indexOf(name);
    if (at < 0) return {};
    const QString rest = commandLine.mid(at + name.size() + 1).trimmed();
    return rest.section(QLatin1Char(' '), 0, 0);
}

std::optional<int> toPort(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 1 || value > 65535) return std::nullopt;
    return value;
}

// Value from a fixed 1-based column to the end of the line.
QString fromColumn(const QString& line, int column) { return line.mid(column - 1); }

// From a column up to (not including) the first terminator after it, or the
// rest of the line when there is none.
QString upTo(const QString& line, int column, QChar terminator) {
    const QString rest = fromColumn(line, column);
    const qsizetype end = rest.indexOf(terminator);
    // "-coname ACME Ltd#note" read from column 8 gives "ACME Ltd": the # and what follows are
    // dropped, then the blanks around the name.
    return (end < 0 ? rest : rest.left(end)).trimmed();
}

// Why a "-serialport N DEVICE" line gives no station port and device;
// empty when it does (number and device are then set). A secret line's
// words are not repeated.
QString serialPortLine(const QString& line, bool secret, int* number, QString* device) {
    // Runs of blanks are folded first, so extra spaces between number and device do no harm. An
    // empty rest yields a single empty word, which is what the check for a missing number further
    // down relies on.
    const QStringList words = fromColumn(line, 12).simplified().split(QLatin1Char(' '));
    bool ok = false;
    *number = words.value(0).toInt(&ok);
    const bool station = ok && *number >= SerialLinks::kFirstPort && *number <= SerialLinks::kLastPort;
    if (station && words.size() >= 2) {
        *device = words[1];
        return {};
    }
    const QString ports = QStringLiteral("(%1 to %2)").arg(SerialLinks::kFirstPort).arg(SerialLinks::kLastPort);
    // The value is read from a fixed column, so the option must come first.
    if (!line.startsWith(QLatin1String("-serialport"))) return QStringLiteral("-serialport must start the line");
    if (words.value(0).isEmpty()) return QStringLiteral("no station port number ") + ports;
    if (!station)
        return (secret ? QStringLiteral("the word after -serialport") : QStringLiteral("\"%1\"").arg(words[0])) +
               QStringLiteral(" is not a station port number ") + ports;
    return QStringLiteral("no device after the port number");
}

struct FileValues {
    std::optional<int> port;
    bool access = false;
    QString dsn, userId, password, outputStr;
};

}  // namespace

QString SerialDevice(const Settings& settings, int portNumber) {
    return settings.serialDevices.value(portNumber, QStringLiteral("/dev/ttyS%1").arg(portNumber - 1));
}

QString JoinCommandLine(const QStringList& arguments) { return arguments.join(QLatin1Char(' ')); }

SettingsResult ApplySettings(const QString& commandLine, const QString& settingsFileText) {
    Settings s;
    const QString portOption = QStringLiteral("-port");

    // 1. Command line.
    std::optional<int> commandPort;
    if (commandLine.contains(portOption)) {
        const QString value = commandWord(commandLine, portOption);
        commandPort = toPort(value);
        if (!commandPort)
            return {std::nullopt, QStringLiteral("-port on the command line is not a port number: \"%1\"")
                                      .arg(value)};
        s.port = *commandPort;
    }
    if (const qsizetype at = commandLine.indexOf(QLatin1String("-access")); at >= 0)
        s.entryAuthorisedOnly =
            commandLine.mid(at + 8).toUpper().contains(QLatin1String("TRUE"));
    s.dsn = commandWord(commandLine, QStringLiteral("-dsn"));
    s.userId = commandWord(commandLine, QStringLiteral("-userid"));
    s.password = commandWord(commandLine, QStringLiteral("-password"));

    // 2. The settings file; every line is tested against every option.
    FileValues file;
    QStringList warnings;
    QStringList lines = settingsFileText.split(QLatin1Char('\n'));
    for (qsizetype lineNumber = 1; lineNumber <= lines.size(); ++lineNumber) {
        QString& line = lines[lineNumber - 1];
        // LoadSettings opens the file in text mode, but a caller of ApplySettings may pass text
        // with CR LF endings; the CR would otherwise end up in the line a warning quotes.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        auto has = [&](const char* name) { return line.contains(QLatin1String(name)); };
        // Naming the option without TRUE sets false, so the last such line decides. -access below
        // differs: its lines can turn the flag on but not off.
        if (has("-logindata")) s.rawRecordLogging = line.contains(QLatin1String("TRUE"));
        if (has("-comanhour")) s.workingHourCheck = line.contains(QLatin1String("TRUE"));
        if (has("-coname")) s.companyName = upTo(line, 8, QLatin1Char('#'));
        if (has("-port")) {
            const QString value = fromColumn(line, 6).trimmed();
            // A bad port here fails the load even if the command line gave a good one that would
            // have won.
            file.port = toPort(value);
            if (!file.port)
                return {std::nullopt,
                        QStringLiteral("-port in the settings file is not a port number: \"%1\"").arg(value)};
        }
        if (has("-access") && fromColumn(line, 8).contains(QLatin1String("TRUE"))) file.access = true;
        // The DSN, user and password are taken to the end of the line, so a # or ; is part of the
        // value; the options read with upTo stop at their terminator.
        if (has("-dsn")) file.dsn = fromColumn(line, 5).trimmed();
        if (has("-userid")) file.userId = fromColumn(line, 8).trimmed();
        if (has("-password")) file.password = fromColumn(line, 11).trimmed();
        if (has("-outputstr")) file.outputStr = upTo(line, 11, QLatin1Char(';'));
        if (has("-trainingDB")) s.trainingDb = upTo(line, 12, QLatin1Char('#'));
        if (has("-trainingUserID")) s.trainingUserId = upTo(line, 16, QLatin1Char('#'));
        if (has("-trainingPassword")) s.trainingPassword = upTo(line, 18, QLatin1Char('#'));
        if (has("-serialport")) {
            // Unsaid, the port would run on its default device unnoticed.
            // A line with a password in it is named, not shown.
            const bool secret = line.contains(QLatin1String("password"), Qt::CaseInsensitive);
            int number = 0;
            QString device;
            if (const QString why = serialPortLine(line, secret, &number, &device); why.isEmpty()) {
                s.serialDevices[number] = device;
            } else {
                const QString shown = secret ? QString() : QStringLiteral(": \"%1\"").arg(line);
                // The reason and the quoted line go in by one arg call: a %3 inside the file's own
                // text then stays as written instead of being taken for a placeholder.
                warnings << QStringLiteral("line %1 of the settings file ignored, %2%3").arg(lineNumber).arg(why, shown);
            }
        }
        if (has("-admindsn")) s.adminDsn = upTo(line, 10, QLatin1Char('#'));
        if (has("-adminuser")) s.adminUser = upTo(line, 11, QLatin1Char('#'));
        if (has("-adminpassword")) s.adminPassword = upTo(line, 15, QLatin1Char('#'));
        if (has("-trainingLoginUser")) s.trainingLoginUser = upTo(line, 20, QLatin1Char('#'));
        if (has("-trainingLoginPassword")) s.trainingLoginPassword = upTo(line, 24, QLatin1Char('#'));
        if (has("-suppliername")) s.supplierName = upTo(line, 15, QLatin1Char('#'));
        if (has("-supplieremail")) s.supplierEmail = upTo(line, 16, QLatin1Char('#'));
    }

    // 3 .. 7. Precedence.
    if (file.port) s.port = *file.port;
    if (file.access) s.entryAuthorisedOnly = true;
    // For the DSN, user and password a non-empty file value beats the command line, and an empty
    // one leaves it standing.
    if (!file.dsn.isEmpty()) s.dsn = file.dsn;
    if (!file.userId.isEmpty()) s.userId = file.userId;
    if (!file.password.isEmpty()) s.password = file.password;
    if (!file.outputStr.isEmpty()) s.outputStr = file.outputStr;
    // The port goes the other way. With 9000 on the command line and 8002 in the file, s.port goes
    // from 9000 to 8002 and back to 9000; without the first it stays 8002.
    if (commandPort) s.port = *commandPort;
    return {s, {}, warnings};
}

SettingsResult FixedSettings(const SettingsSource& source, const QProcessEnvironment& environment) {
    Settings s;
    s.port = source.fixedPort;
    s.dsn = source.fixedDsn;
    // An empty variable counts as unset and leaves the fixed port, while 0 or 70000 is an error,
    // not a fallback.
    if (const QString port = environment.value(QStringLiteral("KELVANE_PORT")); !port.isEmpty()) {
        const std::optional<int> value = toPort(port);
        if (!value) return {std::nullopt, QStringLiteral("KELVANE_PORT is not a port number: \"%1\"").arg(port)};
        s.port = *value;
    }
    if (const QString dsn = environment.value(QStringLiteral("KELVANE_DSN")); !dsn.isEmpty()) s.dsn = dsn;
    return {s, {}};
}

SettingsResult LoadSettings(const QString& commandLine, const QString& settingsFilePath) {
    QFile file(settingsFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QFileInfo info(settingsFilePath);
        return {std::nullopt, QStringLiteral("settings file \"%1\" not found in %2")
                                  .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()))};
    }
    // Latin-1 turns one byte into one character, so the fixed columns count bytes and no input
    // fails to decode.
    return ApplySettings(commandLine, QString::fromLatin1(file.readAll()));
}

}  // namespace kelvane
