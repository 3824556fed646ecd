#pragma once

class QWidget;

namespace kelvane {

// Window measures are given in twips; the screen has 15 twips per pixel.
constexpr int Twips(int twips) { return twips / 15; }

// Centred across the primary screen's free area, a third of its free height
// down, where the main windows have always opened.
void CentreAThirdDown(QWidget* window);

}  // namespace kelvane
