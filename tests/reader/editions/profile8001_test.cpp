// kelvane-8001 put together from its profile: where a record lands, the
// console on the offscreen platform, and what its settings are.
#include "reader/console/consolewindow.h"
#include "support/qtprint.h"

#include "reader/editions/editions.h"
#include "reader/editions/readerapp.h"

#include "support/events.h"
#include "support/fixedclock.h"
#include "support/readerapp.h"
#include "support/testdb.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// A name finds the highest station entry 2 .. 10 that it contains.
TEST(Profile8001, PanelFinder) {
    ReaderState state(editions::Reader8001().channels);
    state.stations[2].SetName(u"ESD1");
    state.stations[3].SetName(u"ESD10");
    state.stations[5].SetName(u"ESD01");
    state.stations[11].SetName(u"GATE11");
    struct Case { const char* name; int panel; };
    const Case cases[] = {
        {"ESD10", 3},    // both entries occur in it: the higher wins
        {"ESD1", 2},
        {"ESD01/1", 5},  // the "/" stays: the entry occurs in the name
        {"ESD01", 5},
        {"GATE11", 1},   // entries above 10 are not searched
        {"esd10", 1},    // case-sensitive
        {"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state.FindStationPanel(q(c.name)), c.panel);
    }
}

TEST(Profile8001, FixedSettingsWithTheirOverrides) {
    const SettingsSource source = editions::Reader8001().settings;
    EXPECT_FALSE(source.fileAndCommandLine);
    QProcessEnvironment env;
    auto settings = FixedSettings(source, env);
    ASSERT_TRUE(settings.settings);
    EXPECT_EQ(settings.settings->port, 8001);
    EXPECT_EQ(settings.settings->dsn, q("dsn=esdmysql;"));
    EXPECT_TRUE(settings.settings->userId.isEmpty());
    EXPECT_TRUE(settings.settings->password.isEmpty());
    env.insert(q("KELVANE_PORT"), q("18001"));
    env.insert(q("KELVANE_DSN"), q("sqlite:esd.db"));
    settings = FixedSettings(source, env);
    ASSERT_TRUE(settings.settings);
    EXPECT_EQ(settings.settings->port, 18001);
    EXPECT_EQ(settings.settings->dsn, q("sqlite:esd.db"));
}

// The reader on a demo database, with its window, before any station.
class Console8001 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
        StationRecord named;
        named.SetName(u"ESD1");
        named.SetDesc(u"Hall A");
        ASSERT_TRUE(SaveStationRecord(StationFilePath(dir.path()), 2, named));
        named.SetName(u"GATE11");
        named.SetDesc(u"Hall B");
        ASSERT_TRUE(SaveStationRecord(StationFilePath(dir.path()), 11, named));
        settings.dsn = db.Info().connectionString;
        app = StartReaderApp(settings, editions::Reader8001(), dir.path());
        ASSERT_TRUE(app);
        window = std::make_unique<ConsoleWindow>(*app);
    }
    void PressEnter() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(window->ErrorBox(), &press);
    }

    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir dir;
    FreshDatabase db{Backend::Sqlite};
    Settings settings;
    std::unique_ptr<ReaderApp> app;
    std::unique_ptr<ConsoleWindow> window;
};

TEST_F(Console8001, Layout) {
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Kelvane Port: %1 Ver. ").arg(settings.port)));
    EXPECT_EQ(window->Pages(), 5);  // 25 panels, five a page, no status list
    EXPECT_EQ(window->LinkList(), nullptr);
    EXPECT_EQ(window->StatusButton(), nullptr);
    EXPECT_EQ(window->AccessBox(), nullptr);
    EXPECT_TRUE(window->SimulationButton()->isDefault());
    EXPECT_EQ(window->palette().color(QPalette::Window), window->palette().color(QPalette::Inactive, QPalette::Window));

    window->PreviousPage();
    EXPECT_EQ(window->CurrentPage(), 4);
    window->NextPage();
    EXPECT_EQ(window->CurrentPage(), 0);
    EXPECT_FALSE(window->Panel(1)->StationNameButton()->isVisibleTo(window->Panel(1)));
    EXPECT_TRUE(window->Panel(25)->StationNameButton()->isVisibleTo(window->Panel(25)));

    app->State().startTime = Now();
    window->Tick();
    EXPECT_EQ(window->Clock()->text(), q("13-Dec-2026 07:30:00"));  // no fraction
}

// Entries 2 .. 10 retitle their panels; the others are kept for the file.
TEST_F(Console8001, StationTable) {
    EXPECT_EQ(window->Panel(1)->Caption(), q("Common ~ General Undefined Station"));
    EXPECT_EQ(window->Panel(2)->Caption(), q("ESD1      ~   Hall A                   "));
    EXPECT_EQ(window->Panel(11)->Caption(), q("COMM 11 "));
    EXPECT_EQ(app->Station(11).stnName, q("GATE11    "));
}

// Pages 0 and 1 carry the links as "Winsock(i):state", as they change.
TEST_F(Console8001, LinkCaptions) {
    EXPECT_EQ(window->Page(0)->title(), q("Winsock(0):Listening"));
    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, settings.port);
    ASSERT_TRUE(Until([&] { return window->Page(0)->title() == q("Winsock(0):Connected|Winsock(1):Listening"); }))
        << qPrintable(window->Page(0)->title());
    EXPECT_EQ(window->Page(1)->title(), window->Page(0)->title());
    EXPECT_EQ(window->Page(2)->title(), q("COMM 1~5"));
}

// Enter presses Simulation: its record is judged, recorded and shown on the
// panel of station ESD01 (panel 1, since no entry names it), for twenty minutes.
TEST_F(Console8001, EnterInjectsTheSimulationRecord) {
    app->State().startTime = Now();
    window->show();
    PressEnter();
    ASSERT_TRUE(Until([&] { return app->Model().panels[0].cardNo == q("173179"); }));
    const PanelModel& panel = app->Model().panels[0];
    EXPECT_EQ(panel.station, q("ESD01"));
    EXPECT_EQ(panel.results, (std::array<QString, 3>{q("P"), q("P"), q("P")}));
    DbCursor rows;
    ASSERT_FALSE(db.Connection().Query(q("SELECT COUNT(*) FROM ESDResult WHERE cardno = '173179'"), {}, rows));
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Value(0).value.toInt(), 1);

    clock.Advance(20 * 60 + 1);
    window->Tick();
    app->Model().panels[0].cardNo.clear();
    PressEnter();
    Until([] { return false; }, 500);  // a few passes
    EXPECT_TRUE(app->Model().panels[0].cardNo.isEmpty());
}

}  // namespace
