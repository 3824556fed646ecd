/*
 * Drives the button and the titled frame as a host would, with synthetic events and property
 * calls, and reads the outcome from painted pixels, signals and stored properties. The button's
 * faces are compared pixel by pixel at two sizes, because the gradients either run out of rows or
 * reach a colour limit. Further tests follow clicks, focus and events that arrive in the middle of
 * a press. For both controls, properties travel through a PropertyBag into a new object, which
 * shows what is stored and which defaults fill the gaps.
 */
#include "controls/titledframe.h"
#include "controls/xpbutton.h"
#include "support/qtprint.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {


// Delivers the event directly and returns after it was handled, so checks can follow at once.
// "button" is the one that changed, while "held" is the state after the event: a release therefore
// passes NoButton, and a drag has no changed button but a held one.
void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint at = {5, 5}) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Only Space carries text, as it would from a real keyboard; the other keys are known by their
// code alone.
void Key(QWidget* w, QEvent::Type type, int key) {
    QKeyEvent e(type, key, Qt::NoModifier, key == Qt::Key_Space ? q(" ") : QString());
    QApplication::sendEvent(w, &e);
}


// Runs each face test at every listed size. R is the last column, but B is one past the last row:
// at 75 x 23, R is 74 and B is 23, so the bottom line is B - 1.
class XPButtonFaces : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override {
        parent.resize(300, 200);
        button = new XPButton(&parent, q("XPButton1"));
        button->setGeometry(20, 20, GetParam().width(), GetParam().height());
        button->SetCaption(q(""));  // faces without text over them
        // Shown before the checks, so that the button has its final size and a visible parent.
        parent.show();
        W = GetParam().width();
        H = GetParam().height();
        R = W - 1;
        B = H;
    }
    // Reads the button's own surface, not the screen, so masked corners and neighbouring widgets
    // play no part.
    QColor At(int x, int y) const { return button->Surface().pixelColor(x, y); }
    // The dark outline is shared by the enabled faces. It is sampled in the middle of each side;
    // near the corners it is softened, with two lighter pixels on the edge and one in between on
    // the diagonal.
    void ExpectBorder() {
        EXPECT_EQ(At(W / 2, 0), QColor(0, 60, 116));
        EXPECT_EQ(At(0, H / 2), QColor(0, 60, 116));
        EXPECT_EQ(At(R, H / 2), QColor(0, 60, 116));
        EXPECT_EQ(At(W / 2, H - 1), QColor(0, 60, 116));
        for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {R - 1, 0}, {R, 1}, {0, B - 2}, {1, B - 1}, {R, B - 2}, {R - 1, B - 1}})
            EXPECT_EQ(At(x, y), QColor(122, 149, 168)) << x << "," << y;
        for (auto [x, y] : {std::pair{1, 1}, {R - 1, 1}, {1, B - 2}, {R - 1, B - 2}})
            EXPECT_EQ(At(x, y), QColor(37, 87, 131)) << x << "," << y;
    }
    QWidget parent;
    XPButton* button = nullptr;
    int W = 0, H = 0, R = 0, B = 0;
};

TEST_P(XPButtonFaces, Normal) {
    button->Redraw();
    ExpectBorder();
    const int x = W / 2;
    EXPECT_EQ(At(x, 3), QColor(255, 255, 253));
    EXPECT_EQ(At(x, 4), QColor(254, 254, 252));
    // Darkening stops at blue 229.
    const int last = B - 5;
    // Each row darkens every channel by one, from blue 253 at row 3 down to 229 at the lowest, so
    // 24 steps at most. At height 23 the last gradient row is 18 and takes 15 steps, giving 240,
    // 240, 238; at height 40 the limit applies and gives 231, 231, 229.
    const int steps = std::min(last - 3, 253 - 229);
    EXPECT_EQ(At(x, last), QColor(255 - steps, 255 - steps, 253 - steps));
    // The three rows below the gradient have fixed colours that do not depend on the height.
    EXPECT_EQ(At(x, B - 4), QColor(236, 235, 230));
    EXPECT_EQ(At(x, B - 3), QColor(226, 223, 214));
    EXPECT_EQ(At(x, B - 2), QColor(214, 208, 197));
    EXPECT_EQ(At(x, 1), parent.palette().color(QPalette::Base));  // above the face: background
}

