// The built tessaview, offscreen on a 1024 x 768 screen, fed through a
// pseudo-terminal pair; its screen is read from the picture it writes on
// every change (TESSAVIEW_SNAPSHOT).
#include "common/process.h"
#include "support/testtimings.h"
#include "display/artwork.h"
#include "display/layout.h"
#include "display/screen.h"
#include "support/ptypair.h"
#include "support/qtprint.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace kelvane;
using namespace kelvane::display;

namespace {

// Runs the built program as a child process and judges it from outside, by the picture it writes,
// its standard error and its exit code. Tessaview owns the process with its environment and
// temporary directory, and Station writes bytes into the far end of the pseudo-terminal. WaitFor
// polls the picture file until a condition holds and returns it as a Snapshot, whose state lines
// and pixels the tests then check. The environment is handed over in Start, so it has to be
// complete by then. Two further tests read the window hints from an X server and the answers to
// command-line options.
QColor colour(const Rgb& c) { return QColor(c.red, c.green, c.blue); }

const QByteArray kFail =
    "Result:88888, 150, 23, 5, Anna Keller    $pHCWS^8920201(23-Jan-2011),@11/02/06 13:20:21\r%";
// Ends in its own "\r%", so one Send of it is enough for a verdict.
const QByteArray kPass = "Result:173644, 5.00, 8.00, 4.10, Anna Keller    $pPQSW@11/02/06 13:20:21\r%";

// One picture of the running program and the state written into it.
struct Snapshot {
    QImage image;
    QMap<QString, QString> state;
    // A key that is not in the picture reads as an empty string here and as 0 in Int, so a check
    // for empty or 0 cannot tell a missing key from a cleared one.
    QString operator[](const char* key) const { return state.value(q(key)); }
    int Int(const char* key) const { return state.value(q(key)).toInt(); }
    // Reads "x,y,width,height", so "0,0,1024,768" is the whole screen. A value without exactly
    // four parts gives a null rectangle, over which Dark and Count find 0 pixels.
    QRect Rect(const char* key) const {
        const QStringList p = state.value(q(key)).split(QLatin1Char(','));
        return p.size() == 4 ? QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()) : QRect();
    }
    // A control of the frame, in window pixels.
    QRect InFrame(const QRect& r) const { return r.translated(Rect("frame").topLeft()); }
    QColor At(QPoint p) const { return image.pixelColor(p); }
    // Counts pixels of lightness below 100 on a scale of 0 to 255. QRect's bottom and right are
    // the last row and column inside it, hence the <= in both loops.
    int Dark(const QRect& area) const {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y).lightness() < 100 ? 1 : 0;
        return n;
    }
    // Only exact matches count, so the blended pixels at the edges of smoothed letters are left
    // out.
    int Count(const QRect& area, const QColor& c) const {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y) == c ? 1 : 0;
        return n;
    }
};

