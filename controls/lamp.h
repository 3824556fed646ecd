#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace kelvane {

// A panel's small round status lamp: 12 by 12 pixels, outlined a shade darker.
QPixmap LampPicture(const QColor& colour);

// The lamp as a label of that size; it has no action.
QLabel* NewLamp(QWidget* parent, const QColor& colour, const QString& objectName);

}  // namespace kelvane
