// The classic reader's window and dialogs on the offscreen platform, with
// real stations on pseudo-terminals and a real SQLite file.
#include "classic/cardreaderwindow.h"
#include "support/qtprint.h"

#include "classic/classicreader.h"
#include "classic/pathdialog.h"
#include "classic/stationend.h"
#include "common/inifile.h"
#include "support/fixedclock.h"
#include "support/ptypair.h"
#include "support/testdb.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

using namespace kelvane;
using namespace kelvane::classic;

namespace {


// Ports 4 to 6 have no entries, so their captions end after the number. Ports 7 and 8 have entries
// beyond the path dialog's rows, which lets the tests see that saving leaves them as they were.
const QByteArray kIni =
    "[DatabasePath]\r\ncomm1=D:\\ESD\\gate1.db\r\ncomm2=C:\\two.db\r\ncomm7=C:\\seven.db\r\n"
    "comm8=C:\\eight.db\r\n"
    "[Description]\r\ndesc1=Main gate\r\ndesc2=Line 2 gate\r\ndesc3=Stores\r\ndesc7=Clean room\r\ndesc8=Dock\r\n";

// The window's measures, given in twips, as pixels at 15 twips a pixel. The
// panel height is the layout's own; the window is measured against it.
constexpr int kWindowWidth = 658;    // 9870 twips
constexpr int kBelowEight = 100;     // 1500 twips under eight panels
constexpr int kBelowSixMin = 66;     // 1000 twips under six panels: 66 2/3 pixels,
constexpr int kBelowSixMax = 67;     // either way of rounding
constexpr int kPanelGap = 2;         // 30 twips between panels

// Closes a modal dialog however its script ends, so a failed check never
// leaves a test waiting on it.
struct Closer {
    QDialog& dialog;
    ~Closer() { dialog.reject(); }
};

// A message the window wanted to show. Bench's hook stores it in place of a box, so a test can
// count messages and compare text and icon without anyone to press OK.
struct Message {
    QString text;
    QMessageBox::Icon icon;
};

// The program as RunClassic starts it, with stations on the given ports and
// devices that do not exist on the others.
struct Bench {
    // Passing true for tray gives the window an icon on a platform that has none; left out, the
    // offscreen platform's own lack of a tray counts and the window is shown.
    explicit Bench(std::optional<bool> tray = std::nullopt, QList<int> stationPorts = {3},
                   const QByteArray& ini = kIni) {
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // set-up step is recorded here and the test goes on.
        EXPECT_TRUE(db.Error().isEmpty()) << qPrintable(db.Error());
        // A null array means no INI file at all, which is not the same as an empty file.
        if (!ini.isNull()) {
            QFile file(IniPath());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(ini);
        }
        SerialDeviceMap devices;
        // First the whole range is pointed at names that do not exist in the temporary directory,
        // so no port falls back on a real device of the machine; the station ports then get their
        // terminal.
        for (int port = 1; port <= kPorts; ++port) devices.Set(port, dir.filePath(QStringLiteral("missing%1").arg(port)));
        for (int port : stationPorts) {
            ptys[port] = std::make_unique<PtyPair>(dir.path(), QStringLiteral("a%1").arg(port), QStringLiteral("b%1").arg(port));
            EXPECT_TRUE(ptys[port]->Ready());
            devices.Set(port, ptys[port]->A());
        }
        reader = std::make_unique<ClassicReader>(DataSource{db.Info().connectionString, {}, {}, {}}, devices, IniPath());
        reader->report = [this](const QString& line) { reports << line; };
        reader->inform = [](const QString&) {};
        window = std::make_unique<CardReaderWindow>(*reader);
        window->showMessage = [this](const QString& text, QMessageBox::Icon icon) { messages.push_back({text, icon}); };
        window->onEnd = [this] { ++ended; };
        inTray = window->AddTrayIcon(tray);
        window->hide();
        reader->ReadIni();
        EXPECT_FALSE(reader->OpenDatabases());
        // The panels take their captions when they are built, so ReadIni has to come first; a
        // description saved later does not change them.
        window->BuildPanels();
        reader->OpenPorts();
        if (!inTray) window->show();
        for (int port : stationPorts) stations[port] = std::make_unique<StationEnd>(ptys[port]->B());
    }
    ~Bench() {
        // Message boxes left open belong to this bench.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w)) w->close();
    }
    QString IniPath() const { return dir.filePath(q("kelvane-classic.INI")); }
    QString Caption(int port) { return window->Panel(port)->title(); }
    QString Shown(int port, const char* label) { return window->Panel(port)->Value(q(label))->text(); }

