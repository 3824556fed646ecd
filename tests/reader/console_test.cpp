/*
 * Drives the operator console through its widgets and through the model behind it, checking what
 * is drawn, what is stored and what a station on a local socket receives. The window tests fill
 * the model, call one of its hooks and read the widgets back, often after RenderPending, because
 * panel drawing is deferred. The tests with a started reader run the whole path over TCP, from a
 * record's bytes to the database row, the panel and the answer. Model slots and link elements
 * count from 0 while panels count from 1, so slot 6 is panel 7. Time comes from a fixed clock, so
 * time limits are crossed by advancing it.
 */
#include "reader/console/consolewindow.h"
#include "support/qtprint.h"

#include "reader/editions/editions.h"
#include "reader/editions/readerapp.h"

#include "common/process.h"
#include "reader/console/stationdialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QFile>
#include "support/events.h"
#include "support/fixedclock.h"
#include "support/readerapp.h"
#include "support/testdb.h"

#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// A started reader of one build on a fresh SQLite file, with its console.
struct ConsoleReader {
    // Each failure leaves the window null: a database error returns before the reader is started,
    // and a reader that does not start gets no window. That is why each test asserts the window
    // first and prints the database error with it.
    explicit ConsoleReader(const EditionProfile& profile) {
        settings.dsn = db.Info().connectionString;
        if (!db.Error().isEmpty()) return;
        app = StartReaderApp(settings, profile, dir.path());
        if (app) window = std::make_unique<ConsoleWindow>(*app);
    }
    // The order of these members matters. The clock comes first so that the rest is built under
    // the fixed time, and the window last so that it is destroyed before the reader it refers to,
    // and the reader before its database and directory.
    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir dir;
    FreshDatabase db{Backend::Sqlite};
    Settings settings;
    std::unique_ptr<ReaderApp> app;
    std::unique_ptr<ConsoleWindow> window;  // set once the reader runs
};

// Window and reader without StartReaderApp and with no database connection set, for tests that
// work on the model or the station file directly. The reader is declared before the window because
// the window is built on it and must go first.
class ConsoleTest : public ::testing::Test {
protected:
    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir dir;
    Settings settings = [] {
        Settings s;
        // A port chosen here lets the caption test prove that the title comes from the settings,
        // and the entry switch starts on so that a test can see it turned off.
        s.port = 8123;
        s.entryAuthorisedOnly = true;
        return s;
    }();
    ReaderApp app{settings, editions::Sql(), dir.path()};
    ConsoleWindow window{app};
};

TEST_F(ConsoleTest, CaptionShowsThePortInEffect) {
    // The expected title is built from the program's own version, so a new version needs no change
    // here. Minor and revision are padded to two digits: 1, 2, 3 gives "1.02.03".
    const Version v = ProgramVersion();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kelvane Port: 8123 Ver. %1.%2.%3")
                                        .arg(v.major)
                                        .arg(v.minor, 2, 10, QLatin1Char('0'))
                                        .arg(v.revision, 2, 10, QLatin1Char('0')));
    EXPECT_TRUE(window.AccessBox()->isChecked());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(ConsoleTest, Paging) {
    // isVisible() is true only when the ancestors are shown too, so the window has to be up before
    // pages and panels can be checked.
    window.show();
    EXPECT_EQ(window.CurrentPage(), 0);
    // Going back from page 0 wraps to page 20, and Next from there returns to 0. Next wraps
    // already at 19, so the link list is reached only by going back.
    window.PreviousPage();
    EXPECT_EQ(window.CurrentPage(), 20);  // the link list
    EXPECT_TRUE(window.Page(20)->isVisible());
    window.NextPage();
    EXPECT_EQ(window.CurrentPage(), 0);
    // Nineteen steps from page 0 end on page 19, the last one with panels. With 100 panels on 20
    // pages there are five to a page, so panel 100 is on page (100 - 1) / 5 = 19 and panel 6 on
    // page 1, hidden while page 0 shows.
    for (int i = 0; i < 19; ++i) window.NextPage();
    EXPECT_EQ(window.CurrentPage(), 19);
    EXPECT_TRUE(window.Panel(100)->isVisible());
    window.NextPage();
    EXPECT_EQ(window.CurrentPage(), 0);  // Next never shows the link list
    EXPECT_TRUE(window.Panel(3)->isVisible());
    EXPECT_FALSE(window.Panel(6)->isVisible());
}

