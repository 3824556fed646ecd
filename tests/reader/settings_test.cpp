/*
 * Checks how the command line and the settings file, both given as plain text, are merged into one
 * Settings value, and how failures are reported. Nearly all tests go through ApplySettings by way
 * of apply(), which expects success; tests of errors look at the SettingsResult themselves, which
 * holds either settings or a one-line error. LoadSettings is the same step with the file read from
 * disk. The rules differ by option: which source wins, where a value ends and whether case
 * matters.
 */
#include "reader/settings.h"

#include "reader/editions/editions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

// For input that has to be accepted. A rejection is recorded as a failure with its message, and
// default settings are returned so that the caller can go on; an ASSERT can't be used in a
// function that returns a value.
Settings apply(const char* commandLine, const char* file) {
    const SettingsResult r = ApplySettings(QString::fromLatin1(commandLine), QString::fromLatin1(file));
    EXPECT_TRUE(r.settings.has_value()) << qPrintable(r.error);
    return r.settings.value_or(Settings{});
}

TEST(Settings, PrecedenceTable) {
    struct Case {
        const char* name;
        const char* commandLine;
        const char* file;
        int port;
        bool access;
        const char* dsn;
        const char* userId;
        const char* password;
    };
    // There is no single order of precedence. The command line wins for the port, the file wins
    // for the dsn and the login unless its value is empty, and access is on if either source turns
    // it on. Values on the command line end at a space, so "-dsn A B" gives A. Access on the
    // command line is found in any case, even behind another option, whereas the file needs TRUE
    // in capitals.
    const Case cases[] = {
        {"only dsn in file", "", "-dsn ESDs\n", 8001, false, "ESDs", "", ""},
        {"command port beats file", "-port 9000", "-port 8002\n", 9000, false, "", "", ""},
        {"file port when command has none", "", "-port 8002\n", 8002, false, "", "", ""},
        {"file dsn beats command", "-dsn A", "-dsn B\n", 8001, false, "B", "", ""},
        {"empty file dsn keeps command", "-dsn A", "-dsn \n", 8001, false, "A", "", ""},
        {"command values to the next space", "-dsn A B -userid u1  -password p1 x", "", 8001, false, "A", "u1", "p1"},
        {"file login beats command", "-userid u1 -password p1", "-userid fu\n-password fp\n", 8001, false, "", "fu", "fp"},
        {"access later on command line, any case", "-access -dsn x true", "", 8001, true, "x", "", ""},
        {"access false on command line", "-access FALSE", "", 8001, false, "", "", ""},
        {"access only from file", "", "-access TRUE\n", 8001, true, "", "", ""},
        {"file access is case-sensitive", "", "-access true\n", 8001, false, "", "", ""},
        {"either source turns access on", "-access TRUE", "-access FALSE\n", 8001, true, "", "", ""},
        {"longer port accepted", "-port 12345", "", 12345, false, "", "", ""},
        {"short port before another option", "-port 80 -dsn d", "", 80, false, "d", "", ""},
        {"windows line ends", "", "-dsn ESDs\r\n-port 8003\r\n", 8003, false, "ESDs", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings s = apply(c.commandLine, c.file);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.entryAuthorisedOnly, c.access);
        EXPECT_EQ(s.dsn, QString::fromLatin1(c.dsn));
        EXPECT_EQ(s.userId, QString::fromLatin1(c.userId));
        EXPECT_EQ(s.password, QString::fromLatin1(c.password));
    }
}

TEST(Settings, FileOnlyOptionsAndCutting) {
    // "cmd" must not come through: this option is taken from the file. There a # ends a value,
    // with or without a space before it, and the spaces left at the end are dropped; the output
    // string ends at the semicolon.
    const Settings s = apply("-outputstr cmd",
                             "# site settings, any other text is ignored\n"
                             "-coname TALVENORE # customer\n"
                             "-outputstr xyz; trailing\n"
                             "-trainingDB TRAINSRV #db\n"
                             "-trainingUserID trainer#\n"
                             "-trainingPassword s3cret # pw\n"
                             "-logindata TRUE\n"
                             "-comanhour TRUE\n");
    EXPECT_EQ(s.companyName, QStringLiteral("TALVENORE"));
    EXPECT_EQ(s.outputStr, QStringLiteral("xyz"));
    EXPECT_EQ(s.trainingDb, QStringLiteral("TRAINSRV"));
    EXPECT_EQ(s.trainingUserId, QStringLiteral("trainer"));
    EXPECT_EQ(s.trainingPassword, QStringLiteral("s3cret"));
    EXPECT_TRUE(s.rawRecordLogging);
    EXPECT_TRUE(s.workingHourCheck);
}

