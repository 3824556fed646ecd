#include "display/options.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane::display;

namespace {

QString q(const char* text) { return QString::fromLatin1(text); }

TEST(Options, CommandLine) {
    struct Case {
        std::vector<const char*> args;
        const char* device = "/dev/ttyS0";
        const char* caption = "ESD Entrance Check";
        bool error = false;
    };
    const Case cases[] = {
        {{}},
        {{"-serialport", "1", "/dev/ttyUSB0"}, "/dev/ttyUSB0"},
        {{"-caption", "Gate 3 - Hall B"}, "/dev/ttyS0", "Gate 3 - Hall B"},
        {{"-caption", "", "-serialport", "1", "/dev/ttyACM0"}, "/dev/ttyACM0", ""},
        {{"-serialport", "2", "/dev/ttyUSB0"}, "", "", true},  // only port 1 is read
        {{"-serialport", "1"}, "", "", true},
        {{"-caption"}, "", "", true},
        {{"-port", "8001"}, "", "", true},
    };
    for (const Case& c : cases) {
        QStringList args;
        for (const char* a : c.args) args << q(a);
        SCOPED_TRACE(args.join(q(" ")).toStdString());
        const Options o = ParseOptions(args);
        EXPECT_EQ(!o.error.isEmpty(), c.error) << o.error.toStdString();
        if (c.error) continue;
        EXPECT_EQ(o.device, q(c.device));
        EXPECT_EQ(o.caption, q(c.caption));
    }
}

}  // namespace
