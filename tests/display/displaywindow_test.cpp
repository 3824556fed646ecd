// The screen rendered on the offscreen platform, read back as pixels.
#include "display/displaywindow.h"
#include "support/qtprint.h"

#include "common/process.h"
#include "display/artwork.h"
#include "display/layout.h"
#include "support/fixedclock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::display;

namespace {

// Turns the display's own colour triple into a fully opaque QColor, so that it can be compared
// directly with pixels read from a grabbed image.
QColor colour(const Rgb& c) { return QColor(c.red, c.green, c.blue); }

// Readings and letters follow the card number in the order wrist strap, left foot, right foot.
// Here the letters after $ are pHC, so the wrist strap passes, the left foot fails and the right
// foot stays white. The test case below expects exactly these three tints.
const char* kFail = "Result:88888, 150, 23, 5, Anna Keller    $pHCWS^8920201(23-Jan-2011),@11/02/06 13:20:21\r%";
const char* kPass = "Result:173644, 5.00, 8.00, 4.10, Anna Keller    $pPQSW@11/02/06 13:20:21\r%";

// These three arrays are indexed by Group, so their order must stay wrist strap, left foot, right
// foot. A swapped entry would make a test look at the wrong box or picture.
constexpr std::array<QRect, 3> kBoxes = {layout::txtWSVal, layout::txtLeftVal, layout::txtRightVal};
constexpr std::array<QRect, 3> kPictures = {layout::imgWS, layout::imgLeft, layout::imgRight};
constexpr std::array<Artwork, 3> kArt = {Artwork::WristStrap, Artwork::LeftFoot, Artwork::RightFoot};

// Counts exact matches only, so blended pixels on smoothed text edges are left out and the
// thresholds used with it can stay well under the full glyph area. The loops include bottom() and
// right(), because QRect reports the last row and column inside the rectangle.
int CountColour(const QImage& image, const QRect& area, const QColor& c) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y) == c ? 1 : 0;
    return n;
}

// FillProbe gives a point as fractions of the picture, so it is scaled by the picture's width and
// height and then moved to its place in the frame. The result is in frame coordinates, which is
// why the tests grab the frame and not the whole window.
QPoint Probe(Group g) {
    const QRect r = kPictures[g];
    const QPointF f = FillProbe(kArt[g]);
    return r.topLeft() + QPoint(int(f.x() * r.width()), int(f.y() * r.height()));
}

