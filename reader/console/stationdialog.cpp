#include "reader/console/stationdialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

namespace kelvane {
namespace {
int px(int twips) { return twips / 15; }
}  // namespace

StationDialog::StationDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmStationDef"));
    setWindowTitle(QStringLiteral("Station Name and Description"));
    // No border and no taskbar entry.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::Tool);
    setModal(true);
    resize(px(6300), px(2700));

    frame_ = new TitledFrame(TitledFrame::Variant::Console, this);
    frame_->setGeometry(0, 0, width(), height());
    frame_->SetCaption(QStringLiteral("ESD Station Definition"));
    frame_->SetFrameColor(QColor(0, 128, 0));
    frame_->SetTitleColor(QColor(255, 255, 0));

    auto* nameLabel = new QLabel(QStringLiteral("Station ID"), frame_);
    nameLabel->setGeometry(px(300), px(720), px(1400), px(300));
    name_ = new QLineEdit(frame_);
    name_->setObjectName(QStringLiteral("txtStnName"));
    name_->setGeometry(px(1800), px(700), px(2000), px(330));
    auto* descLabel = new QLabel(QStringLiteral("Description"), frame_);
    descLabel->setGeometry(px(300), px(1200), px(1400), px(300));
    desc_ = new QLineEdit(frame_);
    desc_->setObjectName(QStringLiteral("txtStnDesc"));
    desc_->setGeometry(px(1800), px(1180), px(4200), px(330));

    save_ = new XPButton(frame_, QStringLiteral("xpbSave"));
    save_->setObjectName(QStringLiteral("xpbSave"));
    save_->SetCaption(QStringLiteral("&Save"));
    save_->setGeometry(px(1800), px(1900), px(1200), px(420));
    clear_ = new XPButton(frame_, QStringLiteral("xpbClear"));
    clear_->setObjectName(QStringLiteral("xpbClear"));
    clear_->SetCaption(QStringLiteral("C&lear"));
    clear_->setGeometry(px(3200), px(1900), px(1200), px(420));
    cancel_ = new XPButton(frame_, QStringLiteral("xpbCancel"));
    cancel_->setObjectName(QStringLiteral("xpbCancel"));
    cancel_->SetCaption(QStringLiteral("&Cancel"));
    cancel_->setGeometry(px(4600), px(1900), px(1200), px(420));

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

    name_->installEventFilter(this);
    desc_->installEventFilter(this);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
}

void StationDialog::Load(const QString& name, const QString& desc) {
    theStationName = name;
    theStationDesc = desc;
    name_->setText(name.trimmed());
    desc_->setText(desc.trimmed());
}

bool StationDialog::eventFilter(QObject* watched, QEvent* event) {
    // Focus on a box selects its whole text, however the focus came.
    if (event->type() == QEvent::FocusIn)
        if (auto* box = qobject_cast<QLineEdit*>(watched)) QTimer::singleShot(0, box, &QLineEdit::selectAll);
    return QDialog::eventFilter(watched, event);
}

}  // namespace kelvane