TEST_P(XPButtonFaces, Focus) {
    // Sent directly, so the face does not depend on the window system making the window active.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(button, &in);
    ExpectBorder();
    EXPECT_EQ(At(2, 1), QColor(206, 231, 251));
    EXPECT_EQ(At(R - 2, 1), QColor(206, 231, 251));
    EXPECT_EQ(At(R - 1, 1), QColor(37, 87, 131));  // the outline's corner over it
    EXPECT_EQ(At(2, 2), QColor(188, 212, 246));
    EXPECT_EQ(At(2, 3), QColor(186, 211, 246));
    EXPECT_EQ(At(1, 3), QColor(186, 211, 246));  // the two-pixel pen
    EXPECT_EQ(At(R - 1, 3), QColor(186, 211, 246));
    EXPECT_EQ(At(2, 4), QColor(182, 208, 245));
    // Row 3 has the starting colour and each row after it takes 4, 3 and 1 off red, green and
    // blue. Height 23 gives 17 steps and 118, 160, 229; height 40 has 34 rows but stops after 19,
    // at 110, 154, 227.
    const int rows = (B - 4) - 3 + 1, n = std::min(rows, 246 - 227);
    const QColor last(186 - 4 * n, 211 - 3 * n, 246 - n);
    EXPECT_EQ(At(W / 2, B - 3), last);
    EXPECT_EQ(At(2, B - 2), QColor(77, 125, 193));
    EXPECT_EQ(At(W / 2, B - 2), QColor(97, 125, 229));
    EXPECT_EQ(At(R - 2, B - 2), QColor(77, 125, 193));
}

