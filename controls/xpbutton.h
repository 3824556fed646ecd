#pragma once

#include "controls/propertybag.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QTimer>
#include <QWidget>

class QShortcut;

namespace kelvane {

// The owner-drawn push button of the reader's windows: a light gradient face
// with a dark blue rounded outline, an orange ring under the mouse, a blue
// ring with the focus, a flatter face while pressed and a grey one when
// disabled. Hosts react to Click only.
class XPButton : public QWidget {
    Q_OBJECT
public:
    explicit XPButton(QWidget* parent = nullptr, const QString& instanceName = QStringLiteral("XPButton1"));

    bool ButtonEnabled() const { return enabled_; }
    void SetButtonEnabled(bool enabled);
    QFont ButtonFont() const { return font(); }
    void SetButtonFont(const QFont& font);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor ForeColor() const { return foreColor_; }
    void SetForeColor(const QColor& colour);
    QColor ForeHover() const { return foreHover_; }
    void SetForeHover(const QColor& colour) {
        foreHover_ = colour;
        emit PropertyChanged(QStringLiteral("ForeHover"));
    }

    void ReadProperties(const PropertyBag& bag, const QString& instanceName, const QFont& ambientFont,
                        const QColor& ambientForeColor);
    void WriteProperties(PropertyBag& bag, const QString& instanceName, const QFont& ambientFont,
                         const QColor& ambientForeColor) const;

    // The access key the caption gives ("&Save" gives "s"), or empty.
    static QString AccessKey(const QString& caption);
    QString CurrentAccessKey() const { return accessKey_; }

    // The control's persistent picture, as last drawn.
    const QImage& Surface() const { return surface_; }
    bool IsHover() const { return isHover_; }
    void Redraw(bool pressed = false);

signals:
    void Click();
    void MouseDown(int button, int shift, int x, int y);
    void MouseMove(int button, int shift, int x, int y);
    void MouseUp(int button, int shift, int x, int y);
    void KeyPress(int keyAscii);
    void KeyDown(int keyCode, int shift);
    void KeyUp(int keyCode, int shift);
    void MouseOver();
    void MouseOut();
    void PropertyChanged(const QString& key);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    void updateAccessKey();
    void press(int button, int shift, int x, int y);
    void clickRoutine();
    bool cursorIsOver() const;
    void hoverTick();

    // Drawing on the surface, in the control's pixel coordinates.
    void line(int x1, int y1, int x2, int y2, const QColor& c, int width = 1);
    void pixel(int x, int y, const QColor& c);
    void frame(const QColor& c);
    void clear();
    void drawNormalFace();
    void drawPressedFace();
    void drawDisabledFace();
    void drawBorder();
    void drawFocusRing();
    void drawHoverRing();
    void drawCaption();
    void applyCornerRegion();

    QImage surface_;
    QString caption_;
    bool enabled_ = true;
    QColor foreColor_;
    QColor foreHover_;
    bool isHover_ = false;
    bool hasFocus_ = false;
    int armedButton_ = 0;
    bool pressing_ = false;  // press() is letting events run
    int moveLatch_ = 0;
    int lastKeyDown_ = 0;
    int L = 0, T = 0, R = 0, B = 0, W = 0, H = 0;
    QTimer hoverTimer_;
    QString accessKey_;
    QShortcut* shortcut_ = nullptr;
};

}  // namespace kelvane
