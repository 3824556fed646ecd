#pragma once

#include "controls/propertybag.h"

#include <QColor>
#include <QLabel>
#include <QWidget>

namespace kelvane {

// A container with a coloured title band and an outline. The console variant
// frames the reader's dialogs; the display variant, with a rounded title tab,
// a thick outline and a filled panel, holds the station display's screen.
class TitledFrame : public QWidget {
    Q_OBJECT
public:
    enum class Variant { Console, Display };
    explicit TitledFrame(Variant variant, QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor FrameColor() const { return frameColor_; }
    void SetFrameColor(const QColor& colour);
    bool FrameEnabled() const { return isEnabled(); }
    void SetFrameEnabled(bool enabled);
    QColor TitleColor() const { return titleColor_; }
    void SetTitleColor(const QColor& colour);
    QColor BackColor() const { return backColor_; }  // display variant
    void SetBackColor(const QColor& colour);

    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    // Shapes in pixels, after the layout rule.
    QRect TitleRect() const;
    QRect BorderRect() const;
    QColor TitleFill() const { return titleFill_; }
    QColor BorderOutline() const { return borderOutline_; }
    QColor PanelFill() const { return borderFill_; }  // display variant
    QLabel* TitleLabel() { return title_; }

signals:
    void PropertyChanged(const QString& key);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void applyFrameColour(const QColor& colour);

    Variant variant_;
    QLabel* title_;
    QString caption_;
    QColor frameColor_;
    QColor titleColor_;
    QColor titleFill_;      // shpTitle
    QColor borderOutline_;  // shpBorder
    QColor borderFill_;     // shpBorder fill (display variant): follows FrameColor too
    QColor backColor_;      // shpBorder back colour: only BackColor sets it; until then what it reads back as
};

}  // namespace kelvane