TEST_F(ConsoleTest, PanelsRenderTheModel) {
    // Slot 6 is filled here and read back below as panel 7. Changing the model draws nothing by
    // itself; panelChanged takes the slot number, not the panel number.
    PanelModel& m = app.Model().panels[6];
    m.caption = q("ESD01     ~   Line 2 gate               [127.0.0.1]    ");
    m.cardNo = q("100001");
    m.name = q("Maximilian Oberhofer");
    m.results = {q("H"), q("L"), q("P")};
    m.resultColours = {Rgb{255, 0, 0}, Rgb{255, 180, 80}, Rgb{0, 255, 0}};
    m.background = Rgb{130, 255, 130};
    app.Model().errorText = q("3265: Item cannot be found << Result:1");
    app.Model().panelChanged(6);
    window.RenderPending();  // what the clock's next tick draws
    PanelWidget* panel = window.Panel(7);
    EXPECT_EQ(panel->Caption(), m.caption);
    EXPECT_EQ(panel->Field(q("Card No")), q("100001"));
    EXPECT_EQ(panel->Field(q("Name")), q("Maximilian Oberhofer"));
    // Joining the three fields checks their order as well: results H, L, P must land in WS, LF and
    // RF in turn, and a swapped pair would no longer read "HLP".
    EXPECT_EQ(panel->Field(q("WS")) + panel->Field(q("LF")) + panel->Field(q("RF")), q("HLP"));
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(130, 255, 130));
    EXPECT_EQ(window.ErrorBox()->toPlainText(), app.Model().errorText);
    // The window is never shown in this test, so isVisible() would be false for either button.
    // isVisibleTo() asks whether the button would appear if its panel did, which tells panel 1,
    // without a station name button, from panel 2.
    EXPECT_FALSE(window.Panel(1)->StationNameButton()->isVisibleTo(window.Panel(1)));
    EXPECT_TRUE(window.Panel(2)->StationNameButton()->isVisibleTo(window.Panel(2)));
}

TEST_F(ConsoleTest, LinkListAndSummary) {
    app.Model().linkLines = {q("00 - Connected [127.0.0.1]"), q("01 - Listening")};
    app.Model().linkSummary = q("Winsock(0):Connected|Winsock(1):Listening");
    // One hook covers both the lines and the summary, so both are set before it is called. Unlike
    // the panels, the list is expected to be up to date as soon as the call returns, without
    // RenderPending.
    app.Model().linksChanged();
    ASSERT_EQ(window.LinkList()->count(), 2);
    EXPECT_EQ(window.LinkList()->item(0)->text(), q("00 - Connected [127.0.0.1]"));
    EXPECT_EQ(window.Page(0)->title(), q("Winsock(0):Connected|Winsock(1):Listening"));
    EXPECT_EQ(window.Page(1)->title(), window.Page(0)->title());
}

