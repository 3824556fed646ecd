/*
 * Runs argument lists through ParseOptions and compares either the error text or the resulting
 * device and caption. The defaults in the case table double as the expected result of an empty
 * command line, so a case names only what it changes.
 */
#include "display/options.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane::display;

namespace {


// main puts "tessaview: " before an error, so the text never names the program.
TEST(Options, CommandLine) {
    struct Case {
        std::vector<const char*> args;
        const char* device = "/dev/ttyS0";
        const char* caption = "ESD Entrance Check";
        const char* error = "";
    };
    const Case cases[] = {
        {{}},
        {{"-serialport", "1", "/dev/ttyUSB0"}, "/dev/ttyUSB0"},
        {{"-caption", "Gate 3 - Hall B"}, "/dev/ttyS0", "Gate 3 - Hall B"},
        {{"-caption", "", "-serialport", "1", "/dev/ttyACM0"}, "/dev/ttyACM0", ""},
        {{"-serialport", "2", "/dev/ttyUSB0"}, "", "", "only serial port 1 is read: -serialport 1 DEVICE"},
        {{"-serialport", "1"}, "", "", "-serialport needs a port number and a device, e.g. -serialport 1 /dev/ttyUSB0"},
        {{"-caption"}, "", "", "-caption needs a text, e.g. -caption \"Gate 3\""},
        {{"-port", "8001"}, "", "", "unknown argument: -port"},
    };
    for (const Case& c : cases) {
        QStringList args;
        for (const char* a : c.args) args << q(a);
        SCOPED_TRACE(args.join(q(" ")).toStdString());
        const Options o = ParseOptions(args);
        EXPECT_EQ(o.error, q(c.error));
        // After an error the device and caption are not looked at, so the empty strings in those
        // cases are only fillers to reach the error column.
        if (!o.error.isEmpty()) continue;
        EXPECT_EQ(o.device, q(c.device));
        EXPECT_EQ(o.caption, q(c.caption));
    }
}

}  // namespace
