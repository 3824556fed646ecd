/*
 * Shows a small frameless modal form in which the operator names one console panel's station. Load
 * puts the current values into two public strings and into the boxes; each button then closes the
 * dialog, and the caller reads the strings back. Save and Clear both accept, so only the strings
 * tell them apart, while Cancel rejects and leaves them as Load set them.
 */
#include "reader/console/stationdialog.h"

#include "controls/placement.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

namespace kelvane {

StationDialog::StationDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmStationDef"));
    setWindowTitle(QStringLiteral("Station Name and Description"));
    // No border and no taskbar entry.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::Tool);
    setModal(true);
    resize(Twips(6300), Twips(2700));

    frame_ = new TitledFrame(TitledFrame::Variant::Console, this);
    // The frame takes the dialog's width and height once, so the resize has to come before it; no
    // layout adjusts it later.
    frame_->setGeometry(0, 0, width(), height());
    frame_->SetCaption(QStringLiteral("ESD Station Definition"));
    frame_->SetFrameColor(QColor(0, 128, 0));
    frame_->SetTitleColor(QColor(255, 255, 0));

    auto* nameLabel = new QLabel(QStringLiteral("Station ID"), frame_);
    nameLabel->setGeometry(Twips(300), Twips(720), Twips(1400), Twips(300));
    name_ = new QLineEdit(frame_);
    name_->setObjectName(QStringLiteral("txtStnName"));
    name_->setGeometry(Twips(1800), Twips(700), Twips(2000), Twips(330));
    auto* descLabel = new QLabel(QStringLiteral("Description"), frame_);
    descLabel->setGeometry(Twips(300), Twips(1200), Twips(1400), Twips(300));
    desc_ = new QLineEdit(frame_);
    desc_->setObjectName(QStringLiteral("txtStnDesc"));
    desc_->setGeometry(Twips(1800), Twips(1180), Twips(4200), Twips(330));

    save_ = new XPButton(frame_, QStringLiteral("xpbSave"));
    save_->setObjectName(QStringLiteral("xpbSave"));
    save_->SetCaption(QStringLiteral("&Save"));
    save_->setGeometry(Twips(1800), Twips(1900), Twips(1200), Twips(420));
    clear_ = new XPButton(frame_, QStringLiteral("xpbClear"));
    clear_->setObjectName(QStringLiteral("xpbClear"));
    clear_->SetCaption(QStringLiteral("C&lear"));
    clear_->setGeometry(Twips(3200), Twips(1900), Twips(1200), Twips(420));
    cancel_ = new XPButton(frame_, QStringLiteral("xpbCancel"));
    cancel_->setObjectName(QStringLiteral("xpbCancel"));
    cancel_->SetCaption(QStringLiteral("&Cancel"));
    cancel_->setGeometry(Twips(4600), Twips(1900), Twips(1200), Twips(420));

    // The strings are set before accept, since the caller may read them as soon as the dialog
    // ends. The text goes back as typed, spaces included.
    connect(save_, &XPButton::Click, this, [this] {
        hide();
        theStationName = name_->text();
        theStationDesc = desc_->text();
        accept();
    });
    connect(clear_, &XPButton::Click, this, [this] {
        hide();
        theStationName.clear();
        theStationDesc.clear();
        accept();
    });
    connect(cancel_, &XPButton::Click, this, [this] { reject(); });

    // Focus events go to the boxes and not to the dialog, so the dialog has to watch them through
    // a filter.
    name_->installEventFilter(this);
    desc_->installEventFilter(this);

    // Adding the screen's left and top keeps this right when its origin is not 0. On a screen 1000
    // wide at left 0, a dialog 400 wide starts at 300.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
}

// Only the boxes get the trimmed text. Cancel therefore hands back exactly what came in, while
// Save without an edit hands back the trimmed form.
void StationDialog::Load(const QString& name, const QString& desc) {
    theStationName = name;
    theStationDesc = desc;
    name_->setText(name.trimmed());
    desc_->setText(desc.trimmed());
}

// The selection waits for the event loop because the filter runs before the box handles its focus,
// and a mouse click would then place the cursor and drop a selection made here.
bool StationDialog::eventFilter(QObject* watched, QEvent* event) {
    // Focus on a box selects its whole text, however the focus came.
    if (event->type() == QEvent::FocusIn)
        if (auto* box = qobject_cast<QLineEdit*>(watched)) QTimer::singleShot(0, box, &QLineEdit::selectAll);
    return QDialog::eventFilter(watched, event);
}

}  // namespace kelvane