    // Members are destroyed in reverse order of declaration: the window goes before the reader it
    // refers to, both go before the stations and their terminals, and the directory goes last,
    // when its files are no longer in use.
    QTemporaryDir dir;
    FreshDatabase db{Backend::Sqlite};
    std::map<int, std::unique_ptr<PtyPair>> ptys;
    std::map<int, std::unique_ptr<StationEnd>> stations;
    std::unique_ptr<ClassicReader> reader;
    std::unique_ptr<CardReaderWindow> window;
    bool inTray = false;
    std::vector<Message> messages;
    QStringList reports;
    // A count, so that ending twice would show as well.
    int ended = 0;
};

TEST(ClassicWindow, PanelCaptionsComeFromTheIniFile) {
    struct Case {
        const char* name;
        QByteArray ini;
        QStringList captions;
    };
    // The second case passes a null array, so no file is written and the eight captions keep just
    // the port number and a trailing blank.
    const Case cases[] = {
        {"descriptions", kIni,
         {q("COMM 1 Main gate"), q("COMM 2 Line 2 gate"), q("COMM 3 Stores"), q("COMM 4 "), q("COMM 5 "), q("COMM 6 "),
          q("COMM 7 Clean room"), q("COMM 8 Dock")}},
        {"no INI file", QByteArray(),
         {q("COMM 1 "), q("COMM 2 "), q("COMM 3 "), q("COMM 4 "), q("COMM 5 "), q("COMM 6 "), q("COMM 7 "), q("COMM 8 ")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(std::nullopt, {3}, c.ini);
        QStringList captions;
        for (int port = 1; port <= kPorts; ++port) captions << bench.Caption(port);
        EXPECT_EQ(captions, c.captions);
    }
}

TEST(ClassicWindow, Layout) {
    Bench bench;
    CardReaderWindow& w = *bench.window;
    EXPECT_EQ(w.windowTitle(), q("Card Reader V2.001"));
    EXPECT_EQ(w.PathAction()->text(), q("&Path"));
    EXPECT_EQ(w.ExitAction()->text(), q("&Exit"));
    EXPECT_EQ(w.CloseButton()->text(), q("&Close"));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(w.Panel(1)->RedImage()->isVisible());
    EXPECT_FALSE(w.Panel(1)->GreenImage()->isVisible());
    const int panelHeight = w.Panel(1)->height();
    EXPECT_GT(panelHeight, 0);
    for (int port = 1; port <= kPorts; ++port) {
        SCOPED_TRACE(port);
        PortPanel* panel = w.Panel(port);
        EXPECT_EQ(panel->CommButton()->text(), q("&Comm"));
        EXPECT_EQ(panel->RedImage()->toolTip(), q("Toggles Port"));
        EXPECT_EQ(panel->height(), panelHeight);
        // Stacked top to bottom, each right below the one before, clear of "&Close".
        if (port > 1) {
            EXPECT_TRUE(panel->GreenImage()->isVisible());
            EXPECT_EQ(panel->y(), w.Panel(port - 1)->y() + panelHeight + kPanelGap);
        }
        EXPECT_LT(panel->geometry().bottom(), w.CloseButton()->geometry().top());
    }
    // The seven gaps of 2 pixels, 14 in all, come out of the 100 added to the panels. A panel of
    // 90 pixels would give a window 8 * 90 + 100 = 820 high.
    EXPECT_EQ(w.size(), QSize(kWindowWidth, 8 * panelHeight + kBelowEight));
}

// A record on port 3 shows on panel 3 as received.
TEST(ClassicWindow, TestShowsOnItsPanel) {
    // The record carries station 001 but arrives on port 3, and it is the port that picks the
    // panel. The card number comes first, then the three results and the station, with # as the
    // end.
    Bench bench;
    bench.stations[3]->Send("173644\r\nP FL FH 001#");
    // The name is filled up to 16 characters before the $: "Anna Keller" has 11 and gets 5 blanks,
    // "Li Wei" in later tests has 6 and gets 10.
    EXPECT_EQ(bench.stations[3]->Replies(), QByteArray("Anna Keller     $SW\r"));
    QStringList shown;
    for (const char* label : {"lblCardNo", "lblEmpID", "lblName", "lblDpt", "lblSpv", "lblWristResult", "lblLeftResult",
                              "lblRightResult", "lblStation"})
        shown << bench.Shown(3, label);
    EXPECT_EQ(shown, (QStringList{q("173644"), q("E173644"), q("Anna Keller"), q("WH"), q("SUP30"), q("P"), q("FL"), q("FH"),
                                  q("001")}));
    // The clock is the real one here, so the length is checked and not the day: 2 + 1 + 3 + 1 + 4
    // = 11.
    EXPECT_EQ(bench.Shown(3, "lblDate").size(), 11);  // dd-Mmm-yyyy
    EXPECT_TRUE(bench.Shown(2, "lblCardNo").isEmpty());
}

// The offscreen platform has no tray: the message does not wait for anyone,
// and the window stays within reach, minimised or not.
TEST(ClassicWindow, WithoutTrayTheWindowStaysVisible) {
    Bench bench;
    EXPECT_FALSE(bench.inTray);
    QMessageBox* box = bench.window->findChild<QMessageBox*>(q("trayMessage"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), q("Unable to add icon to system tray!"));
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(bench.window->isVisible());

    // Stations are served with the box still up.
    bench.stations[3]->Send("100002\r\nP P P 001#");
    EXPECT_EQ(bench.stations[3]->Replies(), QByteArray("Li Wei          $W\r"));

    bench.window->setWindowState(Qt::WindowMinimized);
    // Whatever the state change has queued runs before the check; a hide still waiting in the
    // queue would otherwise go unnoticed.
    QApplication::processEvents();
    EXPECT_TRUE(bench.window->isVisible());
}

TEST(ClassicWindow, WithTrayMinimiseHidesAndALeftClickRestores) {
    Bench bench(true);
    ASSERT_TRUE(bench.inTray);
    ASSERT_NE(bench.window->Tray(), nullptr);
    EXPECT_EQ(bench.window->Tray()->toolTip(), q("Card Reader V2.001"));
    EXPECT_EQ(bench.window->findChild<QMessageBox*>(q("trayMessage")), nullptr);
    EXPECT_FALSE(bench.window->isVisible());  // it starts in the tray

    // There is no tray to click on this platform, so the test emits the icon's signal itself.
    // Trigger is Qt's reason for a plain click.
    emit bench.window->Tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(bench.window->isVisible());
    bench.window->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_FALSE(bench.window->isVisible());

    // The window is hidden at this point, so a restore by a right or middle click would show.
    for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick}) {
        emit bench.window->Tray()->activated(reason);
        EXPECT_FALSE(bench.window->isVisible());
    }
    emit bench.window->Tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(bench.window->isVisible());
    // Visible is not enough: a window shown while still minimised would be out of the user's
    // reach.
    EXPECT_FALSE(bench.window->isMinimized());
}

// A press on the background sizes the window to six panels; one on a panel does not.
TEST(ClassicWindow, BackgroundPressResizes) {
    Bench bench;
    CardReaderWindow& w = *bench.window;
    const QSize full = w.size();
    // Sent to the panel with a point in the panel's own coordinates; the size must stay, so the
    // press may not pass through to the background behind it.
    QTest::mousePress(w.Panel(2), Qt::LeftButton, {}, QPoint(3, 20));
    EXPECT_EQ(w.size(), full);
    QTest::mousePress(w.centralWidget(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(w.width(), kWindowWidth);
    // With panels of 90 pixels the height must come to 606 or 607.
    EXPECT_GE(w.height(), 6 * w.Panel(1)->height() + kBelowSixMin);
    EXPECT_LE(w.height(), 6 * w.Panel(1)->height() + kBelowSixMax);
}

TEST(ClassicWindow, ExitAndCloseEndTheProgram) {
    const std::pair<const char*, std::function<void(CardReaderWindow&)>> ways[] = {
        {"&Exit", [](CardReaderWindow& w) { w.ExitAction()->trigger(); }},
        {"&Close", [](CardReaderWindow& w) { w.CloseButton()->click(); }},
    };
    for (const auto& [name, end] : ways) {
        SCOPED_TRACE(name);
        Bench bench(true);
        // The window starts hidden in the tray. It is shown first, so that being hidden at the end
        // is the work of the command under test.
        emit bench.window->Tray()->activated(QSystemTrayIcon::Trigger);
        // Stops here if the port did not open, since the checks for a closed port would then pass
        // for nothing.
        ASSERT_TRUE(bench.reader->PortOpen(3));
        end(*bench.window);
        EXPECT_EQ(bench.ended, 1);
        EXPECT_FALSE(bench.reader->PortOpen(3));
        EXPECT_FALSE(bench.reader->TimerActive(3));
        EXPECT_EQ(bench.window->Tray(), nullptr);
        EXPECT_FALSE(bench.window->isVisible());
    }
}

// A close request from the window manager is not an end: there is no Close command.
TEST(ClassicWindow, WindowManagerCloseIsRefused) {
    Bench bench;
    EXPECT_FALSE(bench.window->close());
    EXPECT_TRUE(bench.window->isVisible());
    EXPECT_EQ(bench.ended, 0);
    EXPECT_TRUE(bench.reader->PortOpen(3));
}

// The serial dialog on port 3: the station sees its bytes; the main port is
// handed over while it is up and serves again once it is closed.
TEST(ClassicCommDialog, TextBeepResetOnTheStationsEnd) {
    Bench bench;
    StationEnd& station = *bench.stations[3];
    bool shown = false;
    // The hook runs while the dialog is up, inside the click on "&Comm" at the end of the test,
    // and drives the dialog from there. Locals caught by reference are still alive because that
    // click returns after the dialog is done.
    bench.window->onCommDialogShown = [&](CommDialog& d) {
        const Closer closer{d};
        shown = true;
        EXPECT_EQ(d.windowTitle(), q("Kelvane-Comm"));
        EXPECT_FALSE(bench.reader->PortOpen(3));
        EXPECT_FALSE(bench.reader->TimerActive(3));
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.StateLabel()->text() == q("COMM3 Open"); }, 5000));
        EXPECT_EQ(d.PortButton()->text(), q("&Close"));

        struct Case {
            const char* name;
            QString text;
            QByteArray bytes;
        };
        // Texts are trimmed, filled with blanks to 24 characters and ended by CR: "HELLO" gets 19
        // blanks and "ok" 22, for 25 bytes either way. The third has 27 characters, is not cut,
        // and makes 28 bytes.
        const Case texts[] = {
            {"five letters, 19 spaces, CR", q("HELLO"), "HELLO                   \r"},
            {"trimmed first", q("   ok "), "ok                      \r"},
            {"longer than 24: unpadded", q("THIS TEXT IS LONGER THAN 24"), "THIS TEXT IS LONGER THAN 24\r"},
        };
        for (const Case& c : texts) {
            SCOPED_TRACE(c.name);
            d.TextBox()->setText(c.text);
            d.SendButton()->click();
            EXPECT_EQ(station.Bytes(c.bytes.size()), c.bytes);
            EXPECT_TRUE(d.TextBox()->text().isEmpty());
        }

        d.BeepButton()->click();
        EXPECT_EQ(station.Bytes(2), QByteArray("\x0f\r"));

        d.ResetButton()->click();
        // Reset sends one byte with no CR and then leaves the port closed, as the label and the
        // button text show.
        EXPECT_EQ(station.Bytes(1), QByteArray("\xc8"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.StateLabel()->text() == q("COMM3 Close"); }, 5000));
        EXPECT_EQ(d.PortButton()->text(), q("&Open"));
        EXPECT_FALSE(d.BeepButton()->isEnabled());
        EXPECT_FALSE(d.SendButton()->isEnabled());
        // After a reset the reset button stays enabled and a second press is answered by a
        // message. Closing with the port button, further down, disables it along with the other
        // two.
        EXPECT_TRUE(d.ResetButton()->isEnabled());
        d.ResetButton()->click();
        ASSERT_EQ(bench.messages.size(), 1u);
        EXPECT_EQ(bench.messages[0].text, q("Port Not Opened"));

