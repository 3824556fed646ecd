/*
 * Draws the strap and foot pictures as vector shapes at whatever size is asked for. DrawPicture
 * scales the painter from a fixed design box to the image, mirrors it for the right foot and hands
 * over to drawStrap or drawFoot, which work in design units. FillProbe takes its points from the
 * same boxes, so a change to a shape or a box has to be carried over to it.
 */
#include "display/artwork.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kelvane::display {
namespace {

const QColor kOutline(35, 35, 35);

// Design boxes: a footprint 95 x 139, the strap 155 x 108.
constexpr QSizeF kFootBox(95, 139);
constexpr QSizeF kStrapBox(155, 108);

// The left foot seen from above: heel at the bottom, big toe on the right.
void drawFoot(QPainter& p, const QColor& fill) {
    QPainterPath sole;
    sole.moveTo(46, 136);
    sole.cubicTo(34, 137, 24, 128, 24, 112);
    sole.cubicTo(24, 96, 20, 80, 19, 66);
    sole.cubicTo(18, 54, 20, 46, 27, 42);
    sole.cubicTo(40, 36, 62, 30, 78, 36);
    sole.cubicTo(89, 40, 87, 58, 79, 68);
    sole.cubicTo(70, 80, 64, 92, 66, 106);
    sole.cubicTo(68, 124, 62, 136, 46, 136);

    struct Toe { double x, y, rx, ry, angle; };
    const Toe toes[] = {{73, 19, 11, 14, 12}, {55, 12, 7, 8.5, 4}, {42, 14, 6.5, 8, -4},
                        {31, 20, 6, 7, -12}, {22, 30, 5, 6, -22}};

    p.setPen(QPen(kOutline, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(sole);
    for (const Toe& t : toes) {
        p.save();
        p.translate(t.x, t.y);
        p.rotate(t.angle);
        p.drawEllipse(QPointF(0, 0), t.rx, t.ry);
        p.restore();
    }
}

// A band around the wrist with its press stud, the coiled cord and the plug.
void drawStrap(QPainter& p, const QColor& fill) {
    const QPen outline(kOutline, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    QPainterPath band;
    // Odd-even filling leaves the inner ellipse unpainted, so the band is a ring: at the top it
    // runs from y = 54 - 44 = 10 to 54 - 32 = 22.
    band.setFillRule(Qt::OddEvenFill);
    band.addEllipse(QPointF(42, 54), 34, 44);
    band.addEllipse(QPointF(42, 54), 23, 32);
    p.setPen(outline);
    p.setBrush(fill);
    p.drawPath(band);

    // The cord: a helix seen from the side, dark under a tinted core.
    const double x0 = 86, x1 = 132, y = 54, loops = 7;
    QPainterPath cord;
    cord.moveTo(76, y);
    cord.lineTo(x0, y);
    const int steps = 400;
    for (int i = 0; i <= steps; ++i) {
        const double t = loops * 2 * M_PI * i / steps;
        // cos(t) - 1 is zero at both ends, where t is 0 and 14 pi, so the coil starts at x0, ends
        // at x1 and meets the straight leads without a jump.
        const double x = x0 + (x1 - x0) * i / steps + 5 * (std::cos(t) - 1);
        cord.lineTo(x, y - 12 * std::sin(t));
    }
    cord.lineTo(138, y);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kOutline, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(cord);
    // The same path again, thinner: 2.4 over 5 leaves a dark rim of 1.3 on either side.
    p.setPen(QPen(fill, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(cord);

    // Plug with its pin.
    p.setPen(outline);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(136, 47, 12, 14), 3, 3);
    p.drawLine(QPointF(148, 54), QPointF(153, 54));

    // Press stud on the band.
    p.drawEllipse(QPointF(74, 54), 8, 8);
    p.setBrush(kOutline);
    p.drawEllipse(QPointF(74, 54), 2.5, 2.5);
}

}  // namespace

QColor TintColour(Tint tint) {
    switch (tint) {
    case Tint::Green: return QColor(40, 200, 40);
    case Tint::Red: return QColor(225, 30, 30);
    case Tint::White: return QColor(255, 255, 255);
    }
    return {};
}

QImage DrawPicture(Artwork artwork, Tint tint, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An empty size gives a null image, on which no painter can be opened.
    if (size.isEmpty()) return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF box = artwork == Artwork::WristStrap ? kStrapBox : kFootBox;
    p.scale(size.width() / box.width(), size.height() / box.height());
    if (artwork == Artwork::RightFoot) {
        // The later call acts on the points first: x is negated, then moved by 95, so 46 lands on
        // 49 and the mirrored foot stays inside the box.
        p.translate(box.width(), 0);
        p.scale(-1, 1);
    }
    if (artwork == Artwork::WristStrap) drawStrap(p, TintColour(tint));
    else drawFoot(p, TintColour(tint));
    return image;
}

QPointF FillProbe(Artwork artwork) {
    switch (artwork) {
    // At x = 42 the top of the band lies between y = 10 and 22, so 15 is clear of both outlines.
    case Artwork::WristStrap: return {42 / kStrapBox.width(), 15 / kStrapBox.height()};
    case Artwork::LeftFoot: return {45 / kFootBox.width(), 100 / kFootBox.height()};
    case Artwork::RightFoot: return {(kFootBox.width() - 45) / kFootBox.width(), 100 / kFootBox.height()};
    }
    return {};
}

}  // namespace kelvane::display