TEST_F(ConsoleTest, EntrySwitchSimulationAndClock) {
    window.AccessBox()->setChecked(false);
    EXPECT_FALSE(app.Model().entryAuthorisedOnly);

    window.SimulationButton()->click();
    // The click must leave nothing behind in a link's receive buffer, since bytes left there would
    // end up in front of a real station's record.
    for (const QByteArray& buffer : app.State().recvBuffer) EXPECT_TRUE(buffer.isEmpty());

    // The Simulation button is offered for twenty minutes from startTime, so the start is pinned
    // to the fixed clock. The limit is inclusive: at 1200 s the button still shows, at 1201 s it
    // is hidden, and an hour later it stays hidden.
    app.State().startTime = Now();
    window.show();
    window.Tick();
    // Only the beginning is compared because a fraction of a second follows the final dot.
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

// The window sees Alt+F4 first, whatever control has the focus.
TEST_F(ConsoleTest, AltF4EndsTheReaderWhateverHasFocus) {
    int quits = 0;
    // The handler only counts, so the test process keeps running and a key press handled twice
    // would show up as 2.
    window.onQuit = [&] { ++quits; };
    window.show();
    window.activateWindow();
    // A widget gets the keyboard focus only in an active window, and activation arrives through
    // the event loop, so the test waits for it before moving the focus to the button.
    ASSERT_TRUE(Until([&] { return window.isActiveWindow(); }));
    XPButton* button = window.Panel(2)->StationNameButton();
    button->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(button->hasFocus());
    struct Case { Qt::KeyboardModifiers modifiers; int quits; };
    // Alt must be the only modifier: Ctrl+Alt+F4, Shift+Alt+F4 and plain F4 give 0 quits, Alt+F4
    // gives exactly 1. The count is reset for each case so that one result cannot carry over into
    // the next.
    const Case cases[] = {{Qt::ControlModifier | Qt::AltModifier, 0}, {Qt::ShiftModifier | Qt::AltModifier, 0},
                          {Qt::NoModifier, 0}, {Qt::AltModifier, 1}};
    for (const Case& c : cases) {
        quits = 0;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, c.modifiers);
        // sendEvent delivers the event before it returns, so the count can be read at once without
        // running the event loop.
        QApplication::sendEvent(button, &press);
        EXPECT_EQ(quits, c.quits) << int(c.modifiers);
    }
    quits = 0;
    window.AccessBox()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    QApplication::sendEvent(window.AccessBox(), &press);
    EXPECT_EQ(quits, 1);
}

// Where the controls below the pages stand, in twips from the window's top.
TEST_F(ConsoleTest, ControlsBelowThePages) {
    // One pixel is 15 twips here. A distance such as 50 twips is no whole number of pixels (3
    // pixels are 45, 4 are 60), hence the tolerance of 15, one pixel, in the comparisons below.
    auto top = [](QWidget* w) { return w->geometry().top() * 15; };
    // Top plus height is used because QRect::bottom() returns top + height - 1, which would put
    // each distance off by one pixel.
    auto bottom = [](QWidget* w) { return (w->geometry().top() + w->geometry().height()) * 15; };
    const int buttons = top(window.PreviousButton());
    EXPECT_NEAR(top(window.ErrorBox()), buttons - 50, 15);
    EXPECT_EQ(top(window.CloseHint()), top(window.ErrorBox()));
    EXPECT_NEAR(top(window.AccessBox()), bottom(window.ErrorBox()) + 50, 15);
    EXPECT_NEAR(window.height() * 15, bottom(window.PreviousButton()) + 800, 15);
    EXPECT_NEAR(top(window.Clock()), bottom(window.PreviousButton()) + 50, 15);
    EXPECT_NEAR(top(window.StatusButton()), bottom(window.SimulationButton()) + 5, 15);
    EXPECT_EQ(window.StatusButton()->x(), window.SimulationButton()->x());
    for (QWidget* w : std::initializer_list<QWidget*>{window.ErrorBox(), window.CloseHint(), window.AccessBox(),
                                                      window.Clock(), window.StatusButton()})
        EXPECT_LE(bottom(w), window.height() * 15) << qPrintable(w->objectName());
    // Each panel's lamps say what they are; panel 1 shows only the red one.
    for (int p : {1, 2, 57, 100}) {
        SCOPED_TRACE(p);
        PanelWidget* panel = window.Panel(p);
        EXPECT_EQ(panel->RedImage()->toolTip(), q("Toggles Port"));
        EXPECT_EQ(panel->GreenImage()->toolTip(), q("Toggles Port"));
        EXPECT_TRUE(panel->RedImage()->isVisibleTo(panel));
        EXPECT_EQ(panel->GreenImage()->isVisibleTo(panel), p > 1);
        // The two lamps take the same place, one over the other, so moving one means moving both.
        EXPECT_EQ(panel->RedImage()->geometry(), panel->GreenImage()->geometry());
    }
}