        d.PortButton()->click();  // "&Open"
        EXPECT_EQ(d.PortButton()->text(), q("&Close"));
        EXPECT_TRUE(d.BeepButton()->isEnabled() && d.SendButton()->isEnabled() && d.ResetButton()->isEnabled());
        d.BeepButton()->click();
        EXPECT_EQ(station.Bytes(2), QByteArray("\x0f\r"));
        d.PortButton()->click();  // "&Close"
        EXPECT_FALSE(d.BeepButton()->isEnabled() || d.SendButton()->isEnabled() || d.ResetButton()->isEnabled());
        // The main reader's timer stays off while the dialog is up, even with the dialog's port
        // closed.
        EXPECT_FALSE(bench.reader->TimerActive(3));
    };
    bench.window->Panel(3)->CommButton()->click();
    // Without this a hook that was not called would leave its checks unrun and the test green.
    EXPECT_TRUE(shown);

    EXPECT_TRUE(bench.reader->PortOpen(3));
    EXPECT_TRUE(bench.reader->TimerActive(3));
    station.Send("173644\r\nP P P 001#");
    EXPECT_EQ(station.Replies(), QByteArray("Anna Keller     $SW\r"));
}

// "&Open" fails (the device went away): it stays "&Open" and says so; the
// main port cannot be reopened either, and the program goes on.
TEST(ClassicCommDialog, OpenThatFailsStaysOpen) {
    // Port 5 is the witness: it must still be served after port 3 has lost its device.
    Bench bench(std::nullopt, {3, 5});
    bench.window->onCommDialogShown = [&](CommDialog& d) {
        const Closer closer{d};
        // The dialog comes up with its port open, so it is closed first; stopping the terminal
        // then makes the next open fail.
        d.PortButton()->click();  // "&Close"
        bench.ptys[3]->Stop();
        d.PortButton()->click();  // "&Open"
        EXPECT_EQ(d.PortButton()->text(), q("&Open"));
        EXPECT_FALSE(d.BeepButton()->isEnabled() || d.SendButton()->isEnabled() || d.ResetButton()->isEnabled());
        ASSERT_EQ(bench.messages.size(), 1u);
        EXPECT_EQ(bench.messages[0].text, q("Device Not Open "));
        EXPECT_EQ(bench.messages[0].icon, QMessageBox::Information);
    };
    bench.window->Panel(3)->CommButton()->click();
    EXPECT_FALSE(bench.reader->PortOpen(3));
    // The timer runs although the port is closed, so an active timer does not mean an open port.
    EXPECT_TRUE(bench.reader->TimerActive(3));
    ASSERT_FALSE(bench.reports.isEmpty());
    EXPECT_TRUE(bench.reports.last().startsWith(q("port 3: "))) << qPrintable(bench.reports.last());
    EXPECT_EQ(bench.ended, 0);
    bench.stations[5]->Send("100002\r\nP P P 005#");
    EXPECT_EQ(bench.stations[5]->Replies(), QByteArray("Li Wei          $W\r"));
}

