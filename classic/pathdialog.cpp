/*
 * Lays out rows of path and description boxes and carries their text to and from the
 * ClassicReader. The constructor leaves the boxes empty; showEvent has fill load them from the
 * reader at each opening, and the button runs save, which hands every row back and hides the
 * dialog. Closing it any other way leaves the reader as it was.
 */
#include "classic/pathdialog.h"

#include "classic/classicreader.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>

namespace kelvane::classic {

PathDialog::PathDialog(ClassicReader& reader, QWidget* parent) : QDialog(parent), reader_(reader) {
    setObjectName(QStringLiteral("frmPathSet"));
    setWindowTitle(QStringLiteral("Path Setting"));
    setModal(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Database Path"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Description"), this), 0, 2);
    for (int i = 1; i <= kRows; ++i) {
        auto* label = new QLabel(QStringLiteral("Comm %1").arg(i), this);
        label->setObjectName(QStringLiteral("lblcomm%1").arg(i));
        auto* path = new QLineEdit(this);
        path->setObjectName(QStringLiteral("txtpath%1").arg(i));
        path->setMinimumWidth(260);
        auto* description = new QLineEdit(this);
        description->setObjectName(QStringLiteral("txtDes%1").arg(i));
        description->setMinimumWidth(200);
        grid->addWidget(label, i, 0);
        grid->addWidget(path, i, 1);
        grid->addWidget(description, i, 2);
        // Rows count from 1, like the ports, and the arrays from 0; PathBox and DescriptionBox
        // subtract the same 1.
        paths_[size_t(i - 1)] = path;
        descriptions_[size_t(i - 1)] = description;
    }
    setting_ = new QPushButton(QStringLiteral("&Setting"), this);
    setting_->setObjectName(QStringLiteral("cmdSetting"));
    grid->addWidget(setting_, kRows + 1, 2, Qt::AlignRight);
    connect(setting_, &QPushButton::clicked, this, &PathDialog::save);

    // The size has to be settled before centring, since move uses width and height. In an area
    // 1000 wide starting at 0, a dialog 600 wide goes to x = 200.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
}

void PathDialog::showEvent(QShowEvent* event) {
    // A window restored by the window system is no new opening: the edit goes on.
    if (!event->spontaneous()) fill();
    QDialog::showEvent(event);
}

void PathDialog::fill() {
    for (int i = 1; i <= kRows; ++i) {
        PathBox(i)->setText(reader_.Path(i));
        DescriptionBox(i)->setText(reader_.Description(i));
    }
}

// All rows are saved, edited or not.
void PathDialog::save() {
    for (int i = 1; i <= kRows; ++i) reader_.SaveSetting(i, PathBox(i)->text(), DescriptionBox(i)->text());
    hide();
}

}  // namespace kelvane::classic