// Sends a wire message through Screen into the window and checks the pixels, so parsing, state and
// painting are covered together.
TEST(DisplayWindow, PassAndFailScreensInPixels) {
    struct Case {
        const char* what;
        const char* message;
        std::array<Tint, 3> tints;
        std::array<Rgb, 3> backs;
        Rgb result;
    };
    const Case cases[] = {
        {"fail", kFail, {Tint::Green, Tint::Red, Tint::White}, {colPassBack, colFailBack, colPassBack}, {255, 50, 50}},
        {"pass", kPass, {Tint::Green, Tint::Green, Tint::Green}, {colPassBack, colPassBack, colPassBack}, {50, 255, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window and screen for each case keep the fail colours from leaking into the pass
        // case. The window is never shown, since grab() renders a hidden widget too.
        DisplayWindow window(q("Gate 3"));
        Screen screen;
        screen.ShowVerdict(q(c.message));
        window.Render(screen.State());
        const QImage shot = window.Frame()->grab().toImage();
        for (Group g : kGroups) {
            const QRect box = kBoxes[g];
            // Five pixels in from the corner lies past the box's edge, so the sample reads its
            // background.
            EXPECT_EQ(shot.pixelColor(box.topLeft() + QPoint(5, 5)), colour(c.backs[g])) << "box " << g;
            EXPECT_EQ(shot.pixelColor(Probe(g)), TintColour(c.tints[g])) << "picture " << g;
        }
        // The verdict colour must be present in quantity and the opposite colour must be missing
        // altogether. The second check catches a label that keeps painting in an old or mixed
        // colour.
        EXPECT_GT(CountColour(shot, layout::lblResult, colour(c.result)), 200);
        EXPECT_EQ(CountColour(shot, layout::lblResult, colour(c.result == kDeniedColour ? kAllowedColour : kDeniedColour)), 0);
        EXPECT_EQ(shot.pixelColor(layout::txtEmpName.topLeft() + QPoint(5, 5)), QColor(0, 64, 0));
        // Reading texts in their colours: fail red on the left foot only.
        EXPECT_EQ(CountColour(shot, kBoxes[kLeftFoot], colour(colFailFore)) > 20, c.backs[kLeftFoot] == colFailBack);
        // The wrist strap passes in both messages, so its reading has the pass colour in each
        // case.
        EXPECT_GT(CountColour(shot, kBoxes[kWristStrap], colour(colPassFore)), 20);
    }
}

TEST(DisplayWindow, ClearedScreenShowsWhitePicturesAndEmptyBoxes) {
    DisplayWindow window(q("Gate 3"));
    Screen screen;
    // The failing verdict is rendered first so that the boxes, pictures and result have something
    // to lose. Clearing a window that had shown nothing would prove little.
    screen.ShowVerdict(q(kFail));
    window.Render(screen.State());
    screen.ClearDisplay();
    window.Render(screen.State());
    const QImage shot = window.Frame()->grab().toImage();
    for (Group g : kGroups) {
        EXPECT_EQ(shot.pixelColor(Probe(g)), QColor(Qt::white)) << g;
        // The box is shrunk by 3 pixels on each side to leave out its border, which takes 6 off
        // both width and height. Every remaining pixel must have the pass background, so even one
        // pixel of leftover text fails the check.
        EXPECT_EQ(CountColour(shot, kBoxes[g].adjusted(3, 3, -3, -3), colour(colPassBack)),
                  (kBoxes[g].width() - 6) * (kBoxes[g].height() - 6)) << g;
    }
    EXPECT_EQ(CountColour(shot, layout::lblResult, colour(kDeniedColour)), 0);
}

// Frame colour first, then back colour: a navy frame around a white panel;
// the title turns from yellow to the animation's colour.
TEST(DisplayWindow, FrameColoursAndTitle) {
    DisplayWindow window(q("Gate 3"));
    Screen screen;
    window.Render(screen.State());
    TitledFrame* frame = window.Frame();
    EXPECT_EQ(frame->FrameColor(), QColor(0, 0, 64));
    EXPECT_EQ(frame->BackColor(), QColor(Qt::white));
    EXPECT_EQ(frame->TitleColor(), QColor(255, 255, 0));
    EXPECT_EQ(frame->Caption(), q("Gate 3"));
    QImage shot = frame->grab().toImage();
    // Three samples find the border: 10 pixels down from the top and 2 pixels in from the left are
    // still navy, while 20 pixels in from the left is already the white panel.
    EXPECT_EQ(shot.pixelColor(frame->width() / 2, 10), QColor(0, 0, 64));
    EXPECT_EQ(shot.pixelColor(20, frame->height() / 2), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(2, frame->height() / 2), QColor(0, 0, 64));

    // One tick is enough to change the title colour, but the window shows it only after the next
    // Render.
    screen.AnimationTick();
    window.Render(screen.State());
    EXPECT_EQ(frame->TitleColor(), QColor(150, 150, 255));
    shot = frame->grab().toImage();
    EXPECT_GT(CountColour(shot, frame->TitleLabel()->geometry(), QColor(150, 150, 255)), 50);
}

TEST(DisplayWindow, WelcomeBlinks) {
    DisplayWindow window(q("Gate 3"));
    auto* welcome = window.findChild<QLabel*>(q("lblWelcome"));
    ASSERT_NE(welcome, nullptr);
    // isVisible() is true only when every parent is visible as well, so without this show() the
    // last check would fail whatever Render did.
    window.show();
    ScreenState state;
    state.welcomeVisible = false;
    window.Render(state);
    EXPECT_FALSE(welcome->isVisible());
    state.welcomeVisible = true;
    window.Render(state);
    EXPECT_TRUE(welcome->isVisible());
}

TEST(DisplayWindow, FullScreenBorderlessWithVersionUnderTheFrame) {
    DisplayWindow window(q("Gate 3"));
    window.ShowOnScreen();
    // Lets pending show and resize events run, so that the geometry read below is the final one.
    QApplication::processEvents();
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.geometry(), window.screen()->geometry());

    const QRect frame = window.Frame()->geometry();
    EXPECT_EQ(frame.size(), QSize(894, 632));  // 13410 x 9480 twips, unscaled
    EXPECT_EQ(frame.center(), window.rect().center());
    const QRect version = window.VersionLabel()->geometry();
    // bottom() is the last row inside the frame, so + 1 gives the first row below it. 50 / 15 is
    // an integer division that gives 3, which leaves a gap of three pixels.
    EXPECT_EQ(version.top(), frame.bottom() + 1 + 50 / 15);
    EXPECT_EQ(version.right(), frame.right());
    const Version v = ProgramVersion();
    EXPECT_EQ(window.VersionLabel()->text(), FormatVersion(v.major, v.minor, v.revision));
}

TEST(DisplayWindow, OnlyAltF4Ends) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool ends;
    };
    // The keypad modifier is ignored, while Ctrl or Shift held along with Alt stops the key from
    // ending the program.
    const Case cases[] = {
        {Qt::Key_F4, Qt::AltModifier, true},
        {Qt::Key_F4, Qt::AltModifier | Qt::KeypadModifier, true},
        {Qt::Key_F4, Qt::AltModifier | Qt::ControlModifier, false},
        {Qt::Key_F4, Qt::AltModifier | Qt::ShiftModifier, false},
        {Qt::Key_F4, Qt::NoModifier, false},
        {Qt::Key_F3, Qt::AltModifier, false},
        {Qt::Key_Escape, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << int(c.mods));
        DisplayWindow window(q("Gate 3"));
        QSignalSpy ends(&window, &DisplayWindow::EndRequested);
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods);
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack and the spy can be read on the next line.
        QApplication::sendEvent(&window, &press);
        EXPECT_EQ(ends.count(), c.ends ? 1 : 0);
    }

    DisplayWindow window(q("Gate 3"));
    QSignalSpy ends(&window, &DisplayWindow::EndRequested);
    window.show();
    window.close();  // as the window manager asks
    EXPECT_EQ(ends.count(), 1);
}

