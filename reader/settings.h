#pragma once

#include <QString>
#include <QStringList>
#include <QMap>
#include <QProcessEnvironment>

#include <optional>

namespace kelvane {

// Process-wide configuration, read once at start-up.
struct Settings {
    int port = 8001;
    bool entryAuthorisedOnly = false;  // chkAccess
    QString dsn;
    QString userId;
    QString password;
    QString outputStr;
    QString companyName;  // -coname, compared exactly with customer names
    bool workingHourCheck = false;  // -comanhour
    bool rawRecordLogging = false;  // -logindata
    QString trainingDb;
    QString trainingUserId;
    QString trainingPassword;
    // Stand in for a missing supervisor of an employee without a department.
    QString supplierName = QStringLiteral("Kelvane");
    QString supplierEmail = QStringLiteral("support@kelvane.invalid");
    // Station serial port number -> device, from "-serialport N DEVICE" lines;
    // a port without a line is /dev/ttyS(N-1).
    QMap<int, QString> serialDevices;
    // The employee-administration source ("-admindsn NAME#", "-adminuser NAME#",
    // "-adminpassword TEXT#"); empty means the site default.
    QString adminDsn, adminUser, adminPassword;
    // A build whose training login is fixed takes it from here
    // ("-trainingLoginUser NAME#", "-trainingLoginPassword TEXT#"), or from
    // its built-in values when the file names none.
    QString trainingLoginUser, trainingLoginPassword;
};

// Where a build's settings come from: the command line and the settings
// file, or fixed values that two environment variables may override for
// tests and commissioning (KELVANE_PORT, KELVANE_DSN in the -dsn forms).
struct SettingsSource {
    bool fileAndCommandLine = false;
    int fixedPort = 0;
    QString fixedDsn;
};

// The device of a station serial port number.
QString SerialDevice(const Settings& settings, int portNumber);

inline const QString kSettingsFileName = QStringLiteral("kelvane-8001.set");

// The command line as one text: the arguments after the program, joined by spaces.
QString JoinCommandLine(const QStringList& arguments);

struct [[nodiscard]] SettingsResult {
    std::optional<Settings> settings;
    QString error;  // one line, set when settings is empty
    // Settings file lines that were ignored, one line each, saying which and why.
    QStringList warnings = {};
};

// Command line and settings file with their precedence. The file is
// required; its path is usually kSettingsFileName in the current directory.
SettingsResult LoadSettings(const QString& commandLine, const QString& settingsFilePath);

// The same, from the text of the settings file (for callers that read it).
SettingsResult ApplySettings(const QString& commandLine, const QString& settingsFileText);

// A build with fixed settings: its values, with the environment's overrides.
SettingsResult FixedSettings(const SettingsSource& source, const QProcessEnvironment& environment);

}  // namespace kelvane