TEST_P(XPButtonFaces, Hover) {
    // A move with no button held is what turns hovering on.
    Mouse(button, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    ASSERT_TRUE(button->IsHover());
    ExpectBorder();
    EXPECT_EQ(At(W / 2, 1), QColor(255, 240, 207));
    EXPECT_EQ(At(W / 2, 2), QColor(253, 216, 137));
    EXPECT_EQ(At(1, 2), QColor(254, 223, 154));
    EXPECT_EQ(At(1, 3), QColor(253, 220, 147));
    EXPECT_EQ(At(R - 1, 3), QColor(253, 220, 147));
    EXPECT_EQ(At(2, 3), QColor(252, 210, 121));
    EXPECT_EQ(At(R - 2, 4), QColor(251, 206, 113));
    const int rows = (B - 3) - 3 + 1;
    int r = 252, g = 210, b = 121;
    // The test comes before the step, so blue passes the limit once: from 121 it reaches 57 after
    // eight steps, is still above 56, and ends at 49. Both heights have enough rows for these nine
    // steps and end at 243, 174, 49.
    for (int i = 0; i < rows; ++i)
        if (b > 56) r -= 1, g -= 4, b -= 8;
    EXPECT_EQ(At(W / 2, B - 3), QColor(r, g, b));
    EXPECT_EQ(At(W / 2, B - 2), QColor(229, 151, 0));
}

TEST_P(XPButtonFaces, Pressed) {
    Mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    ExpectBorder();
    const int x = W / 2;
    EXPECT_EQ(At(x, 1), QColor(209, 204, 192));
    EXPECT_EQ(At(x, 2), QColor(220, 216, 207));
    // Rows 3 and 4 share the starting colour; the darkening begins at row 5.
    EXPECT_EQ(At(x, 3), QColor(226, 225, 218));
    EXPECT_EQ(At(x, 4), QColor(226, 225, 218));
    EXPECT_EQ(At(x, 5), QColor(225, 224, 217));
    // The two lowest rows are lighter again, which makes the face look sunken.
    EXPECT_EQ(At(x, B - 3), QColor(234, 233, 227));
    EXPECT_EQ(At(x, B - 2), QColor(242, 241, 238));
}

TEST_P(XPButtonFaces, Disabled) {
    // No Redraw() follows: the setter has to repaint by itself.
    button->SetButtonEnabled(false);
    EXPECT_EQ(At(W / 2, 0), QColor(201, 199, 186));  // no dark outline
    EXPECT_EQ(At(W / 2, H / 2 - 2), QColor(245, 244, 234));
    // Three pixels at each corner take the outline's softened shade, and the next list adds two
    // paler ones beside them.
    for (auto [x, y] : {std::pair{0, 1}, {1, 1}, {1, 0}, {R - 1, 0}, {R - 1, 1}, {R, 1}, {0, B - 2}, {1, B - 2},
                        {1, B - 1}, {R, B - 2}, {R - 1, B - 2}, {R - 1, B - 1}})
        EXPECT_EQ(At(x, y), QColor(216, 213, 199)) << x << "," << y;
    for (auto [x, y] : {std::pair{1, 2}, {2, 1}, {R - 2, 1}, {R - 1, 2}, {1, B - 3}, {2, B - 2}, {R - 1, B - 3}, {R - 2, B - 2}})
        EXPECT_EQ(At(x, y), QColor(234, 233, 222)) << x << "," << y;
    // Presses are ignored entirely.
    QSignalSpy down(button, &XPButton::MouseDown);
    // Without the MouseDown signal and with the outline unchanged, the press has left no trace.
    Mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(down.count(), 0);
    EXPECT_EQ(At(W / 2, 0), QColor(201, 199, 186));
}

TEST_P(XPButtonFaces, CornerPixelsShowTheParent) {
    QPalette pal = parent.palette();
    // Magenta occurs in none of the faces, so finding it proves that the parent shows through.
    pal.setColor(QPalette::Window, QColor(255, 0, 255));
    parent.setPalette(pal);
    // Without this a child-level parent might not paint its Window colour at all.
    parent.setAutoFillBackground(true);
    button->Redraw();
    // Grabs the parent together with its child, since the button's own surface cannot show what
    // lies behind the corners.
    const QImage shot = parent.grab().toImage();
    const int x0 = 20, y0 = 20;
    // Only the four outermost pixels are left out; the checks below show that their neighbours on
    // the top edge are still painted.
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}})
        EXPECT_EQ(shot.pixelColor(x0 + x, y0 + y), QColor(255, 0, 255)) << x << "," << y;
    EXPECT_EQ(shot.pixelColor(x0 + 1, y0), QColor(122, 149, 168));
    EXPECT_EQ(shot.pixelColor(x0 + W / 2, y0), QColor(0, 60, 116));
}

// The lower size ends the normal and focus gradients for lack of rows, the higher one at their
// colour limits. The generator names the runs "75x23" and "120x40".
INSTANTIATE_TEST_SUITE_P(Sizes, XPButtonFaces, ::testing::Values(QSize(75, 23), QSize(120, 40)),
                         [](const auto& info) { return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height()); });

TEST(XPButton, AccessKeys) {
    struct Case { const char* caption; const char* key; };
    // The key is the lower-case letter after a single ampersand, and a doubled one stands for the
    // character itself. "A&&B&C" therefore gives "c", while two doubled pairs before the marker
    // give no key. An ampersand at the end marks nothing.
    for (const Case& c : {Case{"&Save", "s"}, Case{"Save && Exit", ""}, Case{"A&&B&C", "c"}, Case{"A&&B&&C&D", ""},
                          Case{"&", ""}, Case{"Save&", ""}, Case{"S", ""}, Case{"Cl&ear", "e"}, Case{"&&", ""}})
        EXPECT_EQ(XPButton::AccessKey(q(c.caption)), q(c.key)) << c.caption;
}