// The Simulation button on a reader serving real stations: the sample record
// is judged, recorded and shown, and no station hears of it.
TEST(ConsoleSimulation, NeverTouchesAStation) {
    ConsoleReader reader(editions::Sql());
    ASSERT_TRUE(reader.window) << qPrintable(reader.db.Error());
    FreshDatabase& db = reader.db;
    const Settings& settings = reader.settings;
    ReaderApp& app = *reader.app;
    ConsoleWindow& window = *reader.window;

    // The sockets connect one after the other, each waited for, which makes the first element 0
    // and the second element 1. The later checks on recvBuffer[1] and lastRecord[1] depend on that
    // order.
    QTcpSocket first, second;  // elements 0 and 1
    for (QTcpSocket* s : {&first, &second}) {
        s->connectToHost(QHostAddress::LocalHost, settings.port);
        ASSERT_TRUE(Until([&] { return s->state() == QAbstractSocket::ConnectedState; }));
    }
    ASSERT_TRUE(Until([&] { return app.Model().linkSummary.count(q("Connected")) == 2; }));
    // The record stops in the middle of a number and without its closing "#", so it stays in the
    // buffer of element 1 while the simulation runs. Any mixing of the two would change these
    // bytes.
    second.write("Result:100001\r\n5.00 8.0");  // a test under way on element 1
    ASSERT_TRUE(Until([&] { return !app.State().recvBuffer[1].isEmpty(); }));

    window.SimulationButton()->click();
    ASSERT_TRUE(Until([&] { return app.Model().panels[0].cardNo == q("173644"); }));
    EXPECT_EQ(app.Model().panels[0].station, q("ESD01"));
    EXPECT_EQ(app.Model().panels[0].results, (std::array<QString, 3>{q("P"), q("P"), q("P")}));
    DbCursor rows;
    // Query's result converts to true on an error, hence ASSERT_FALSE. The count must be exactly
    // 1: 0 would mean the sample was not recorded, 2 that it was judged twice.
    ASSERT_FALSE(db.Connection().Query(q("SELECT COUNT(*) FROM ESDResult WHERE cardno = '173644'"), {}, rows));
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Value(0).value.toInt(), 1);
    // The keep-alive poll of quiet links is the only thing a station may hear.
    auto heard = [](QTcpSocket& s) { return s.readAll().replace("\x12\r", ""); };
    // A condition that is never true just runs the event loop for the full 400 ms, giving an
    // unwanted answer time to arrive before the sockets are found silent.
    Until([] { return false; }, 400);  // a few more passes
    EXPECT_EQ(heard(first), QByteArray());
    EXPECT_EQ(heard(second), QByteArray());
    EXPECT_EQ(app.State().recvBuffer[1], QByteArray("Result:100001\r\n5.00 8.0"));

    // The station's own test is answered as its own, with nothing in front of it.
    second.write("0 4.10 ESD02 #");
    QByteArray answer;
    ASSERT_TRUE(Until([&] {
        answer += heard(second);
        return answer.endsWith("\r\r");
    }));
    // The name field is 15 characters wide, so "Maximilian Oberhofer" is cut to "Maximilian Ober".
    // A "!" from the simulation in front of it would break this match.
    EXPECT_TRUE(answer.startsWith("!Maximilian Ober$pPQSW@")) << answer.constData();
    EXPECT_EQ(app.State().lastRecord[1], QByteArray("Result:100001\r\n5.00 8.00 4.10 ESD02 #"));
    EXPECT_EQ(heard(first), QByteArray());
}

// kelvane-800d's button samples its own record: its card, its station
// without what follows the slash, and nothing of the text after "#".
TEST(ConsoleSimulation, Kelvane800dSamplesItsOwnRecord) {
    ConsoleReader reader(editions::Reader800d());
    ASSERT_TRUE(reader.window) << qPrintable(reader.db.Error());
    FreshDatabase& db = reader.db;
    ReaderApp& app = *reader.app;
    ConsoleWindow& window = *reader.window;

    window.SimulationButton()->click();
    ASSERT_TRUE(Until([&] { return app.Model().panels[0].cardNo == q("282030"); }));
    const PanelModel& panel = app.Model().panels[0];
    EXPECT_EQ(panel.station, q("ESD01"));
    // An unknown card still counts as a test: the panel shows this text in place of a name, and
    // the row is recorded all the same, as the query below shows.
    EXPECT_EQ(panel.name, q("Not IN DATABASE"));
    Until([] { return false; }, 400);  // a few more passes: the tail makes no second test
    DbCursor rows;
    // MIN(stnNo) lets one query return the count and the station together. With a count of 1 it is
    // the station of that single row.
    ASSERT_FALSE(db.Connection().Query(q("SELECT COUNT(*), MIN(stnNo) FROM ESDResult WHERE cardno = '282030'"), {}, rows));
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Value(0).value.toInt(), 1);
    EXPECT_EQ(rows.Value(1).value.toString(), q("ESD01"));
}

