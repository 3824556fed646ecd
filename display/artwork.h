#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

namespace kelvane::display {

// The nine pictures of the screen, drawn here rather than loaded: a wrist
// strap with its coiled cord and two mirrored footprints, each green (pass),
// red (fail) or white (blank or not required), with a dark outline.
enum class Artwork { WristStrap, LeftFoot, RightFoot };
enum class Tint { Green, Red, White };

QColor TintColour(Tint tint);

// The picture stretched to size, on a transparent ground.
QImage DrawPicture(Artwork artwork, Tint tint, QSize size);

// A point inside the tinted fill, as a fraction of the picture's size.
QPointF FillProbe(Artwork artwork);

}  // namespace kelvane::display