TEST(XPButton, ClicksOnlyForAnArmedLeftButton) {
    QWidget parent;
    auto* button = new XPButton(&parent);
    button->setGeometry(10, 10, 80, 25);
    parent.show();
    QApplication::processEvents();
    // The running count below is cumulative, so each check also shows that no earlier step sent a
    // click late.
    QSignalSpy clicks(button, &XPButton::Click);

    Mouse(button, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    // Column 40, row 3 tells the faces apart in this test: 226, 225, 218 is pressed and 255, 255,
    // 253 is normal.
    EXPECT_NE(button->Surface().pixelColor(40, 3), QColor(226, 225, 218));  // no pressed face
    Mouse(button, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(clicks.count(), 0);

    Mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    Mouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks.count(), 1);

    // Held left button dragged off: the normal face.
    Mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    // The first move stays inside and the second leaves the 80-pixel-wide button with the left
    // button still held.
    Mouse(button, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {5, 5});
    Mouse(button, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {200, 5});
    EXPECT_EQ(button->Surface().pixelColor(40, 3), QColor(255, 255, 253));
    Mouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {200, 5});
    EXPECT_EQ(clicks.count(), 1);  // released off the button

    // Keyboard: the same key down and up clicks; Space down with Enter up does not.
    Key(button, QEvent::KeyPress, Qt::Key_Space);
    EXPECT_EQ(button->Surface().pixelColor(40, 3), QColor(226, 225, 218));
    Key(button, QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 2);
    // The release must match the key that armed the button, so this pair adds no click and the
    // count stays at 2.
    Key(button, QEvent::KeyPress, Qt::Key_Space);
    Key(button, QEvent::KeyRelease, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 2);
    Key(button, QEvent::KeyPress, Qt::Key_Return);
    Key(button, QEvent::KeyRelease, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 3);
}

// A press lets pending events run before it shows the pressed face. A
// second press among them is the same gesture, not a nested one; a button
// its host closes meanwhile is left alone.
TEST(XPButton, PressYieldsToEventsSafely) {
    QWidget parent;
    auto* button = new XPButton(&parent);
    button->setGeometry(10, 10, 80, 25);
    parent.show();
    QApplication::processEvents();
    // The event is made on the heap because postEvent() takes ownership and deletes it after
    // delivery.
    auto pressEvent = [button] {
        return new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    };

    int downs = 0;
    QObject::connect(button, &XPButton::MouseDown, [&] {
        // Only the first MouseDown posts another press; otherwise each press would queue the next
        // one.
        if (++downs == 1) QCoreApplication::postEvent(button, pressEvent());
    });
    Mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(downs, 1);  // the posted press ran inside this one and was not a second press
    // Had the posted press still been waiting in the queue, it would be delivered here and raise
    // the count.
    QApplication::processEvents();
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(button->Surface().pixelColor(40, 3), QColor(226, 225, 218));  // pressed face
    // The release ends the gesture; the press that follows must count as a new one.
    Mouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);

    // Pressed again later, it reacts again.
    Mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(downs, 2);
    Mouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);

    // The host closes the button while the press yields.
    QObject::disconnect(button, &XPButton::MouseDown, nullptr, nullptr);
    QPointer<XPButton> watched(button);
    // The zero timer puts off the deletion until events are next processed. That happens while the
    // press yields, so the button disappears with its own event handler still on the stack and
    // must not touch its members afterwards.
    QObject::connect(button, &XPButton::MouseDown, [button] { QTimer::singleShot(0, [button] { delete button; }); });
    Mouse(button, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    // QPointer becomes null when its object is destroyed, so this proves that the deletion really
    // fell inside the press.
    EXPECT_TRUE(watched.isNull());
}

