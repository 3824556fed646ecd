#include "display/artwork.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kelvane::display;

namespace {

// The two feet mirror each other; every picture carries its tint where the
// tests look for it, and a dark outline around it.
TEST(Artwork, TintsAndMirroredFeet) {
    const QSize foot(112, 140);
    for (Tint tint : {Tint::Green, Tint::Red, Tint::White}) {
        SCOPED_TRACE(int(tint));
        const QImage left = DrawPicture(Artwork::LeftFoot, tint, foot);
        const QImage right = DrawPicture(Artwork::RightFoot, tint, foot);
        // Mirrored up to the smoothing of the edges.
        const QImage mirrored = left.mirrored(true, false);
        int differ = 0, asymmetric = 0;
        for (int y = 0; y < foot.height(); ++y)
            for (int x = 0; x < foot.width(); ++x) {
                differ += std::abs(mirrored.pixelColor(x, y).alpha() - right.pixelColor(x, y).alpha()) > 128 ? 1 : 0;
                asymmetric += left.pixelColor(x, y).alpha() != right.pixelColor(x, y).alpha() ? 1 : 0;
            }
        EXPECT_LT(differ, 20);
        EXPECT_GT(asymmetric, 1000);

        for (auto [art, size] : {std::pair{Artwork::WristStrap, QSize(155, 108)}, std::pair{Artwork::LeftFoot, foot},
                                 std::pair{Artwork::RightFoot, foot}}) {
            const QImage image = DrawPicture(art, tint, size);
            const QPointF p = FillProbe(art);
            EXPECT_EQ(image.pixelColor(int(p.x() * size.width()), int(p.y() * size.height())), TintColour(tint));
            int dark = 0, clear = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    dark += c.alpha() == 255 && c.lightness() < 60 ? 1 : 0;
                    clear += c.alpha() == 0 ? 1 : 0;
                }
            EXPECT_GT(dark, 150);   // the outline
            EXPECT_GT(clear, 1000);  // drawn on a transparent ground
        }
    }
}

// Stretched, not cut: the picture reaches the edges of any size it is given.
TEST(Artwork, StretchedToTheGivenSize) {
    for (QSize size : {QSize(112, 140), QSize(224, 140), QSize(56, 280)}) {
        const QImage image = DrawPicture(Artwork::LeftFoot, Tint::Green, size);
        EXPECT_EQ(image.size(), size);
        const QRect used = [&] {
            QRect r;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    if (image.pixelColor(x, y).alpha() > 0) r |= QRect(x, y, 1, 1);
            return r;
        }();
        EXPECT_GT(used.width(), size.width() * 2 / 3) << size.width() << "x" << size.height();
        EXPECT_GT(used.height(), size.height() * 9 / 10) << size.width() << "x" << size.height();
    }
}

}  // namespace
