/*
 * Checks the measures and pictures that windows are laid out with: the conversion from twips to
 * pixels, the placing of a window on the primary screen, and the small round lamp. The lamp is
 * tested first as a bare picture, pixel by pixel, and then as the label that shows it.
 */
#include "controls/lamp.h"
#include "controls/placement.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

TEST(Twips, FifteenToAPixelRoundedDown) {
    struct Case {
        int twips, pixels;
    };
    // Fractions are dropped: 1400 / 15 is 93.3 and gives 93.
    const Case cases[] = {{0, 0}, {14, 0}, {15, 1}, {300, 20}, {1400, 93}, {10350, 690}};
    for (const Case& c : cases) EXPECT_EQ(Twips(c.twips), c.pixels) << c.twips;
    // This compiles only while Twips can be evaluated at compile time.
    static_assert(Twips(1500) == 100);
}

TEST(CentreAThirdDown, CentredAcrossAThirdDown) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        int width, height;
    };
    // The odd sizes exercise the integer division, and a window as large as the area must land
    // exactly on its corner.
    const Case cases[] = {{300, 200}, {301, 199}, {Twips(10350), Twips(8000)}, {area.width(), area.height()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        QWidget window;
        window.resize(c.width, c.height);
        CentreAThirdDown(&window);
        EXPECT_EQ(window.x(), area.left() + (area.width() - c.width) / 2);
        // A third of the free height goes above the window and two thirds below.
        EXPECT_EQ(window.y(), area.top() + (area.height() - c.height) / 3);
    }
}

TEST(Lamp, RoundColouredOutlinedAndTransparentOutside) {
    for (const QColor& colour : {QColor(255, 0, 0), QColor(0, 200, 0), QColor(230, 0, 0)}) {
        SCOPED_TRACE(colour.name().toStdString());
        const QImage picture = LampPicture(colour).toImage();
        ASSERT_EQ(picture.size(), QSize(12, 12));
        EXPECT_EQ(picture.pixelColor(6, 6), colour);
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(picture.pixelColor(11, 11).alpha(), 0);
        // One pixel below the top edge lies the outline: visible, and darker than the fill by the
        // sum of its channels.
        const QColor edge = picture.pixelColor(6, 1);
        EXPECT_GT(edge.alpha(), 0);
        EXPECT_LT(edge.red() + edge.green() + edge.blue(), colour.red() + colour.green() + colour.blue());
    }
    QWidget panel;
    QLabel* lamp = NewLamp(&panel, QColor(0, 200, 0), QStringLiteral("imgGreen"));
    EXPECT_EQ(lamp->parent(), &panel);
    EXPECT_EQ(lamp->objectName(), QStringLiteral("imgGreen"));
    EXPECT_EQ(lamp->size(), QSize(12, 12));
    // Equal minimum and maximum sizes mean that a layout cannot stretch the lamp.
    EXPECT_EQ(lamp->minimumSize(), lamp->maximumSize());
    EXPECT_EQ(lamp->toolTip(), QStringLiteral("Toggles Port"));
    EXPECT_EQ(lamp->pixmap().toImage(), LampPicture(QColor(0, 200, 0)).toImage());
}

}  // namespace
