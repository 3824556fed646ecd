/*
 * Turns the command line into a ClassicOptions or a text saying why it was refused, and builds the
 * help and version texts. ParseClassicOptions works in three stages: a check for port numbers
 * above kPorts, then devices.TakeOptions for the ports, then name and value pairs for the data
 * source. The order matters: the last stage knows three names and refuses the rest, so a
 * -serialport group must be out of the list by then. The first problem met ends the parse, and no
 * half-filled options are handed out.
 */
#include "classic/options.h"

#include "common/process.h"

namespace kelvane::classic {

OptionsResult ParseClassicOptions(QStringList arguments) {
    ClassicOptions options;
    // Ports beyond 8 would be taken and never served: say so instead.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        // The loop moves one word at a time because a -serialport group has three words and the
        // other options two, so no fixed step would meet every name.
        bool ok = false;
        // toInt clears ok for a word that is no number, so such a value, like a port below 1,
        // passes this check and goes on to TakeOptions. With kPorts at 8, "-serialport 9
        // /dev/ttyUSB0" is refused here.
        const int port = arguments[i + 1].toInt(&ok);
        if (arguments[i] == QLatin1String("-serialport") && ok && port > kPorts)
            return {std::nullopt, QStringLiteral("-serialport %1: the classic reader serves ports 1 to %2").arg(port).arg(kPorts)};
    }
    QString error;
    if (!options.devices.TakeOptions(arguments, &error)) return {std::nullopt, error};
    // The step of two relies on each option left taking exactly one value. A name given twice
    // keeps its last value.
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        QString* target = nullptr;
        if (name == QLatin1String("-dsn")) target = &options.source.connectionString;
        else if (name == QLatin1String("-userid")) target = &options.source.user;
        else if (name == QLatin1String("-password")) target = &options.source.password;
        else return {std::nullopt, QStringLiteral("unknown option \"%1\" (see --help)").arg(name)};
        // An empty value is refused like a missing one, so -dsn "" is an error and does not fall
        // back to the default source.
        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
            return {std::nullopt, QStringLiteral("%1 needs a value").arg(name)};
        *target = arguments[i + 1];
    }
    return {options, {}};
}

// The limits and defaults in this text, such as ports 1 to 8, are typed in and not taken from
// kPorts, so a change to them has to be made here as well.
QString ClassicHelp() {
    return QStringLiteral(
        "usage: kelvane-classic [-serialport N DEVICE]... [-dsn SOURCE] [-userid USER] [-password PASSWORD]\n"
        "       kelvane-classic --help | --version\n"
        "\n"
        "The classic ESD card reader (window \"Card Reader V2.001\"). It serves up to\n"
        "eight classic tester stations, one on each serial port 1 to 8 (4800 baud,\n"
        "8N1), records every test as received in the table ESDResult and answers the\n"
        "station with the employee's name and ESD test code. It lives in the system\n"
        "tray; where there is none, its window stays on the screen. Setting > Exit\n"
        "or Close ends it, and so do SIGTERM and SIGINT.\n"
        "\n"
        "options:\n"
        "  -serialport N DEVICE  serve port N (1 to 8) on DEVICE instead of /dev/ttyS(N-1),\n"
        "                        e.g. -serialport 1 /dev/ttyUSB0; repeat for more ports\n"
        "  -dsn SOURCE           the database: an ODBC data source name (esdmysql),\n"
        "                        \"dsn=NAME;\", a full ODBC connection string\n"
        "                        (\"DRIVER=...;SERVER=...;DATABASE=...;\") or sqlite:FILE,\n"
        "                        relative to the program directory (default sqlite:esd.db)\n"
        "  -userid USER          login name for the data source\n"
        "  -password PASSWORD    its password (never shown)\n"
        "  --help                print this text and end\n"
        "  --version             print the version and end\n"
        "\n"
        "Files, in the program directory (the executable's directory, or KELVANE_HOME):\n"
        "  kelvane-classic.INI   [DatabasePath] comm1 .. comm8 and [Description]\n"
        "                        desc1 .. desc8 (read at start; the descriptions follow\n"
        "                        \"COMM N\" in the panel captions); Setting > Path writes\n"
        "                        ports 1 to 6. The file is named after the executable.\n"
        "  esd.db                the default database; make one with\n"
        "                        kelvane-db init sqlite:esd.db --demo\n"
        "\n"
        "Environment:\n"
        "  KELVANE_HOME          keep the program's files in this directory instead\n"
        "\n"
        "Start-up prints one line per port on standard output (open or why not);\n"
        "failures while running (a test not recorded, a line that failed) go to\n"
        "standard error, one line each; text that is no record is dropped and told\n"
        "there at most once a minute per port, with how many and the first. A line\n"
        "that failed, or a port named by -serialport that did not open, is tried\n"
        "again every 5 s (not while the Comm dialog holds it), quietly until it\n"
        "opens; then one line says so. A second start in the same program directory\n"
        "ends at once with one line on standard error. Exit status: 0 after Exit or\n"
        "Close, 1 when the database cannot be opened, 2 for a bad command line, 3\n"
        "when another instance runs there.\n");
}

// Only the three numbers come from ProgramVersion; the V2.001 is fixed text.
QString ClassicVersion() {
    const Version v = ProgramVersion();
    return QStringLiteral("kelvane-classic %1.%2.%3 (Card Reader V2.001)\n").arg(v.major).arg(v.minor).arg(v.revision);
}

}  // namespace kelvane::classic
