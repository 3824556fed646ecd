/*
 * Turns parsed options into one run of the tool and its exit status. RunCommand hands idle and
 * load off before any line is opened; the other commands share one Station, which owns the device.
 * The command functions check their own arguments and answer a bad one with Usage, which returns
 * 2; otherwise 0 stands for success and 1 for a failed connection or a missing answer.
 */
#include "tools/station/commands.h"

#include "tools/station/device.h"
#include "tools/station/load.h"
#include "tools/station/script.h"
#include "tools/station/wire.h"

#include <cstdio>

namespace kelvane::station {
namespace {

int IdleCommand(Options& o) {
    // A missing or unreadable number turns into 0 here, so the range check below refuses it
    // together with a real zero.
    const int stations = TakeOption(o.rest, "--stations").toInt(), seconds = TakeOption(o.rest, "--duration").toInt();
    const QString every = TakeOption(o.rest, "--every");
    // Only an absent --every gets 5000 ms; text that is no number becomes 0 and is refused.
    const int everyMs = every.isEmpty() ? 5000 : every.toInt();
    if (o.tcp.isEmpty() || stations <= 0 || seconds <= 0 || everyMs <= 0)
        return Usage("idle needs --tcp, --stations N and --duration S");
    return Idle(o.host, o.port, stations, seconds, everyMs);
}

int LoadCommand(Options& o) {
    const int stations = TakeOption(o.rest, "--stations").toInt(), seconds = TakeOption(o.rest, "--duration").toInt();
    const double rate = TakeOption(o.rest, "--rate").toDouble();
    QString card = TakeOption(o.rest, "--card");
    if (card.isEmpty()) card = QStringLiteral("173644");
    if (o.tcp.isEmpty() || stations <= 0 || rate <= 0 || seconds <= 0)
        return Usage("load needs --tcp, --stations N, --rate R and --duration S");
    return Load(o.host, o.port, stations, rate, seconds, card);
}

int ListenCommand(Station& s, const Options& o) {
    bool ok = false;
    const int ms = o.rest.value(0).toInt(&ok);
    if (o.rest.size() != 1 || !ok || ms < 0) return Usage("listen needs MS");
    s.Pause(ms);
    std::fflush(stdout);
    return 0;
}

int TestCommand(Station& s, Options& o) {
    const QString stored = TakeOption(o.rest, "--stored");
    const QString mode = TakeOption(o.rest, "--mode");
    const QStringList& r = o.rest;
    // TakeOption has already cut the named pairs out, so exactly the four positional words may be
    // left; an option without its value stays behind and fails this count.
    if (r.size() != 4) return Usage("test needs CARD WS LF RF");
    if (o.classic) {
        if (!stored.isEmpty() || !mode.isEmpty()) return Usage("classic records have no --stored or --mode");
        return s.Test(ClassicRecord(r[0], r[1], r[2], r[3], o.station), true) ? 0 : 1;
    }
    // Station ESD01 with --mode 2 sends the name ESD01/2.
    const QString name = mode.isEmpty() ? o.station : o.station + QLatin1Char('/') + mode;
    return s.Test(Record(r[0], r[1], r[2], r[3], name, stored)) ? 0 : 1;
}

int ScriptCommand(Station& s, const Options& o) {
    if (o.rest.size() != 1) return Usage("script needs FILE");
    return RunScript(s, o.rest[0], o);
}

}  // namespace

int RunCommand(Options o) {
    // Many stations open connections of their own.
    if (o.command == QLatin1String("idle")) return IdleCommand(o);
    if (o.command == QLatin1String("load")) return LoadCommand(o);

    std::unique_ptr<QIODevice> device = OpenDevice(o);
    if (!device) return 1;
    Station s(std::move(device), o.quiet, o.timeout);
    if (o.command == QLatin1String("heartbeat")) return s.Heartbeat(o.station, true) ? 0 : 1;
    if (o.command == QLatin1String("silent-heartbeat")) return s.Heartbeat(o.station, false) ? 0 : 1;
    if (o.command == QLatin1String("listen")) return ListenCommand(s, o);
    if (o.command == QLatin1String("test")) return TestCommand(s, o);
    if (o.command == QLatin1String("script")) return ScriptCommand(s, o);
    return Usage("unknown command");
}

}  // namespace kelvane::station
