/*
 * Feeds setting texts to ReadTimings and compares the result flag, the error text and all five
 * timings with the expected row.
 */
#include "common/timings.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// What a test may write in KELVANE_TIMINGS, and what a typo does: nothing
// is changed by a text that is not wholly understood.
TEST(Timings, ReadFromText) {
    const struct {
        const char* text;
        bool ok;
        // Rows that fail expect the defaults throughout: in "monitor=500,prob=300" the valid first
        // entry must not be kept either. Spaces around names and values and a trailing comma are
        // accepted, while zero is refused.
        int monitor, database, probe, serialRetry, lineRetry;
    } cases[] = {
        {"", true, 5000, 3000, 3000, 5000, 5000},
        {"monitor=500,probe=300", true, 500, 3000, 300, 5000, 5000},
        {" database = 1000 , serial-retry=200,line-retry=100,", true, 5000, 1000, 3000, 200, 100},
        {"monitor=500,prob=300", false, 5000, 3000, 3000, 5000, 5000},
        {"monitor=0", false, 5000, 3000, 3000, 5000, 5000},
        {"monitor=fast", false, 5000, 3000, 3000, 5000, 5000},
        {"monitor", false, 5000, 3000, 3000, 5000, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new object for each row supplies the defaults that unnamed entries keep.
        ProgramTimings t;
        QString error;
        EXPECT_EQ(ReadTimings(q(c.text), &t, &error), c.ok);
        EXPECT_EQ(error.isEmpty(), c.ok) << error.toStdString();
        EXPECT_EQ(t.monitorMs, c.monitor);
        EXPECT_EQ(t.databaseMs, c.database);
        EXPECT_EQ(t.probeMs, c.probe);
        EXPECT_EQ(t.serialRetryMs, c.serialRetry);
        EXPECT_EQ(t.lineRetryMs, c.lineRetry);
    }
}

}  // namespace