class Tessaview {
public:
    // Starts from the environment of the test run and overrides what would make a run depend on
    // the machine: the timings, the screen and the places for files.
    Tessaview() : env_(QProcessEnvironment::systemEnvironment()) {
        env_.insert(q("KELVANE_TIMINGS"), q(kTestTimings));
        QFile config(dir_.filePath(q("screen.json")));
        config.open(QIODevice::WriteOnly);
        config.write(R"({"screens": [{"name": "gate", "x": 0, "y": 0, "width": 1024, "height": 768,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        // Closing flushes the description to disk before a child process can read it.
        config.close();
        env_.insert(q("QT_QPA_PLATFORM"), q("offscreen:configfile=") + config.fileName());
        env_.insert(q("TESSAVIEW_SNAPSHOT"), Snap());
        env_.insert(q("XDG_RUNTIME_DIR"), dir_.path());
    }
    // Asks the program to end and kills it only after 10 s. A program that never started or has
    // already ended needs neither.
    ~Tessaview() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QString Dir() const { return dir_.path(); }
    QString Snap() const { return dir_.filePath(q("screen.png")); }
    // Replaces a value that the constructor set, as the X test does with QT_QPA_PLATFORM. A call
    // after Start does not reach the running program.
    void SetEnvironment(const char* name, const QString& value) { env_.insert(q(name), value); }

    // True means only that the process runs. Its first picture may still be to come, so tests go
    // on with WaitFor.
    bool Start(const QStringList& arguments) {
        process_.setProcessEnvironment(env_);
        process_.start(q(TESSAVIEW), arguments);
        return process_.waitForStarted(10000);
    }
    bool Running() const { return process_.state() == QProcess::Running; }
    // The program's own lines on standard error (the platform may add others).
    QByteArray Stderr() {
        // waitForReadyRead watches the current read channel, which is standard output unless it is
        // changed.
        process_.setReadChannel(QProcess::StandardError);
        // Collects until nothing has come for 300 ms, so a line still on its way is not missed.
        while (process_.waitForReadyRead(300)) {}
        // Text is kept from call to call, so a later call returns the earlier lines again,
        // followed by the new ones.
        err_ += process_.readAllStandardError();
        QByteArray own;
        for (const QByteArray& line : err_.split('\n'))
            if (line.startsWith("tessaview")) own += line + '\n';
        return own;
    }

    // The first snapshot that satisfies done, within a generous time.
    Snapshot WaitFor(const std::function<bool(const Snapshot&)>& done, int timeoutMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        Snapshot s;
        while (clock.elapsed() < timeoutMs && Running()) {
            s = Read();
            // An empty state means that no picture could be read yet; done is not asked about it
            // and the file is read again 20 ms later.
            if (!s.state.isEmpty() && done(s)) return s;
            QThread::msleep(20);
        }
        // This marks the test as failed but does not end it: the caller gets the last snapshot,
        // which may be empty, and its own checks still run.
        ADD_FAILURE() << "no such screen; the last one:\n" << s.image.text(q("tessaview")).toStdString();
        return s;
    }

private:
    Snapshot Read() const {
        Snapshot s;
        // A missing or unreadable file is no failure here. It gives an empty snapshot, and WaitFor
        // tries again.
        if (!s.image.load(Snap(), "png")) return s;
        // Each line is key=value, cut at the first "=" only: "name=a=b" would give the key "name"
        // and the value "a=b".
        for (const QString& line : s.image.text(q("tessaview")).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            s.state.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        return s;
    }

    // Declared before the process, so it is destroyed after it, and the directory goes only when
    // the program no longer writes its picture there.
    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QProcess process_;
    QByteArray err_;
};

// The device at the other end of the line, played by the test.
class Station {
public:
    explicit Station(const QString& device) : port_(device) {
        port_.setBaudRate(9600);
        opened_ = port_.open(QIODevice::ReadWrite);
    }
    bool Opened() const { return opened_; }
    void Send(const QByteArray& bytes) {
        port_.write(bytes);
        // No event loop runs in these tests, so without this wait the bytes would stay in the
        // port's buffer.
        port_.waitForBytesWritten(1000);
    }
    QByteArray Received() {
        // Gives an answer 300 ms to arrive; an empty result means silence for that long.
        port_.waitForReadyRead(300);
        return port_.readAll();
    }

private:
    QSerialPort port_;
    bool opened_ = false;
};

// A Group is the index into these three arrays and into the arguments of ExpectScreen, so all keep
// one order: wrist strap, left foot, right foot.
constexpr std::array<QRect, 3> kBoxes = {layout::txtWSVal, layout::txtLeftVal, layout::txtRightVal};
constexpr std::array<QRect, 3> kPictures = {layout::imgWS, layout::imgLeft, layout::imgRight};
constexpr std::array<Artwork, 3> kArt = {Artwork::WristStrap, Artwork::LeftFoot, Artwork::RightFoot};

// Box backgrounds, picture tints and the verdict's colour, in pixels.
void ExpectScreen(const Snapshot& s, std::array<Rgb, 3> backs, std::array<Tint, 3> tints, Rgb result) {
    for (Group g : kGroups) {
        const QRect box = s.InFrame(kBoxes[g]);
        // One pixel near the corner stands for the whole background, away from the edge of the
        // box.
        EXPECT_EQ(s.At(box.topLeft() + QPoint(5, 5)), colour(backs[g])) << "box " << g;
        const QRect pic = s.InFrame(kPictures[g]);
        // The probe is a fraction of the picture's size: (0.5, 0.25) in a picture of 40 x 80 would
        // be read at pixel (20, 20).
        const QPointF f = FillProbe(kArt[g]);
        EXPECT_EQ(s.At(pic.topLeft() + QPoint(int(f.x() * pic.width()), int(f.y() * pic.height()))),
                  TintColour(tints[g]))
            << "picture " << g;
    }
    // The text has no fixed pixel count, so a lower bound must do. For a blank screen the caller
    // passes white, and the empty label itself is counted.
    EXPECT_GT(s.Count(s.InFrame(layout::lblResult), colour(result)), 200);
}

TEST(TessaviewE2E, VerdictsOnAPseudoTerminal) {
    Tessaview view;
    PtyPair pair(view.Dir());
    ASSERT_TRUE(pair.Ready());
    view.SetEnvironment("TESSAVIEW_TICK_MS", q("20"));  // 101 ticks in about 2 s
    ASSERT_TRUE(view.Start({q("-serialport"), q("1"), pair.A(), q("-caption"), q("Gate 3")}));
    // Nothing is sent until the program reports the line open.
    Snapshot s = view.WaitFor([](const Snapshot& s) { return s["line"] == q("open"); });
    EXPECT_EQ(s["window"], q("0,0,1024,768"));
    EXPECT_EQ(s["fullscreen"], q("1"));
    Station station(pair.B());
    ASSERT_TRUE(station.Opened());

    // A message in pieces, each in a tick of its own, is shown once.
    int sent = 0;
    // The cuts fall inside the word "Result" and inside the code after "$", so a reader that took
    // each piece for a message would fail.
    for (const QByteArray& piece : {QByteArray("Resu"), QByteArray("lt:88888, 150, 23, 5, Anna Keller    $pH"),
                                    QByteArray("CWS^8920201(23-Jan-2011),@11/02/06 13:20:21\r")}) {
        station.Send(piece);
        sent += int(piece.size());
        // The next piece goes out only when the program holds all bytes so far: 4, then 44, then
        // 88. Without this wait, pieces could arrive together in one read.
        view.WaitFor([&](const Snapshot& s) { return s.Int("pending") == sent; });
    }
    station.Send("%");
    s = view.WaitFor([](const Snapshot& s) { return s.Int("verdicts") == 1; });
    EXPECT_EQ(s["id"], q("88888"));
    EXPECT_EQ(s["name"], q("Anna Keller"));
    // The message has year/month/day, so 11/02/06 is shown as 6 February 2011.
    EXPECT_EQ(s["time"], q("13:20:21 06-Feb-2011"));
    // The state holds a backslash and an "r" as two characters, so the line break in the label
    // does not split the state line.
    EXPECT_EQ(s["result"], q("ESD NON-COMPLIANCE\\rENTRY DENIED"));
    EXPECT_EQ(s.Int("pending"), 0);
    // The third group has the pass background but a white picture, unlike a passed one, whose
    // picture is green.
    ExpectScreen(s, {colPassBack, colFailBack, colPassBack}, {Tint::Green, Tint::Red, Tint::White}, kDeniedColour);

    // The screen blanks 101 animation ticks after the verdict.
    s = view.WaitFor([](const Snapshot& s) { return s.Int("blank.tick") > s.Int("verdict.tick"); });
    // Both values are the program's own tick numbers, so a slow machine does not change the
    // difference.
    EXPECT_EQ(s.Int("blank.tick") - s.Int("verdict.tick"), 101);
    EXPECT_EQ(s["id"], QString());
    EXPECT_EQ(s["result"], QString());
    // Blanking the screen is not a verdict and leaves the count alone.
    EXPECT_EQ(s.Int("verdicts"), 1);
    ExpectScreen(s, {colPassBack, colPassBack, colPassBack}, {Tint::White, Tint::White, Tint::White}, {255, 255, 255});

    station.Send(kPass);
    s = view.WaitFor([](const Snapshot& s) { return s.Int("verdicts") == 2; });
    EXPECT_EQ(s["result"], q("ESD COMPLIANCE\\rENTRY ALLOWED"));
    ExpectScreen(s, {colPassBack, colPassBack, colPassBack}, {Tint::Green, Tint::Green, Tint::Green}, kAllowedColour);

    // "!" clears at once.
    station.Send("!");
    s = view.WaitFor([](const Snapshot& s) { return s.Int("clears") == 1; });
    EXPECT_EQ(s["id"], QString());
    EXPECT_EQ(s["time"], QString());
    EXPECT_EQ(s["ws.picture"], q("white"));
    EXPECT_EQ(s.Int("verdicts"), 2);
    EXPECT_EQ(s.Count(s.InFrame(layout::lblResult), colour(kAllowedColour)), 0);

    EXPECT_TRUE(station.Received().isEmpty());  // never a byte back on the line
    EXPECT_TRUE(view.Running());
    // A line that opens at the first attempt is not reported; the next test expects a report only
    // after a failure.
    EXPECT_EQ(view.Stderr(), QByteArray());
}

// No device at all: up full screen with the version label, one line on
// standard error, and the line found once it is plugged in.
TEST(TessaviewE2E, NoDeviceComesUpAndKeepsTrying) {
    Tessaview view;
    const QString device = view.Dir() + q("/ttyUSB-later");
    ASSERT_TRUE(view.Start({q("-serialport"), q("1"), device}));
    // Two attempts have failed by now, so the single line expected on standard error shows that
    // the repeats are not reported.
    Snapshot s = view.WaitFor([](const Snapshot& s) { return s.Int("attempts") >= 2; });
    EXPECT_EQ(s["line"], q("closed"));
    EXPECT_EQ(s["window"], q("0,0,1024,768"));
    EXPECT_EQ(s["screen"], q("0,0,1024,768"));
    EXPECT_EQ(s["fullscreen"], q("1"));
    EXPECT_EQ(s["frameless"], q("1"));
    EXPECT_EQ(s.Rect("frame"), layout::FrameOn(QSize(1024, 768)));
    const Version v = ProgramVersion();
    EXPECT_EQ(s["version"], FormatVersion(v.major, v.minor, v.revision));
    EXPECT_EQ(s.Rect("version.rect"), layout::VersionOn(QSize(1024, 768)));
    EXPECT_GT(s.Dark(s.Rect("version.rect")), 20);  // the label is drawn
    EXPECT_EQ(s.At(QPoint(5, 5)), QColor(Qt::white));            // margin around the frame
    EXPECT_EQ(s["id"], QString());
    EXPECT_EQ(s["ws.picture"], q("white"));

    // The system's reason follows the colon and varies, so only the start and the end of the line
    // are compared.
    const QByteArray expected = "tessaview: cannot open serial port 1 (" + device.toLocal8Bit() + "): ";
    const QByteArray err = view.Stderr();
    EXPECT_TRUE(err.startsWith(expected)) << err.constData();
    EXPECT_TRUE(err.endsWith("; trying again every 0.5 s\n")) << err.constData();  // the test's line-retry
    EXPECT_EQ(err.count('\n'), 1) << err.constData();

    // The new pair takes the very path the program has been trying.
    PtyPair plugged(view.Dir(), q("ttyUSB-later"), q("station"));
    ASSERT_TRUE(plugged.Ready());
    s = view.WaitFor([](const Snapshot& s) { return s["line"] == q("open"); });
    Station station(plugged.B());
    station.Send("No: 4711 #");
    s = view.WaitFor([](const Snapshot& s) { return s.Int("cardnumbers") == 1; });
    EXPECT_EQ(s["id"], q("4711"));
    // Stderr still begins with the earlier failure, hence the check of the end alone.
    EXPECT_TRUE(view.Stderr().endsWith(QByteArray("tessaview: serial port 1 (" + device.toLocal8Bit() + ") open\n")));
}

// A private X server; it says its display number on standard output.
class XServer {
public:
    XServer() {
        // With -displayfd the server picks a free display number itself and writes it to
        // descriptor 1, so test runs side by side do not clash.
        server_.start(q("Xvfb"), {q("-displayfd"), q("1"), q("-screen"), q("0"), q("1024x768x24"), q("-nolisten"), q("tcp")});
        if (!server_.waitForStarted(10000)) return;
        QByteArray out;
        while (!out.contains('\n') && server_.waitForReadyRead(20000)) out += server_.readAllStandardOutput();
        // Output of "99\n" becomes ":99". Without a full line the name stays empty, which the test
        // asserts against.
        if (out.contains('\n')) display_ = q(":") + QString::fromLatin1(out.trimmed());
    }
    ~XServer() {
        server_.terminate();
        server_.waitForFinished(10000);
    }
    QString Display() const { return display_; }  // empty when it did not come up

    // What xprop reads from the top-level window of that name, once it
    // holds ready (a hint the toolkit sets when it maps the window).
    QString WindowProperties(const QString& name, const QString& ready, const QStringList& atoms) const {
        QElapsedTimer clock;
        clock.start();
        QString text;
        while (clock.elapsed() < 20000) {
            QProcess xprop;
            // xprop looks once and exits, so each round starts a new one until the window exists
            // and carries the hint.
            xprop.start(q("xprop"), QStringList{q("-display"), display_, q("-name"), name} + atoms);
            if (!xprop.waitForFinished(10000)) break;
            // Error output is added so that the failure message can show why xprop found nothing.
            text = QString::fromLatin1(xprop.readAllStandardOutput() + xprop.readAllStandardError());
            if (xprop.exitCode() == 0 && text.contains(ready)) return text;
            QThread::msleep(50);
        }
        ADD_FAILURE() << "no window " << name.toStdString() << " with " << ready.toStdString() << ":\n" << text.toStdString();
        return text;
    }

private:
    QProcess server_;
    QString display_;
};

// The window as a window manager reads it, on X: its own hints say no
// decorations, full screen and no entry in the task bar.
TEST(TessaviewE2E, WindowHintsOnX) {
    // Declared before the program, so it is destroyed after it and the display outlives its
    // client.
    XServer x;
    ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not come up";
    Tessaview view;
    view.SetEnvironment("QT_QPA_PLATFORM", q("xcb"));
    view.SetEnvironment("DISPLAY", x.Display());
    ASSERT_TRUE(view.Start({q("-serialport"), q("1"), view.Dir() + q("/ttyUSB-none")}));
    view.WaitFor([](const Snapshot& s) { return s.Int("fullscreen") == 1; });

    const QString hints = x.WindowProperties(q("FAIL"), q("_NET_WM_STATE_FULLSCREEN"),
                                             {q("_NET_WM_STATE"), q("_NET_WM_WINDOW_TYPE"), q("_MOTIF_WM_HINTS")});
    QMap<QString, QStringList> values;
    // A line such as "_NET_WM_STATE(ATOM) = A, B" becomes the key "_NET_WM_STATE" with the list A,
    // B.
    for (const QString& line : hints.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        values.insert(line.section(QLatin1Char('('), 0, 0), line.section(q(" = "), 1).split(q(", ")));
    EXPECT_TRUE(values[q("_NET_WM_STATE")].contains(q("_NET_WM_STATE_SKIP_TASKBAR"))) << hints.toStdString();
    // The program's main window, not a tool palette of some other window.
    EXPECT_TRUE(values[q("_NET_WM_WINDOW_TYPE")].contains(q("_NET_WM_WINDOW_TYPE_NORMAL"))) << hints.toStdString();
    EXPECT_FALSE(values[q("_NET_WM_WINDOW_TYPE")].contains(q("_NET_WM_WINDOW_TYPE_UTILITY"))) << hints.toStdString();
    // Motif hints: flags, functions, decorations; flag 2 says decorations count.
    const QStringList motif = values[q("_MOTIF_WM_HINTS")];
    // An assertion, because the lines below index into the list.
    ASSERT_GE(motif.size(), 3) << hints.toStdString();
    EXPECT_TRUE(motif[0].toUInt(nullptr, 16) & 2) << hints.toStdString();
    EXPECT_EQ(motif[2].toUInt(nullptr, 16), 0u) << hints.toStdString();
}

TEST(TessaviewE2E, HelpVersionAndBadArguments) {
    struct Case {
        QStringList args;
        bool screen;  // run with a platform
        int code;
        const char* out;
        const char* err;
    };
    const Version v = ProgramVersion();
    // The table below keeps bare pointers into this array, so it has to outlive the loop.
    const QByteArray version = "tessaview " + FormatVersion(v.major, v.minor, v.revision).toLatin1() + "\n";
    const Case cases[] = {
        // Before anything else: no screen is needed.
        {{q("--help")}, false, 0, "usage: tessaview [-serialport 1 DEVICE] [-caption TEXT]", ""},
        {{q("-caption"), q("x"), q("--version")}, false, 0, version.constData(), ""},
        {{q("-port"), q("8001")}, true, 2, "", "tessaview: unknown argument: -port\n"},
        {{q("-serialport"), q("3"), q("/dev/ttyUSB0")}, true, 2, "",
         "tessaview: only serial port 1 is read: -serialport 1 DEVICE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(q(" ")).toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display named, a --help or --version that first connected to a screen would
        // fail.
        env.remove(q("DISPLAY"));
        env.remove(q("WAYLAND_DISPLAY"));
        if (c.screen) env.insert(q("QT_QPA_PLATFORM"), q("offscreen"));
        else env.remove(q("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(q(TESSAVIEW), c.args);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.code);
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        // Every text starts with "", so the cases with bad arguments make no demand on standard
        // output.
        EXPECT_TRUE(out.startsWith(c.out)) << out.constData();
        // Only contained, since the platform may add lines of its own. An empty text is contained
        // in anything, so the successful cases check for silence separately below.
        EXPECT_TRUE(err.contains(c.err)) << err.constData();
        if (c.code == 0) {
            EXPECT_TRUE(err.isEmpty()) << err.constData();
        }
    }
    QProcess help;
    help.start(q(TESSAVIEW), {q("--help")});
    ASSERT_TRUE(help.waitForFinished(20000));
    const QByteArray text = help.readAllStandardOutput();
    for (const char* word : {"-serialport 1 DEVICE", "-caption TEXT", "--version", "KELVANE_HOME", "TESSAVIEW_SNAPSHOT",
                             "9600"})
        EXPECT_TRUE(text.contains(word)) << word;
}

}  // namespace