// Wire text is shown as it is, never read as markup.
TEST(DisplayWindow, NamesAreShownAsPlainText) {
    DisplayWindow window(q("Gate 3"));
    ScreenState state;
    // A QLabel left on its automatic text format would take these tags for rich text and show a
    // bold name without them.
    state.empName = q("<b>Anna</b>");
    window.Render(state);
    auto* name = window.findChild<QLabel*>(q("txtEmpName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), q("<b>Anna</b>"));
}

// scripts/screenshots runs this under Xvfb with KELVANE_SCREENSHOTS set.
TEST(DisplayWindow, Screenshots) {
    const QString shots = qEnvironmentVariable("KELVANE_SCREENSHOTS");
    if (shots.isEmpty()) GTEST_SKIP() << "KELVANE_SCREENSHOTS not set";
    // Held at a fixed time for the whole loop, so nothing that asks for the time varies between
    // runs.
    FixedClock clock(MakeDateTime(2026, 3, 12, 7, 42, 18));
    for (const auto& [file, message] :
         {std::pair{"display-pass.png", "Result:173644, 5.00, 8.00, 4.10, Anna Keller    $pPQSW@26/03/12 07:42:18\r%"},
          std::pair{"display-fail.png", "Result:173644, 12.6, 8.00, 150, Anna Keller    $hPISW@26/03/12 07:43:05\r%"}}) {
        DisplayWindow window(q("ESD Entrance Check"));
        Screen screen;
        screen.ShowVerdict(q(message));
        screen.AnimationTick();
        window.Render(screen.State());
        window.ShowOnScreen();
        QApplication::processEvents();
        // save() returns false when the file cannot be written, so a folder that does not exist
        // fails the test.
        EXPECT_TRUE(window.grab().save(shots + q("/") + q(file)));
    }
}

}  // namespace
