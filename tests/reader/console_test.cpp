#include "reader/console/consolewindow.h"

#include "common/process.h"
#include "reader/console/stationdialog.h"

#include <QApplication>
#include <QFile>
#include "support/fixedclock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

QString q(const char* text) { return QString::fromLatin1(text); }

class ConsoleTest : public ::testing::Test {
protected:
    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir dir;
    Settings settings = [] {
        Settings s;
        s.port = 8123;
        s.entryAuthorisedOnly = true;
        return s;
    }();
    ReaderApp app{settings, EditionProfile{}, dir.path()};
    ConsoleWindow window{app};
};

TEST_F(ConsoleTest, CaptionShowsThePortInEffect) {
    const Version v = ProgramVersion();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kelvane Port: 8123 Ver. %1.%2.%3")
                                        .arg(v.major)
                                        .arg(v.minor, 2, 10, QLatin1Char('0'))
                                        .arg(v.revision, 2, 10, QLatin1Char('0')));
    EXPECT_TRUE(window.AccessBox()->isChecked());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(ConsoleTest, Paging) {
    window.show();
    EXPECT_EQ(window.CurrentPage(), 0);
    window.PreviousPage();
    EXPECT_EQ(window.CurrentPage(), 20);  // the link list
    EXPECT_TRUE(window.Page(20)->isVisible());
    window.NextPage();
    EXPECT_EQ(window.CurrentPage(), 0);
    for (int i = 0; i < 19; ++i) window.NextPage();
    EXPECT_EQ(window.CurrentPage(), 19);
    EXPECT_TRUE(window.Panel(100)->isVisible());
    window.NextPage();
    EXPECT_EQ(window.CurrentPage(), 0);  // Next never shows the link list
    EXPECT_TRUE(window.Panel(3)->isVisible());
    EXPECT_FALSE(window.Panel(6)->isVisible());
}

TEST_F(ConsoleTest, PanelsRenderTheModel) {
    PanelModel& m = app.Console().panels[6];
    m.caption = q("ESD01     ~   Line 2 gate               [127.0.0.1]    ");
    m.cardNo = q("100001");
    m.name = q("Maximilian Oberhofer");
    m.results = {q("H"), q("L"), q("P")};
    m.resultColours = {Rgb{255, 0, 0}, Rgb{255, 180, 80}, Rgb{0, 255, 0}};
    m.background = Rgb{130, 255, 130};
    app.Console().errorText = q("3265: Item cannot be found << Result:1");
    app.Console().panelChanged(6);
    PanelWidget* panel = window.Panel(7);
    EXPECT_EQ(panel->Caption(), m.caption);
    EXPECT_EQ(panel->Field(q("Card No")), q("100001"));
    EXPECT_EQ(panel->Field(q("Name")), q("Maximilian Oberhofer"));
    EXPECT_EQ(panel->Field(q("WS")) + panel->Field(q("LF")) + panel->Field(q("RF")), q("HLP"));
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(130, 255, 130));
    EXPECT_EQ(window.ErrorBox()->toPlainText(), app.Console().errorText);
    EXPECT_FALSE(window.Panel(1)->StationNameButton()->isVisibleTo(window.Panel(1)));
    EXPECT_TRUE(window.Panel(2)->StationNameButton()->isVisibleTo(window.Panel(2)));
}

TEST_F(ConsoleTest, LinkListAndSummary) {
    app.Console().linkLines = {q("00 - Connected [127.0.0.1]"), q("01 - Listening")};
    app.Console().linkSummary = q("Winsock(0):Connected|Winsock(1):Listening");
    app.Console().linksChanged();
    ASSERT_EQ(window.LinkList()->count(), 2);
    EXPECT_EQ(window.LinkList()->item(0)->text(), q("00 - Connected [127.0.0.1]"));
    EXPECT_EQ(window.Page(0)->title(), q("Winsock(0):Connected|Winsock(1):Listening"));
    EXPECT_EQ(window.Page(1)->title(), window.Page(0)->title());
}

TEST_F(ConsoleTest, EntrySwitchSimulationAndClock) {
    window.AccessBox()->setChecked(false);
    EXPECT_FALSE(app.Console().entryAuthorisedOnly);

    window.SimulationButton()->click();
    EXPECT_EQ(app.State().recvBuffer[1],
              QByteArray("Result:173644\r\n5.00 8.00 4.10 ESD01/1 # + chr(13) + chr(10) + chr(13) + chr(10)"));

    app.State().startTime = Now();
    window.show();
    window.Tick();
    EXPECT_TRUE(window.Clock()->text().startsWith(q("13-Dec-2026 07:30:00.")));
    EXPECT_TRUE(window.SimulationButton()->isVisible());
    clock.Advance(20 * 60);
    window.Tick();
    EXPECT_TRUE(window.SimulationButton()->isVisible());
    clock.Advance(1);
    window.Tick();
    EXPECT_FALSE(window.SimulationButton()->isVisible());
    clock.Advance(3600);
    window.Tick();
    EXPECT_FALSE(window.SimulationButton()->isVisible());
}