TEST(XPButton, ArrowKeysMoveTheFocus) {
    QWidget window;
    // Creation order sets the focus chain: first, button, last. Right moves forward along it and
    // Up moves back, whatever the positions on screen.
    auto* first = new QLineEdit(&window);
    auto* button = new XPButton(&window);
    auto* last = new QLineEdit(&window);
    button->setGeometry(0, 30, 80, 25);
    last->move(0, 60);
    window.show();
    window.activateWindow();
    // hasFocus() is true only in the active window, so the checks would fail if they ran before
    // activation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
    button->setFocus();
    Key(button, QEvent::KeyPress, Qt::Key_Right);
    EXPECT_TRUE(last->hasFocus());
    button->setFocus();
    Key(button, QEvent::KeyPress, Qt::Key_Up);
    EXPECT_TRUE(first->hasFocus());
}

TEST(XPButton, PropertiesAndPersistence) {
    XPButton fresh(nullptr, q("XPButton7"));
    // An instance name ending in 7 yields the default caption "Command7".
    EXPECT_EQ(fresh.Caption(), q("Command7"));
    QSignalSpy changed(&fresh, &XPButton::PropertyChanged);
    fresh.SetCaption(q("&Save"));
    fresh.SetForeColor(QColor(10, 20, 30));
    fresh.SetForeHover(QColor(200, 0, 0));
    fresh.SetButtonEnabled(false);
    // Four setters, one notification each.
    EXPECT_EQ(changed.count(), 4);
    // The access key follows the caption without a separate call.
    EXPECT_EQ(fresh.CurrentAccessKey(), q("s"));

    // The host's font and text colour are passed alike to writing and reading, so both sides work
    // from the same defaults.
    const QFont ambient(q("Tahoma"), 8);
    const QColor ambientText(0, 0, 0);
    PropertyBag bag;
    fresh.WriteProperties(bag, q("xpbSave"), ambient, ambientText);
    EXPECT_EQ(bag.Read(q("caption"), {}).toString(), q("&Save"));
    // Lookup ignores the case of the key. The fallback is true, so a missing entry would fail this
    // check.
    EXPECT_FALSE(bag.Read(q("ENABLED"), true).toBool());
    XPButton restored(nullptr, q("xpbSave"));
    restored.ReadProperties(bag, q("xpbSave"), ambient, ambientText);
    EXPECT_EQ(restored.Caption(), q("&Save"));
    EXPECT_EQ(restored.ForeColor(), QColor(10, 20, 30));
    EXPECT_EQ(restored.ForeHover(), QColor(200, 0, 0));
    EXPECT_FALSE(restored.ButtonEnabled());
    // The key is not set here by hand: reading the caption has to derive it again.
    EXPECT_EQ(restored.CurrentAccessKey(), q("s"));

    // Nothing stored: caption is the instance name; ForeHover follows ForeColor.
    PropertyBag empty;
    // Colours are stored as plain RGB numbers, not as QColor objects.
    empty.Write(q("ForeColor"), QColor(1, 2, 3).rgb());
    XPButton plain(nullptr, q("xpbClear"));
    plain.ReadProperties(empty, q("xpbClear"), ambient, ambientText);
    EXPECT_EQ(plain.Caption(), q("xpbClear"));
    EXPECT_EQ(plain.ForeHover(), QColor(1, 2, 3));
    EXPECT_TRUE(plain.ButtonEnabled());
}

TEST(TitledFrame, DefaultsWhenRestoredWithNothingStored) {
    for (auto variant : {TitledFrame::Variant::Console, TitledFrame::Variant::Display}) {
        TitledFrame frame(variant);
        // Reading from an empty bag is not the same as leaving a new frame alone: the title fill
        // becomes 230, 180, 0, while an untouched frame has 255, 128, 0, as the next test shows.
        frame.ReadProperties(PropertyBag{});
        EXPECT_EQ(frame.Caption(), q("Your Label"));
        EXPECT_EQ(frame.TitleLabel()->text(), q("Your Label"));
        EXPECT_EQ(frame.TitleColor(), QColor(130, 130, 130));
        EXPECT_EQ(frame.FrameColor(), QColor(230, 180, 0));
        EXPECT_EQ(frame.TitleFill(), QColor(230, 180, 0));
        EXPECT_TRUE(frame.FrameEnabled());
        if (variant == TitledFrame::Variant::Display) {
            EXPECT_EQ(frame.BackColor(), QColor(255, 255, 255));
        }
    }
}

