/*
 * Places a window by the primary screen's free area.
 */
#include "controls/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kelvane {

void CentreAThirdDown(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // With 1920 by 1040 free at 0,0, a 400 by 300 window goes to 760,246.
    window->move(area.left() + (area.width() - window->width()) / 2,
                 area.top() + (area.height() - window->height()) / 3);
}

}  // namespace kelvane