// A row the database refuses is shown in one box that does not wait for the
// operator: the stations are served meanwhile, and the box follows the error.
TEST(ConsoleMessages, RefusedRowsAreShownWithoutStoppingTheStations) {
    ConsoleReader reader(editions::Sql());
    ASSERT_TRUE(reader.window) << qPrintable(reader.db.Error());
    FreshDatabase& db = reader.db;
    const Settings& settings = reader.settings;
    ReaderApp& app = *reader.app;
    ConsoleWindow& window = *reader.window;
    window.show();
    // Without its table each result row is refused, which raises the error this test is about
    // while the card data can still be read.
    db.Exec(q("DROP TABLE ESDResult"));

    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, settings.port);
    ASSERT_TRUE(Until([&] { return station.state() == QAbstractSocket::ConnectedState; }));
    // Capturing starts before the first record is sent, since the error lines are written while
    // the answers are awaited, and it ends where the captured text is fetched.
    testing::internal::CaptureStderr();
    for (const char* card : {"173644", "100002"}) {
        SCOPED_TRACE(card);
        station.write("Result:" + QByteArray(card) + "\r\n5.00 8.00 4.10 ESD01 #");
        QByteArray answer;
        // The answer arriving is itself the proof that the reader keeps working. On the second
        // card the box from the first is already open, and the station must still be served.
        ASSERT_TRUE(Until([&] {
            answer += station.readAll();
            return answer.endsWith("\r\r");
        }));
        const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
        // Still one box after the second refusal: errors share a box instead of piling up on the
        // operator's screen.
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0]->isVisible());
        EXPECT_FALSE(boxes[0]->isModal());
        EXPECT_TRUE(boxes[0]->text().startsWith(q("Error OpenResultTbl:\r\n"))) << qPrintable(boxes[0]->text());
    }
    // The box's text on one stderr line too, for a service's journal.
    const QString err = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
    const QString box = window.findChildren<QMessageBox*>().value(0)->text();
    // The box text contains line breaks. simplified() turns each run of white space into one
    // space, which gives the single line expected on stderr.
    EXPECT_TRUE(err.contains(ProgramName() + q(": ") + box.simplified() + q("\n"))) << qPrintable(err);
    EXPECT_EQ(app.Model().rowsWaiting, 2);  // kept until the table is back
    // The label is brought up to date by the clock's tick, so a tick is needed before it can be
    // read. The 2 is one waiting row for each card.
    window.Tick();
    EXPECT_TRUE(window.JournalLabel()->isVisible());
    EXPECT_EQ(window.JournalLabel()->text(), q("Rows waiting for the database: 2"));
}

