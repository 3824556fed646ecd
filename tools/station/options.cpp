/*
 * Holds the help text and sorts the command line into the settings shared by the commands and the
 * words left for the chosen one. ParseOptions hands a problem back as text instead of printing it;
 * the command functions then pull their own pairs out of rest with TakeOption. Errors on either
 * level end in Usage, whose 2 becomes the exit status.
 */
#include "tools/station/options.h"

#include <cstdio>

namespace kelvane::station {

// The defaults named here are plain text: ESD01 and 10000 are set in Options, 5000 in IdleCommand,
// so a change there needs one here too.
const char* const kHelp =
    "usage: kelvane-station (--tcp HOST:PORT | --serial DEVICE) [options] COMMAND [ARGS]\n"
    "\n"
    "Plays an ESD tester station against a Kelvane reader and prints every\n"
    "byte the reader sends back (CR as <CR>, LF as <LF>, others as <0xNN>).\n"
    "\n"
    "connection:\n"
    "  --tcp HOST:PORT      connect to the reader's listening port\n"
    "  --serial DEVICE      open a serial line (4800 baud, 8N1)\n"
    "options:\n"
    "  --station NAME       station name (default ESD01)\n"
    "  --timeout MS         how long to wait for an answer (default 10000)\n"
    "  --quiet              print only the verdicts\n"
    "  --classic            speak the classic form, as stations of kelvane-classic\n"
    "                       do: a record is CARD<CR><LF>WS LF RF STATION# (no\n"
    "                       \"Result:\", no stored time, no heartbeat) and its answer\n"
    "                       the 16-character name field, \"$\", the test code, <CR>\n"
    "commands:\n"
    "  heartbeat            send DevName$NAME and wait for its answer\n"
    "  silent-heartbeat     send ADevName$NAME (no answer expected)\n"
    "  test CARD WS LF RF [--stored \"yyyy-mm-dd HH:MM:SS\"] [--mode N]\n"
    "                       send one tester record and wait for the verdict\n"
    "  script FILE          run commands from FILE (\"-\" for standard input), one\n"
    "                       per line: heartbeat | silent-heartbeat |\n"
    "                       test CARD WS LF RF [STATION] [@yyyy-mm-dd HH:MM:SS] |\n"
    "                       raw TEXT (\\r and \\n understood) | wait MS | # comment\n"
    "  listen MS            print what arrives in MS milliseconds (for instance\n"
    "                       the text, beep and reset of kelvane-classic's Comm dialog)\n"
    "  idle --stations N --duration S [--every MS]\n"
    "                       N stations (TCP only) that only send a heartbeat\n"
    "                       every MS milliseconds (default 5000), spread out;\n"
    "                       reports heartbeats sent and answered\n"
    "  load --stations N --rate R --duration S [--card CARD]\n"
    "                       N stations (TCP only), each sending R tests a second\n"
    "                       for S seconds, all on the same tick, each waiting for\n"
    "                       its verdict before its next test; reports the verdict\n"
    "                       round trip (median, p99, max) and tests per second\n"
    "\n"
    "The exit status is 0 when every answer came, 1 when one did not, 2 for\n"
    "bad arguments.\n";

ParsedOptions ParseOptions(const QStringList& args) {
    Options o;
    // Shared options may stand before or after the command, as whatever is not one of them goes to
    // rest in its order; the first such word becomes the command. A repeated option keeps its last
    // value.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Steps i over the value it takes; at the end of the list it gives a null string, which
        // for --tcp or --serial counts as not given.
        auto value = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--tcp")) o.tcp = value();
        else if (a == QLatin1String("--serial")) o.serial = value();
        else if (a == QLatin1String("--station")) o.station = value();
        else if (a == QLatin1String("--timeout")) o.timeout = value().toInt();
        else if (a == QLatin1String("--quiet")) o.quiet = true;
        else if (a == QLatin1String("--classic")) o.classic = true;
        else o.rest << a;
    }
    // True when both are empty and when both are given, so exactly one connection gets through.
    if (o.tcp.isEmpty() == o.serial.isEmpty()) return {{}, "give one of --tcp HOST:PORT or --serial DEVICE"};
    if (o.rest.isEmpty()) return {{}, "no command"};
    // Splits at the last colon: reader:4001 gives reader and 4001, and a host with colons of its
    // own keeps them. Without a colon the host comes out empty, which the check below refuses; for
    // a serial line that check is skipped.
    o.host = o.tcp.section(QLatin1Char(':'), 0, -2);
    bool portOk = false;
    o.port = quint16(o.tcp.section(QLatin1Char(':'), -1).toUInt(&portOk));
    if (!o.tcp.isEmpty() && (!portOk || o.host.isEmpty())) return {{}, "--tcp needs HOST:PORT"};

    o.command = o.rest.takeFirst();
    if (o.classic && (o.command == QLatin1String("heartbeat") || o.command == QLatin1String("silent-heartbeat") ||
                      o.command == QLatin1String("load")))
        return {{}, "classic stations send no heartbeat and are served on serial lines only"};
    return {std::move(o), nullptr};
}

QString TakeOption(QStringList& rest, const char* name) {
    const qsizetype at = rest.indexOf(QLatin1String(name));
    // A name at the very end has no value and stays in rest, where a caller that counts the words
    // will refuse it. Only the first pair of that name is taken.
    if (at < 0 || at + 1 >= rest.size()) return QString();
    const QString v = rest[at + 1];
    rest.remove(at, 2);
    return v;
}

int Usage(const char* problem) {
    std::fprintf(stderr, "kelvane-station: %s\n\n%s", problem, kHelp);
    return 2;
}

}  // namespace kelvane::station
