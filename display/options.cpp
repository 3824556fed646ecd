/*
 * Turns the command line into Options and supplies the help text. ParseOptions makes three passes:
 * it looks for a wrong port number, lets SerialDeviceMap take the port options, then reads what is
 * left. The first mistake ends the parsing with a text in error, so callers must check error
 * before they use the other fields.
 */
#include "display/options.h"

#include "display/stationdisplay.h"
#include "platform/serialline.h"

namespace kelvane::display {

Options ParseOptions(QStringList arguments) {
    Options o;
    // Only port 1 is read; naming another is a mistake worth saying.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        // toInt gives 0 for text that is no number, so "-serialport x DEVICE" is refused here just
        // like port 2. An option with its device left off is passed on to TakeOptions.
        if (arguments[i] == QLatin1String("-serialport") && arguments[i + 1].toInt() != kDisplayPort &&
            i + 2 < arguments.size()) {
            o.error = QStringLiteral("only serial port 1 is read: -serialport 1 DEVICE");
            return o;
        }
    }
    SerialDeviceMap devices;
    // Has to come before the loop below, which knows only -caption and would report a port option
    // as unknown.
    if (!devices.TakeOptions(arguments, &o.error)) return o;
    o.device = devices.DeviceOf(kDisplayPort);

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("-caption")) {
            if (i + 1 >= arguments.size()) {
                o.error = QStringLiteral("-caption needs a text, e.g. -caption \"Gate 3\"");
                return o;
            }
            // Steps over the text as well, so a caption that begins with a dash is not read as an
            // option. If -caption is given twice, the last one counts.
            o.caption = arguments[++i];
        } else {
            o.error = QStringLiteral("unknown argument: %1").arg(a);
            return o;
        }
    }
    return o;
}

// Both values go in with one arg call, so a marker such as "%2" inside the program name would not
// be filled in.
QString HelpText(const QString& program) {
    return QStringLiteral(
               "usage: %1 [-serialport 1 DEVICE] [-caption TEXT]\n"
               "       %1 --help | --version\n"
               "\n"
               "The station display: a full-screen verdict picture for the worker at an ESD\n"
               "tester station (name, card, the three readings, entry allowed or denied).\n"
               "It listens to the station's display line, serial port 1 at 9600 baud 8N1,\n"
               "polled every 100 ms, and never writes to it.\n"
               "\n"
               "options:\n"
               "  -serialport 1 DEVICE  the device of port 1 (default /dev/ttyS0),\n"
               "                        e.g. -serialport 1 /dev/ttyUSB0\n"
               "  -caption TEXT         the caption on the frame (default \"%2\")\n"
               "  --help                print this text and end\n"
               "  --version             print the version and end\n"
               "\n"
               "A port that cannot be opened is reported with one line on standard error\n"
               "and tried again every 5 seconds; the screen stays blank meanwhile.\n"
               "Alt+F4 or closing the window ends the program.\n"
               "\n"
               "files: none. tessaview reads no settings and writes no logs, so the\n"
               "program directory (KELVANE_HOME) is not used.\n"
               "\n"
               "test aids (environment):\n"
               "  TESSAVIEW_SNAPSHOT=FILE  after every change of the screen, the intake or\n"
               "                           the line, write FILE: a PNG picture of the window\n"
               "                           with the state as \"key=value\" lines in its\n"
               "                           text chunk \"tessaview\"\n"
               "  TESSAVIEW_TICK_MS=N      run the animation tick every N ms instead of 80\n"
               "                           (the screen blanks 101 ticks after a verdict)\n")
        .arg(program, kDefaultCaption);
}

}  // namespace kelvane::display
