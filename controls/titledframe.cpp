/*
 * Paints a title band and a bordered panel behind a caption label, in two variants that differ in
 * font, measures and shapes. The setters change the stored colours and report the key through
 * PropertyChanged, while ReadProperties loads the same state from a bag without a report.
 * paintEvent draws from the fill and outline colours and takes its shapes from TitleRect and
 * BorderRect, which follow the current size.
 */
#include "controls/titledframe.h"

#include "controls/placement.h"

#include <QPainter>
#include <QPainterPath>

namespace kelvane {
namespace {

const QColor kDesignTitle(255, 128, 0);
const QColor kDesignPanel(128, 255, 128);

}  // namespace

TitledFrame::TitledFrame(Variant variant, QWidget* parent)
    : QWidget(parent),
      variant_(variant),
      titleFill_(kDesignTitle),
      borderOutline_(Qt::black),
      borderFill_(kDesignPanel),
      backColor_(Qt::white) {
    title_ = new QLabel(this);
    title_->setAttribute(Qt::WA_TranslucentBackground);
    QFont f(QStringLiteral("Verdana"));
    f.setBold(true);
    if (variant_ == Variant::Console) {
        f.setPointSizeF(9.75);
        // In pixels: 9,8 and 564 by 17, inside the 32-pixel band of TitleRect.
        title_->setGeometry(Twips(135), Twips(120), Twips(8460), Twips(255));
    } else {
        f.setPointSizeF(20.25);
        title_->setGeometry(Twips(210), Twips(90), Twips(7080), Twips(570));
    }
    title_->setFont(f);
    // FrameColor and TitleColor read back these palette colours until they are set, though the
    // frame is painted in the design colours.
    frameColor_ = palette().color(QPalette::Button);
    titleColor_ = title_->palette().color(QPalette::WindowText);
    // No setter here: the parts keep their design colours, and a host would
    // take a setter's report for a change of its form.
}

void TitledFrame::SetCaption(const QString& caption) {
    caption_ = caption;
    title_->setText(caption);
    emit PropertyChanged(QStringLiteral("Caption"));
}

// Shared by SetFrameColor and ReadProperties, so that loading does not emit PropertyChanged. In
// the display variant it also overwrites the panel fill, but leaves backColor_ alone.
void TitledFrame::applyFrameColour(const QColor& colour) {
    frameColor_ = colour;
    borderOutline_ = colour;
    titleFill_ = colour;
    if (variant_ == Variant::Display) borderFill_ = colour;
    update();
}

void TitledFrame::SetFrameColor(const QColor& colour) {
    applyFrameColour(colour);
    emit PropertyChanged(QStringLiteral("FrameColor"));
}

void TitledFrame::SetFrameEnabled(bool enabled) {
    setEnabled(enabled);  // disables everything inside as well
    emit PropertyChanged(QStringLiteral("Enabled"));
}

// The label's disabled colour is set as well, so the title does not turn grey when the frame is
// disabled.
void TitledFrame::SetTitleColor(const QColor& colour) {
    titleColor_ = colour;
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, colour);
    title_->setPalette(pal);
    emit PropertyChanged(QStringLiteral("TitleColor"));
}

void TitledFrame::SetBackColor(const QColor& colour) {
    backColor_ = colour;
    borderFill_ = colour;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    setPalette(pal);
    // The display variant's shapes leave strips uncovered, such as the one under the border, and
    // these show the back colour.
    setAutoFillBackground(variant_ == Variant::Display);
    update();
    emit PropertyChanged(QStringLiteral("BackColor"));
}

void TitledFrame::ReadProperties(const PropertyBag& bag) {
    caption_ = bag.Read(QStringLiteral("Caption"), QStringLiteral("Your Label")).toString();
    title_->setText(caption_);
    setEnabled(bag.Read(QStringLiteral("Enabled"), true).toBool());
    // Must come before BackColor is read: in the display variant it sets the panel fill too, and
    // the back colour has to win.
    applyFrameColour(QColor::fromRgb(QRgb(bag.Read(QStringLiteral("FrameColor"), QColor(230, 180, 0).rgb()).toUInt())));
    const QColor title = QColor::fromRgb(QRgb(bag.Read(QStringLiteral("TitleColor"), QColor(130, 130, 130).rgb()).toUInt()));
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, title);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, title);
    title_->setPalette(pal);
    titleColor_ = title;
    if (variant_ == Variant::Display) {
        backColor_ = QColor::fromRgb(QRgb(bag.Read(QStringLiteral("BackColor"), QColor(Qt::white).rgb()).toUInt()));
        borderFill_ = backColor_;
        QPalette own = palette();
        own.setColor(QPalette::Window, borderFill_);
        setPalette(own);
        setAutoFillBackground(true);
    }
    update();
}

// No defaults are passed, so each value is stored even when it equals what ReadProperties would
// fall back to. Colours go in as QRgb numbers, the form ReadProperties converts back.
void TitledFrame::WriteProperties(PropertyBag& bag) const {
    bag.Write(QStringLiteral("Caption"), caption_);
    bag.Write(QStringLiteral("FrameColor"), frameColor_.rgb());
    bag.Write(QStringLiteral("Enabled"), isEnabled());
    bag.Write(QStringLiteral("TitleColor"), titleColor_.rgb());
    if (variant_ == Variant::Display) bag.Write(QStringLiteral("BackColor"), backColor_.rgb());
}

// The layout rule, applied to the current size.
QRect TitledFrame::TitleRect() const {
    // The console band is 32 pixels high. The display tab starts at 0, since 3 twips round down to
    // no pixel, and is 77 high.
    return variant_ == Variant::Console ? QRect(0, 0, width(), Twips(480)) : QRect(0, Twips(3), width() - 1, Twips(1155));
}

QRect TitledFrame::BorderRect() const {
    if (variant_ == Variant::Console) return QRect(0, 0, width(), height());
    // The panel starts at 41, so it overlaps the lower part of the 77-pixel tab. At a height of
    // 300 it is 255 high and ends 4 pixels above the bottom; under 45 the height stays at 0.
    return QRect(0, TitleRect().top() + Twips(620), width(), std::max(0, height() - Twips(680)));
}

void TitledFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (variant_ == Variant::Console) {
        p.fillRect(TitleRect(), titleFill_);
        p.setPen(QPen(borderOutline_, 1));
        // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height,
        // so without the -1 the right and bottom edges would fall outside the widget.
        p.drawRect(BorderRect().adjusted(0, 0, -1, -1));
    } else {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(titleFill_, 4));
        p.setBrush(titleFill_);
        p.drawRoundedRect(TitleRect().adjusted(2, 2, -2, -2), 12, 12);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(borderOutline_, 5));
        p.setBrush(borderFill_);
        // Painted after the tab to cover its lower part. The 5-pixel pen extends 2 pixels either
        // side of its line; with these insets its outer edge meets the edge of BorderRect.
        p.drawRect(BorderRect().adjusted(2, 2, -3, -3));
    }
}

}  // namespace kelvane