QByteArray StationFileBytes(const QString& dir) {
    QFile f(StationFilePath(dir));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The operator's side of the modal dialog, scripted.
void Type(StationDialog& d, const QString& name, const QString& desc, XPButton* (StationDialog::*button)()) {
    d.NameBox()->setText(name);
    d.DescBox()->setText(desc);
    emit (d.*button)()->Click();
}

TEST_F(ConsoleTest, StationNameDialogSavesClearsAndCancels) {
    window.onDialogShown = [](StationDialog& d) {
        EXPECT_EQ(d.windowTitle(), q("Station Name and Description"));
        EXPECT_EQ(d.Frame()->Caption(), q("ESD Station Definition"));
        EXPECT_EQ(d.Frame()->FrameColor(), QColor(0, 128, 0));
        EXPECT_EQ(d.Frame()->TitleColor(), QColor(255, 255, 0));
        EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
        Type(d, q("ESD01"), q("Line 2 gate"), &StationDialog::SaveButton);
    };
    window.EditStation(7);
    const QByteArray bytes = StationFileBytes(dir.path());
    ASSERT_EQ(bytes.size(), 7 * 45);
    EXPECT_EQ(bytes.mid(6 * 45, 35), QByteArray("ESD01     Line 2 gate              "));
    EXPECT_EQ(window.Panel(7)->Caption(), q("ESD01     ~   Line 2 gate              "));
    EXPECT_EQ(FindStationPanel(app.State(), q("ESD01")), 7);

    // The boxes start from the stored values, trimmed; Cancel writes them back unchanged.
    window.onDialogShown = [](StationDialog& d) {
        EXPECT_EQ(d.NameBox()->text(), q("ESD01"));
        EXPECT_EQ(d.theStationName, q("ESD01     "));
        d.NameBox()->setText(q("IGNORED"));
        emit d.CancelButton()->Click();
    };
    window.EditStation(7);
    EXPECT_EQ(StationFileBytes(dir.path()).mid(6 * 45, 35), QByteArray("ESD01     Line 2 gate              "));

    // A longer name is cut to ten characters; two panels with one name: the lower wins.
    window.onDialogShown = [](StationDialog& d) { Type(d, q("ESD01ABCDEFGHIJ"), q("x"), &StationDialog::SaveButton); };
    window.EditStation(9);
    EXPECT_EQ(StationFileBytes(dir.path()).mid(8 * 45, 10), QByteArray("ESD01ABCDE"));
    window.onDialogShown = [](StationDialog& d) { Type(d, q("ESD01"), q("twin"), &StationDialog::SaveButton); };
    window.EditStation(12);
    EXPECT_EQ(FindStationPanel(app.State(), q("ESD01")), 7);

    if (const QString shots = qEnvironmentVariable("KELVANE_SCREENSHOTS"); !shots.isEmpty()) {
        ConsoleModel& model = app.Console();
        for (int slot : {5, 7, 9}) model.panels[size_t(slot)].caption = QStringLiteral("COMM %1 ").arg(slot + 1);
        PanelModel& seven = model.panels[6];
        seven.background = Rgb{130, 255, 130};
        seven.caption += q(" [192.168.10.21]    ");
        seven.cardNo = q("100001");
        seven.empId = q("E100001");
        seven.name = q("Maximilian Oberhofer");
        seven.spv = q("SUP99");
        seven.dpt = q("PROD");
        seven.date = q("13-Dec-2026");
        seven.time = q("07:29:58");
        seven.station = q("ESD01");
        seven.shift = q("B");
        seven.results = {q("H"), q("P"), q("P")};
        seven.resultColours = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 255, 0}};
        for (int slot = 5; slot < 10; ++slot) model.panelChanged(slot);
        window.NextPage();
        window.show();
        QApplication::processEvents();
        window.grab().save(shots + q("/console.png"));
        window.onDialogShown = [&shots](StationDialog& d) {
            QApplication::processEvents();
            d.grab().save(shots + q("/station-dialog.png"));
            emit d.CancelButton()->Click();
        };
        window.EditStation(7);
    }

    // Clear empties the record; the panel shows its plain caption again.
    window.onDialogShown = [](StationDialog& d) { emit d.ClearButton()->Click(); };
    window.EditStation(7);
    EXPECT_EQ(StationFileBytes(dir.path()).mid(6 * 45, 35), QByteArray(35, ' '));
    EXPECT_EQ(window.Panel(7)->Caption(), q("COMM 7 "));
    EXPECT_EQ(FindStationPanel(app.State(), q("ESD01")), 12);
}

TEST_F(ConsoleTest, FocusOnABoxSelectsItsText) {
    StationDialog d(&window);
    d.Load(q("ESD01     "), q("Line 2 gate              "));
    d.show();
    QApplication::setActiveWindow(&d);
    d.DescBox()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(d.DescBox()->selectedText(), q("Line 2 gate"));
    d.NameBox()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(d.NameBox()->selectedText(), q("ESD01"));
}

}  // namespace