// The reader's model outlives its window: what the window hooked into the
// model goes with it, and the reader telling of a renamed station, a link
// or a refused row afterwards reaches no dead window.
TEST(ConsoleLifetime, ModelOutlivingItsWindowCallsIntoNoDeadWindow) {
    ConsoleReader reader(editions::Sql());
    ASSERT_TRUE(reader.window) << qPrintable(reader.db.Error());
    ReaderApp& app = *reader.app;
    ConsoleModel& model = app.Model();
    // An empty hook tests as false. Checking that the three are set first gives the later checks
    // their meaning, since hooks that were never set would pass those as well.
    EXPECT_TRUE(model.panelChanged);
    EXPECT_TRUE(model.linksChanged);
    EXPECT_TRUE(model.showMessage);
    reader.window.reset();
    EXPECT_FALSE(model.panelChanged);
    EXPECT_FALSE(model.linksChanged);
    EXPECT_FALSE(model.showMessage);

    // Naming a station changes the model even with no window to draw it. The caption is the name
    // padded to 10 characters, "~" with three spaces, then the description padded to 25.
    app.SetStation(7, q("ESD01"), q("Line 2 gate"));
    EXPECT_EQ(model.panels[6].caption, q("ESD01     ~   Line 2 gate              "));
    // Dropping the table makes the next record a refused row, so that the error path, which would
    // otherwise show a message box, runs with no window there.
    reader.db.Exec(q("DROP TABLE ESDResult"));
    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, reader.settings.port);
    ASSERT_TRUE(Until([&] { return model.linkSummary.contains(q("Connected")); }));
    station.write("Result:173644\r\n5.00 8.00 4.10 ESD01 #");
    QByteArray answer;
    ASSERT_TRUE(Until([&] {
        answer += station.readAll();
        return answer.endsWith("\r\r");
    }));
    EXPECT_TRUE(answer.startsWith("!Anna Keller    $pPQSW@")) << answer.constData();
    EXPECT_EQ(model.rowsWaiting, 1);
    // Panel 7 was given the name ESD01 above, so the record from ESD01 is shown in slot 6 and not
    // in the slot of the link it came over.
    EXPECT_EQ(model.panels[6].cardNo, q("173644"));
}