TEST(Settings, SupplierDefaultsAndOverrides) {
    const Settings defaults = apply("", "");
    EXPECT_EQ(defaults.supplierName, QStringLiteral("Kelvane"));
    EXPECT_FALSE(defaults.supplierEmail.isEmpty());
    // The name keeps its inner spaces, since only the # ends it: "ESD Services Ltd # who" loses
    // just the remark and the space before it.
    const Settings s = apply("", "-suppliername ESD Services Ltd # who\n-supplieremail esd@example.com#\n");
    EXPECT_EQ(s.supplierName, QStringLiteral("ESD Services Ltd"));
    EXPECT_EQ(s.supplierEmail, QStringLiteral("esd@example.com"));
}

TEST(Settings, SerialDevicesAndAdministrationSource) {
    const Settings s = apply("", "-serialport 3 /dev/ttyUSB0\n-serialport 16 /run/kelvane/gate2\n"
                                 "-admindsn ESDADMIN#\n-adminuser esd#\n-adminpassword s#e#\n");
    EXPECT_EQ(SerialDevice(s, 3), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(SerialDevice(s, 16), QStringLiteral("/run/kelvane/gate2"));
    // A port without a line of its own falls back to the system's serial device numbered one
    // lower, so port 5 gives ttyS4.
    EXPECT_EQ(SerialDevice(s, 5), QStringLiteral("/dev/ttyS4"));
    EXPECT_EQ(s.port, 8001);  // "-serialport" is not "-port"
    EXPECT_EQ(s.adminDsn, QStringLiteral("ESDADMIN"));
    EXPECT_EQ(s.adminUser, QStringLiteral("esd"));
    // The value is cut at the first #, not the last, so a password can't contain one: "s#e#" gives
    // "s".
    EXPECT_EQ(s.adminPassword, QStringLiteral("s"));
}

TEST(Settings, LastMatchingLineWinsAndFlagsNeedUpperCaseTrue) {
    // A later line replaces an earlier one even when it turns a flag off: TRUE followed by "no"
    // ends as false. Lower-case "true" doesn't count.
    const Settings s = apply("", "-logindata TRUE\n-logindata no\n-comanhour true\n-coname A\n-coname B\n");
    EXPECT_FALSE(s.rawRecordLogging);
    EXPECT_FALSE(s.workingHourCheck);
    EXPECT_EQ(s.companyName, QStringLiteral("B"));
}

TEST(Settings, UnterminatedValuesTakeTheRestOfTheLine) {
    // Without a closing # or semicolon the value runs to the end of the line, spaces included,
    // unlike on the command line where a space ends it.
    const Settings s = apply("", "-outputstr abc def\n-trainingDB TRAIN DB\n-trainingUserID u\n");
    EXPECT_EQ(s.outputStr, QStringLiteral("abc def"));
    EXPECT_EQ(s.trainingDb, QStringLiteral("TRAIN DB"));
    EXPECT_EQ(s.trainingUserId, QStringLiteral("u"));
}

TEST(Settings, OneLineMatchingSeveralOptions) {
    // Values are cut at fixed columns from the start of the line.
    const Settings s = apply("", "-dsn X -logindata TRUE\n");
    EXPECT_EQ(s.dsn, QStringLiteral("X -logindata TRUE"));
    EXPECT_TRUE(s.rawRecordLogging);
}

TEST(Settings, OptionNamesAreCaseSensitive) {
    // "-Port x" isn't recognised as the port option, so its value is never read as a number;
    // otherwise apply() would report an error here.
    const Settings s = apply("-DSN A -Port x", "-DSN B\n-Coname C\n");
    EXPECT_EQ(s.dsn, QString());
    EXPECT_EQ(s.companyName, QString());
    EXPECT_EQ(s.port, 8001);
}

TEST(Settings, BadPortIsAnError) {
    struct Case { const char* commandLine; const char* file; const char* mentions; };
    // A port that is no number, is above 65535 or has no value is refused from either source, with
    // no return to the default 8001. The message has to quote the text at fault, or the option
    // itself if there is none.
    const Case cases[] = {
        {"-port abcd", "", "abcd"},
        {"", "-port eighty\n", "eighty"},
        {"-port 70000", "", "70000"},
        {"-port", "", "-port"},
    };
    for (const Case& c : cases) {
        const SettingsResult r = ApplySettings(QString::fromLatin1(c.commandLine), QString::fromLatin1(c.file));
        EXPECT_FALSE(r.settings.has_value()) << c.commandLine << c.file;
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.mentions))) << qPrintable(r.error);
        // Messages have to fit on one line.
        EXPECT_FALSE(r.error.contains(QLatin1Char('\n')));
    }
}

