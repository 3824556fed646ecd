// kelvane-station: an ESD tester station on the wire, for commissioning a
// gate and for driving a reader in tests.
#include "common/process.h"
#include "tools/station/commands.h"
#include "tools/station/options.h"

#include <QCoreApplication>

#include <cstdio>

using namespace kelvane::station;

int main(int argc, char** argv) {
    kelvane::IgnoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    if (kelvane::AnswerHelpOrVersion(args, {.help = QString::fromLatin1(kHelp), .shortHelp = true})) return 0;
    ParsedOptions parsed = ParseOptions(args);
    if (!parsed.options) return Usage(parsed.problem);
    return RunCommand(std::move(*parsed.options));
}