QByteArray StationFileBytes(const QString& dir) {
    // A station file that is missing or cannot be opened gives empty bytes, so the callers'
    // comparisons fail on content or size.
    QFile f(StationFilePath(dir));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The operator's side of the modal dialog, scripted.
void Type(StationDialog& d, const QString& name, const QString& desc, XPButton* (StationDialog::*button)()) {
    d.NameBox()->setText(name);
    d.DescBox()->setText(desc);
    // The button is passed as a pointer to member function, so one helper serves any button of the
    // dialog. Emitting its signal stands in for the mouse click.
    emit (d.*button)()->Click();
}

// Panel captions take their descriptions from the INI file beside the
// program: section and keys in any case, only the first section of the name
// and the first line of a key counting, no other section.
TEST(ConsoleCaptions, DescriptionsComeFromTheIniFile) {
    FixedClock clock{MakeDateTime(2026, 12, 13, 7, 30, 0)};
    QTemporaryDir dir;
    FreshDatabase db{Backend::Sqlite};
    ASSERT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
    QFile ini(dir.filePath(ProgramName() + q(".INI")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Each line tests one rule: desc4 is in another section and is ignored, DESC2 is found despite
    // its case, the second desc7 loses to "Dock", desc100 is trimmed to "Last", and desc3 in the
    // repeated section is not used.
    ini.write("[DatabasePath]\r\ndesc4=not a description\r\n"
              "[description]\r\nDESC2=Main gate\r\ndesc7=Dock\r\ndesc7=a second line\r\ndesc100=  Last  \r\n"
              "[Description]\r\ndesc3=a second section\r\n");
    // Closing writes out what is still buffered, so the reader started below finds the complete
    // file.
    ini.close();
    Settings settings;
    settings.dsn = db.Info().connectionString;
    const std::unique_ptr<ReaderApp> app = StartReaderApp(settings, editions::Sql(), dir.path());
    ASSERT_TRUE(app);
    const std::pair<int, const char*> captions[] = {
        {2, "COMM 2 Main gate"}, {3, "COMM 3 "}, {4, "COMM 4 "}, {7, "COMM 7 Dock"}, {100, "COMM 100 Last"}};
    for (const auto& [panel, caption] : captions)
        EXPECT_EQ(app->Model().panels[size_t(panel - 1)].caption, q(caption)) << panel;
}

TEST_F(ConsoleTest, StationNameDialogSavesClearsAndCancels) {
    // The script has to be in place before EditStation is called, because it runs while the dialog
    // is up and ends it by way of a button.
    window.onDialogShown = [](StationDialog& d) {
        EXPECT_EQ(d.windowTitle(), q("Station Name and Description"));
        EXPECT_EQ(d.Frame()->Caption(), q("ESD Station Definition"));
        EXPECT_EQ(d.Frame()->FrameColor(), QColor(0, 128, 0));
        EXPECT_EQ(d.Frame()->TitleColor(), QColor(255, 255, 0));
        EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
        Type(d, q("ESD01"), q("Line 2 gate"), &StationDialog::SaveButton);
    };
    window.EditStation(7);
    window.RenderPending();
    const QByteArray bytes = StationFileBytes(dir.path());
    // Records are 45 bytes and panel n starts at (n - 1) * 45, so saving panel 7 in a new file
    // makes it 315 bytes long. The checked part is 10 bytes of name and 25 of description, padded
    // with spaces.
    ASSERT_EQ(bytes.size(), 7 * 45);
    EXPECT_EQ(bytes.mid(6 * 45, 35), QByteArray("ESD01     Line 2 gate              "));
    EXPECT_EQ(window.Panel(7)->Caption(), q("ESD01     ~   Line 2 gate              "));
    EXPECT_EQ(app.State().FindStationPanel(q("ESD01")), 7);

    // The boxes start from the stored values, trimmed; Cancel writes them back unchanged.
    window.onDialogShown = [](StationDialog& d) {
        EXPECT_EQ(d.NameBox()->text(), q("ESD01"));
        // The box shows the trimmed name while theStationName keeps the padding of the stored
        // record. The typed "IGNORED" must not reach the file when Cancel is used.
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
    // Panel 12 now has the same name as panel 7, and the lookup still returns 7. The twin is
    // needed again at the end of the test.
    window.EditStation(12);
    EXPECT_EQ(app.State().FindStationPanel(q("ESD01")), 7);

    // Pictures are taken only when the variable names a directory. The model is changed for them,
    // but the station records are not, so the checks that follow hold with or without this step.
    if (const QString shots = qEnvironmentVariable("KELVANE_SCREENSHOTS"); !shots.isEmpty()) {
        ConsoleModel& model = app.Model();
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
        // Slots 5 to 9 are panels 6 to 10, the second page, which is why a single NextPage brings
        // them into view before the grab.
        for (int slot = 5; slot < 10; ++slot) model.panelChanged(slot);
        window.RenderPending();
        window.NextPage();
        window.show();
        QApplication::processEvents();
        window.grab().save(shots + q("/console.png"));
        window.onDialogShown = [&shots](StationDialog& d) {
            QApplication::processEvents();
            d.grab().save(shots + q("/station-dialog.png"));
            // Leaving by Cancel keeps the record of panel 7 as it was, ready for the Clear step
            // below.
            emit d.CancelButton()->Click();
        };
        window.EditStation(7);
    }

    // Clear empties the record; the panel shows its plain caption again.
    window.onDialogShown = [](StationDialog& d) { emit d.ClearButton()->Click(); };
    window.EditStation(7);
    window.RenderPending();
    // Clearing overwrites the record with spaces and does not remove it, so the records behind it
    // keep their offsets.
    EXPECT_EQ(StationFileBytes(dir.path()).mid(6 * 45, 35), QByteArray(35, ' '));
    EXPECT_EQ(window.Panel(7)->Caption(), q("COMM 7 "));
    // With panel 7 cleared, the lookup falls through to the other panel named ESD01, number 12.
    EXPECT_EQ(app.State().FindStationPanel(q("ESD01")), 12);
}

TEST_F(ConsoleTest, FocusOnABoxSelectsItsText) {
    StationDialog d(&window);
    d.Load(q("ESD01     "), q("Line 2 gate              "));
    d.show();
    d.activateWindow();
    ASSERT_TRUE(Until([&] { return d.isActiveWindow(); }));
    // The description box goes first so that focusing the name box afterwards is a real change of
    // focus, even if the dialog opens with the name box focused. The selection must cover the
    // trimmed text without the padding given to Load.
    d.DescBox()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(d.DescBox()->selectedText(), q("Line 2 gate"));
    d.NameBox()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(d.NameBox()->selectedText(), q("ESD01"));
}

}  // namespace