// A port that cannot be opened: the message instead of the dialog, and the
// main port is tried again with its timer armed.
TEST(ClassicCommDialog, DeviceNotOpenInsteadOfTheDialog) {
    Bench bench;
    bool shown = false;
    bench.window->onCommDialogShown = [&](CommDialog&) { shown = true; };
    bench.window->Panel(1)->CommButton()->click();
    EXPECT_FALSE(shown);
    ASSERT_EQ(bench.messages.size(), 1u);
    EXPECT_EQ(bench.messages[0].text, q("Device Not Open "));
    EXPECT_EQ(bench.messages[0].icon, QMessageBox::Information);
    EXPECT_TRUE(bench.reader->TimerActive(1));
    EXPECT_FALSE(bench.reader->PortOpen(1));
    EXPECT_EQ(bench.ended, 0);
}

// The path dialog writes ports 1 to 6 and keeps 7 and 8; descriptions are
// the reader's at once, captions follow at the next start.
TEST(ClassicPathDialog, WritesTheIniFile) {
    Bench bench;
    bench.window->PathAction()->trigger();
    PathDialog* d = bench.window->PathDialogWindow();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    // Not modal, so trigger returns with the dialog open and the test drives it from outside,
    // without a hook like the serial dialog's.
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->windowTitle(), q("Path Setting"));
    EXPECT_EQ(d->PathBox(1)->text(), q("D:\\ESD\\gate1.db"));
    EXPECT_EQ(d->DescriptionBox(2)->text(), q("Line 2 gate"));

    for (int row = 1; row <= PathDialog::kRows; ++row) {
        // The blanks around the values must be gone once saved: row 3 is typed as "
        // D:\site\gate3.db " and stored as "D:\site\gate3.db".
        d->PathBox(row)->setText(QStringLiteral("  D:\\site\\gate%1.db ").arg(row));
        d->DescriptionBox(row)->setText(QStringLiteral(" Gate %1  ").arg(row));
    }
    d->SettingButton()->click();
    EXPECT_FALSE(d->isVisible());

    for (int port = 1; port <= kPorts; ++port) {
        SCOPED_TRACE(port);
        const QString path = ReadIniString(q("DatabasePath"), QStringLiteral("comm%1").arg(port), q("?"), bench.IniPath());
        const QString desc = ReadIniString(q("Description"), QStringLiteral("desc%1").arg(port), q("?"), bench.IniPath());
        if (port <= 6) {
            EXPECT_EQ(path, QStringLiteral("D:\\site\\gate%1.db").arg(port));
            EXPECT_EQ(desc, QStringLiteral("Gate %1").arg(port));
            EXPECT_EQ(bench.reader->Description(port), QStringLiteral("Gate %1").arg(port));
        }
    }
    EXPECT_EQ(ReadIniString(q("DatabasePath"), q("comm7"), {}, bench.IniPath()), q("C:\\seven.db"));
    EXPECT_EQ(ReadIniString(q("DatabasePath"), q("comm8"), {}, bench.IniPath()), q("C:\\eight.db"));
    EXPECT_EQ(ReadIniString(q("Description"), q("desc7"), {}, bench.IniPath()), q("Clean room"));
    EXPECT_EQ(ReadIniString(q("Description"), q("desc8"), {}, bench.IniPath()), q("Dock"));
    // The panel still has the caption it was built with, though the reader already answers "Gate
    // 2".
    EXPECT_EQ(bench.Caption(2), q("COMM 2 Line 2 gate"));
    // The next opening shows what was saved, trimmed as it was.
    bench.window->PathAction()->trigger();
    EXPECT_EQ(d->PathBox(3)->text(), q("D:\\site\\gate3.db"));
    EXPECT_EQ(d->DescriptionBox(3)->text(), q("Gate 3"));
    d->close();

    // The next start.
    QFile file(bench.IniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The saved bytes become the INI file of a second bench in its own directory, which stands for
    // the restarted program. It needs no station, as captions are what is compared.
    Bench next(std::nullopt, {}, file.readAll());
    EXPECT_EQ(next.Caption(2), q("COMM 2 Gate 2"));
    EXPECT_EQ(next.Caption(7), q("COMM 7 Clean room"));
}

