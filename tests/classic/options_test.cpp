/*
 * Feeds argument lists to ParseClassicOptions and checks what comes back. A row with an error text
 * must yield no options and a message that contains that text. The other rows must yield options,
 * of which the connection string, the login and the device of one port are compared. The rows are
 * independent, and a failed one does not stop those after it.
 */
#include "classic/options.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane::classic;

namespace {


TEST(ParseClassicOptions, CommandLines) {
    struct Case {
        const char* name;
        QStringList arguments;
        const char* error;  // nullptr: accepted
        QString dsn, user, password;
        // Rows that name no port still check a default: port 1 must map to /dev/ttyS0. The port 4
        // row gives "-serialport 3 /dev/ttyUSB0" and expects /dev/ttyS3, so setting one port must
        // leave its neighbour alone.
        int port = 1;
        QString device = q("/dev/ttyS0");
    };
    const Case cases[] = {
        {"nothing: the SQLite file in the program directory", {}, nullptr, q("sqlite:esd.db"), {}, {}},
        {"an ODBC source with its login",
         {q("-dsn"), q("esdmysql"), q("-userid"), q("esd"), q("-password"), q("p;w d")},
         nullptr, q("esdmysql"), q("esd"), q("p;w d")},
        {"a connection string", {q("-dsn"), q("DRIVER={MariaDB};SERVER=db1;DATABASE=esd;")}, nullptr,
         q("DRIVER={MariaDB};SERVER=db1;DATABASE=esd;"), {}, {}},
        {"a port on a USB adapter", {q("-serialport"), q("3"), q("/dev/ttyUSB0"), q("-dsn"), q("sqlite:x.db")}, nullptr,
         q("sqlite:x.db"), {}, {}, 3, q("/dev/ttyUSB0")},
        {"port 4 keeps its default", {q("-serialport"), q("3"), q("/dev/ttyUSB0")}, nullptr, q("sqlite:esd.db"), {}, {}, 4,
         q("/dev/ttyS3")},
        {"port 9 is not served", {q("-serialport"), q("9"), q("/dev/ttyUSB0")}, "ports 1 to 8", {}, {}, {}},
        {"a port without its device", {q("-serialport"), q("3")}, "-serialport", {}, {}, {}},
        {"an option without its value", {q("-dsn")}, "-dsn needs a value", {}, {}, {}},
        {"an empty value", {q("-userid"), q("")}, "-userid needs a value", {}, {}, {}},
        {"an unknown option", {q("-port"), q("8001")}, "unknown option \"-port\"", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionsResult r = ParseClassicOptions(c.arguments);
        if (c.error) {
            EXPECT_FALSE(r.options.has_value());
            // The table holds only a part of the message, so the wording around it may change.
            EXPECT_TRUE(r.error.contains(q(c.error))) << qPrintable(r.error);
            continue;
        }
        // Reading an empty optional below would be undefined, so a refused row is reported with
        // its message and left here.
        if (!r.options) {
            ADD_FAILURE() << qPrintable(r.error);
            continue;
        }
        EXPECT_EQ(r.options->source.connectionString, c.dsn);
        EXPECT_EQ(r.options->source.user, c.user);
        EXPECT_EQ(r.options->source.password, c.password);
        EXPECT_EQ(r.options->devices.DeviceOf(c.port), c.device);
    }
}

}  // namespace
