// The reader's settings: any command line and any settings file give
// either settings a reader can run with or one line that says why not.
//
// Input: the command line, a line feed, then the settings file's bytes.
#include "fuzzcheck.h"

#include "reader/settings.h"

using namespace kelvane;

namespace {

bool oneLine(const QString& text) { return !text.contains(QLatin1Char('\n')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lf = input.indexOf('\n');
    const QString commandLine = QString::fromLatin1(lf < 0 ? input : input.left(lf));
    const QString fileText = QString::fromLatin1(lf < 0 ? QByteArray() : input.mid(lf + 1));

    const SettingsResult result = ApplySettings(commandLine, fileText);
    if (!result.settings) {
        FUZZ_CHECK(!result.error.isEmpty() && oneLine(result.error), "settings refused without one line saying why");
        return 0;
    }
    const Settings& s = *result.settings;
    FUZZ_CHECK(result.error.isEmpty(), "settings given together with an error");
    FUZZ_CHECK(s.port >= 1 && s.port <= 65535, "a port that is no port");

    // A value ends at its terminator.
    for (const QString* value : {&s.companyName, &s.trainingDb, &s.trainingUserId, &s.trainingPassword, &s.adminDsn,
                                 &s.adminUser, &s.adminPassword, &s.trainingLoginUser, &s.trainingLoginPassword,
                                 &s.supplierName, &s.supplierEmail})
        FUZZ_CHECK(!value->contains(QLatin1Char('#')) && oneLine(*value), "a value runs past its \"#\"");
    FUZZ_CHECK(!s.outputStr.contains(QLatin1Char(';')) && oneLine(s.outputStr), "-outputstr runs past its \";\"");
    for (const QString* value : {&s.dsn, &s.userId, &s.password})
        FUZZ_CHECK(oneLine(*value), "a value runs into the next line");

    // Every named port is a station port and has a device, a word of its own.
    for (auto it = s.serialDevices.cbegin(); it != s.serialDevices.cend(); ++it) {
        FUZZ_CHECK(it.key() >= 3 && it.key() <= 16, "a serial port named that no station uses");
        FUZZ_CHECK(!it->isEmpty() && !it->contains(QLatin1Char(' ')), "a serial port named without a device");
        FUZZ_CHECK(SerialDevice(s, it.key()) == *it, "a serial port's device is not the one named");
    }
    // A line ignored is said once, in one line.
    FUZZ_CHECK(result.warnings.size() <= fileText.count(QLatin1String("-serialport")), "more lines said than ignored");
    for (const QString& warning : result.warnings) FUZZ_CHECK(oneLine(warning), "a line ignored said in more than one line");

    // For the port the command line wins.
    if (commandLine.contains(QLatin1String("-port"))) {
        const SettingsResult alone = ApplySettings(commandLine, {});
        FUZZ_CHECK(alone.settings && alone.settings->port == s.port, "the settings file's port won over the command line's");
    }
    return 0;
}