// A new frame shows its design colours until a property is set: building it
// sets none, so its host sees no change. Saving and restoring report none.
TEST(TitledFrame, NewFrameKeepsDesignColours) {
    struct Case {
        TitledFrame::Variant variant;
        const char* what;
        QColor panelFill;  // invalid: the variant draws no fill there
    };
    const Case cases[] = {
        {TitledFrame::Variant::Console, "console", QColor()},
        {TitledFrame::Variant::Display, "display", QColor(128, 255, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TitledFrame frame(c.variant);
        QSignalSpy changed(&frame, &TitledFrame::PropertyChanged);
        // Large enough for the sample points below: row 20 lies in the title band of both variants
        // and row 200 beneath it.
        frame.resize(600, 400);
        EXPECT_EQ(frame.TitleFill(), QColor(255, 128, 0));
        const QImage shot = frame.grab().toImage();
        EXPECT_EQ(shot.pixelColor(300, 20), QColor(255, 128, 0));
        if (c.panelFill.isValid()) {
            EXPECT_EQ(frame.PanelFill(), c.panelFill);
            EXPECT_EQ(shot.pixelColor(300, 200), c.panelFill);
        }

        // Saved as it is, every key is written; BackColor as it reads back.
        PropertyBag saved;
        frame.WriteProperties(saved);
        for (const char* key : {"caption", "framecolor", "enabled", "titlecolor"})
            EXPECT_TRUE(saved.Contains(q(key))) << key;
        if (c.variant == TitledFrame::Variant::Display) {
            // The back colour reads white although the panel is painted green: until it is set,
            // the property and the fill are separate.
            EXPECT_EQ(frame.BackColor(), QColor(255, 255, 255));
            EXPECT_EQ(QColor::fromRgb(QRgb(saved.Read(q("BackColor"), 0u).toUInt())), QColor(255, 255, 255));
        }
        // Restoring is no change either.
        TitledFrame restored(c.variant);
        // Connected before the restore, so a notification for any property that is read would be
        // counted.
        QSignalSpy restoredChanged(&restored, &TitledFrame::PropertyChanged);
        restored.ReadProperties(saved);
        EXPECT_EQ(restoredChanged.count(), 0);
        // This covers the resizing, painting and saving of the first frame.
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST(TitledFrame, FrameColourAndBackColour) {
    TitledFrame console(TitledFrame::Variant::Console);
    console.SetTitleColor(QColor(255, 255, 0));
    // One setter colours both the outline and the title band.
    console.SetFrameColor(QColor(0, 128, 0));
    EXPECT_EQ(console.BorderOutline(), QColor(0, 128, 0));
    EXPECT_EQ(console.TitleFill(), QColor(0, 128, 0));
    EXPECT_EQ(console.TitleColor(), QColor(255, 255, 0));  // the caption keeps its colour

    TitledFrame display(TitledFrame::Variant::Display);
    PropertyBag bag;
    bag.Write(q("BackColor"), QColor(10, 10, 10).rgb());
    display.ReadProperties(bag);
    EXPECT_EQ(display.BackColor(), QColor(10, 10, 10));
    EXPECT_EQ(display.PanelFill(), QColor(10, 10, 10));
    // The panel shows whichever of the two colours was set last; the back colour is remembered
    // apart from it.
    display.SetFrameColor(QColor(200, 0, 0));
    EXPECT_EQ(display.PanelFill(), QColor(200, 0, 0));  // the panel takes the frame colour
    EXPECT_EQ(display.BackColor(), QColor(10, 10, 10));  // BackColor itself does not
    display.SetBackColor(QColor(20, 20, 20));
    EXPECT_EQ(display.BackColor(), QColor(20, 20, 20));
    EXPECT_EQ(display.PanelFill(), QColor(20, 20, 20));

    PropertyBag saved;
    display.WriteProperties(saved);
    for (const char* key : {"caption", "framecolor", "enabled", "titlecolor", "backcolor"})
        EXPECT_TRUE(saved.Contains(q(key))) << key;
}

// A frame colour set after the back colour repaints the panel, but a save
// keeps the back colour, so a restored frame is filled with it again.
TEST(TitledFrame, SaveAfterFrameColourKeepsBackColour) {
    TitledFrame display(TitledFrame::Variant::Display);
    display.SetBackColor(QColor(255, 255, 255));
    // The order matters: set the other way round, the panel would be white before the save as
    // well.
    display.SetFrameColor(QColor(0, 0, 64));
    EXPECT_EQ(display.BackColor(), QColor(255, 255, 255));

    PropertyBag saved;
    display.WriteProperties(saved);
    // The fallback 0 reads as black, so a missing entry cannot pass for white.
    EXPECT_EQ(QColor::fromRgb(QRgb(saved.Read(q("BackColor"), 0u).toUInt())), QColor(255, 255, 255));
    EXPECT_EQ(QColor::fromRgb(QRgb(saved.Read(q("FrameColor"), 0u).toUInt())), QColor(0, 0, 64));

    TitledFrame restored(TitledFrame::Variant::Display);
    restored.ReadProperties(saved);
    EXPECT_EQ(restored.BackColor(), QColor(255, 255, 255));
    // The saved frame had a navy panel; the restored one is white, because the stored back colour
    // is what fills it.
    EXPECT_EQ(restored.PanelFill(), QColor(255, 255, 255));
    EXPECT_EQ(restored.FrameColor(), QColor(0, 0, 64));
    EXPECT_EQ(restored.BorderOutline(), QColor(0, 0, 64));

    // On screen: navy title band, white panel inside the navy outline.
    restored.resize(300, 200);
    const QImage shot = restored.grab().toImage();
    // Row 20 is in the title band; row 120 is below it, once in the middle of the panel and once
    // on the left outline.
    EXPECT_EQ(shot.pixelColor(150, 20), QColor(0, 0, 64));
    EXPECT_EQ(shot.pixelColor(150, 120), QColor(255, 255, 255));
    EXPECT_EQ(shot.pixelColor(2, 120), QColor(0, 0, 64));
}

TEST(TitledFrame, LayoutAndDisabledChildren) {
    TitledFrame console(TitledFrame::Variant::Console);
    console.resize(400, 200);
    // Sizes come from twips at 15 to a pixel: 480 gives a band 32 pixels high.
    EXPECT_EQ(console.TitleRect(), QRect(0, 0, 400, 480 / 15));
    EXPECT_EQ(console.BorderRect(), QRect(0, 0, 400, 200));
    TitledFrame display(TitledFrame::Variant::Display);
    display.resize(600, 400);
    EXPECT_EQ(display.TitleRect(), QRect(0, 0, 599, 1155 / 15));  // 3 twips down: under a pixel
    // The divisions drop fractions: the top is 41 and the height 400 - 45 = 355. The border
    // therefore starts behind the title band, which reaches down to row 76.
    EXPECT_EQ(display.BorderRect(), QRect(0, 620 / 15, 600, 400 - 680 / 15));

    // The box is never disabled itself, so its state follows the frame both ways.
    auto* box = new QCheckBox(&console);
    console.SetFrameEnabled(false);
    EXPECT_FALSE(box->isEnabled());
    console.SetFrameEnabled(true);
    EXPECT_TRUE(box->isEnabled());
}

}  // namespace
