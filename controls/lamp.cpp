/*
 * Paints a coloured disc on a transparent pixmap and wraps it in a label of the same size.
 */
#include "controls/lamp.h"

#include <QLabel>
#include <QPainter>

namespace kelvane {

QPixmap LampPicture(const QColor& colour) {
    QPixmap picture(12, 12);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(160));
    painter.setBrush(colour);
    // Starting one pixel in and spanning 10 leaves a pixel on each side for the smoothed outline.
    painter.drawEllipse(1, 1, 10, 10);
    return picture;
}

QLabel* NewLamp(QWidget* parent, const QColor& colour, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setPixmap(LampPicture(colour));
    label->setFixedSize(12, 12);
    label->setToolTip(QStringLiteral("Toggles Port"));
    return label;
}

}  // namespace kelvane