// Each opening shows the values in effect: text typed and given up is gone,
// and a later "&Setting" writes the values in effect, not that text.
TEST(ClassicPathDialog, AnEditGivenUpIsNotShownAgainNorWritten) {
    const std::pair<const char*, std::function<void(PathDialog&)>> ways[] = {
        {"Esc", [](PathDialog& d) { QTest::keyClick(d.DescriptionBox(2), Qt::Key_Escape); }},
        {"the window closed", [](PathDialog& d) { EXPECT_TRUE(d.close()); }},
    };
    for (const auto& [name, giveUp] : ways) {
        SCOPED_TRACE(name);
        Bench bench;
        bench.window->PathAction()->trigger();
        PathDialog* d = bench.window->PathDialogWindow();
        ASSERT_NE(d, nullptr);
        // One edit goes into a path and the other replaces a whole description after selectAll;
        // both must be dropped when the dialog is given up.
        QTest::keyClicks(d->PathBox(1), q("\\given up"));
        d->DescriptionBox(2)->setFocus();
        d->DescriptionBox(2)->selectAll();
        QTest::keyClicks(d->DescriptionBox(2), q("Typed, then given up"));
        giveUp(*d);
        ASSERT_FALSE(d->isVisible());

        bench.window->PathAction()->trigger();
        d = bench.window->PathDialogWindow();
        ASSERT_TRUE(d && d->isVisible());
        EXPECT_EQ(d->PathBox(1)->text(), q("D:\\ESD\\gate1.db"));
        EXPECT_EQ(d->DescriptionBox(2)->text(), q("Line 2 gate"));
        // Saving straight after reopening must write back the values from before the edit, which
        // shows that the dropped text is gone from the dialog and not just from view.
        d->SettingButton()->click();
        EXPECT_EQ(ReadIniString(q("DatabasePath"), q("comm1"), {}, bench.IniPath()), q("D:\\ESD\\gate1.db"));
        EXPECT_EQ(ReadIniString(q("Description"), q("desc2"), {}, bench.IniPath()), q("Line 2 gate"));
        EXPECT_EQ(bench.reader->Description(2), q("Line 2 gate"));
    }
}

// scripts/screenshots renders the window into docs/ under Xvfb.
TEST(ClassicScreenshot, Window) {
    const QString shots = qEnvironmentVariable("KELVANE_SCREENSHOTS");
    if (shots.isEmpty()) GTEST_SKIP() << "KELVANE_SCREENSHOTS names no directory";
    // The clock is fixed before the bench is made, so the date and time in the picture do not
    // change from run to run.
    const FixedClock clock(MakeDateTime(2026, 12, 13, 7, 29, 58));
    Bench bench(std::nullopt, {1, 3, 4});
    bench.stations[1]->Send("100001\r\nP FL FH 001#");
    bench.stations[3]->Send("173644\r\nP P P 003#");
    bench.stations[4]->Send("555123\r\nF P P 004#");
    // Waiting for the replies makes sure the records have been handled before the window is
    // grabbed.
    for (int port : {1, 3, 4}) bench.stations[port]->Replies();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w)) w->close();
    bench.window->show();
    bench.window->raise();
    QTest::qWait(200);  // let the window manager map and paint it
    EXPECT_TRUE(bench.window->grab().save(shots + q("/classic.png")));
}

}  // namespace