TEST(Settings, MissingFileNamesFileAndDirectory) {
    QTemporaryDir dir;
    // A missing file is an error, not a reason to run on defaults. The message gives the full
    // directory, so that one can see where the program looked.
    const SettingsResult r = LoadSettings({}, dir.filePath(kSettingsFileName));
    ASSERT_FALSE(r.settings.has_value());
    EXPECT_TRUE(r.error.contains(QStringLiteral("kelvane-8001.set"))) << qPrintable(r.error);
    EXPECT_TRUE(r.error.contains(QDir(dir.path()).absolutePath())) << qPrintable(r.error);
    EXPECT_FALSE(r.error.contains(QLatin1Char('\n')));
}

// The training database's login: the reference build takes the settings'
// own lines; kelvane-800d its built-in login, unless the settings replace it.
TEST(Settings, TrainingLoginByBuild) {
    struct Case {
        const char* build;
        const char* file;
        const char* user;
        const char* password;
    };
    // The two builds read different pairs of options and ignore each other's. User and password
    // are replaced separately: in the last case the user is empty once cut at the #, so the
    // built-in user stays while the password becomes pw3.
    const Case cases[] = {
        {"sql", "-trainingUserID ann\n-trainingPassword pw1\n", "ann", "pw1"},
        {"sql", "-trainingLoginUser bob#\n-trainingLoginPassword pw2#\n", "", ""},
        {"800d", "-trainingUserID ann\n-trainingPassword pw1\n", "Turnstile", "turnstile"},
        {"800d", "-trainingLoginUser bob # gate\n-trainingLoginPassword pw2#\n", "bob", "pw2"},
        {"800d", "-trainingLoginUser #\n-trainingLoginPassword pw3#\n", "Turnstile", "pw3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.build) + ": " + c.file);
        // Any build name other than "sql" selects the 800d profile.
        const EditionProfile profile = std::string(c.build) == "sql" ? editions::Sql() : editions::Reader800d();
        const auto [user, password] = TrainingLoginFor(profile.trainingLogin, apply("", c.file));
        EXPECT_EQ(user, QString::fromLatin1(c.user));
        EXPECT_EQ(password, QString::fromLatin1(c.password));
    }
}

TEST(Settings, ReadsTheFile) {
    QTemporaryDir dir;
    QFile f(dir.filePath(kSettingsFileName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("-port 8005\r\n-dsn sqlite:esd.db\r\n");
    // Closed before loading, so that the buffered text is on disk when LoadSettings opens the
    // file.
    f.close();
    // The file has no -userid, so the one from the command line remains, while port and dsn come
    // from the file without their carriage returns.
    const SettingsResult r = LoadSettings(JoinCommandLine({QStringLiteral("-userid"), QStringLiteral("me")}),
                                          f.fileName());
    ASSERT_TRUE(r.settings.has_value());
    EXPECT_EQ(r.settings->port, 8005);
    EXPECT_EQ(r.settings->dsn, QStringLiteral("sqlite:esd.db"));
    EXPECT_EQ(r.settings->userId, QStringLiteral("me"));
}

}  // namespace
