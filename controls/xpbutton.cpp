/*
 * A push button that draws itself into an image, which paintEvent merely copies to the screen. A
 * change of caption, colour, hover, focus or press therefore shows only after Redraw, which picks
 * the face, adds a ring and the border, then the caption and the corner mask. The drawing uses the
 * measures that resizeEvent stores. Mouse, access key and keyboard each lead to Click; the first
 * two go through clickRoutine, which requires armedButton_ to be 1, the left button's number.
 */
#include "controls/xpbutton.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShortcut>

namespace kelvane {
namespace {

// The numbers are the same bits that heldButtons adds up, so a left press is 1 here and left and
// right held together are 3 there. Other buttons count as 0.
int buttonNumber(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

int heldButtons(Qt::MouseButtons b) {
    return (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) | (b & Qt::MiddleButton ? 4 : 0);
}

int shiftState(Qt::KeyboardModifiers m) {
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

}  // namespace

XPButton::XPButton(QWidget* parent, const QString& instanceName) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // The surface covers the whole widget, so Qt need not erase the background before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held, and the hover state would
    // never start.
    setMouseTracking(true);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(8.25);
    setFont(f);
    foreColor_ = palette().color(QPalette::WindowText);  // the system window-frame colour
    foreHover_ = foreColor_;
    // A new instance is named after its host's instance: XPButton1 gives Command1.
    caption_ = QStringLiteral("Command") + instanceName.mid(8);
    hoverTimer_.setInterval(1);
    connect(&hoverTimer_, &QTimer::timeout, this, &XPButton::hoverTick);
    updateAccessKey();
}

// enabled_ chooses the face and lets press() through; the widget's own flag stops Qt's input. Both
// have to change together.
void XPButton::SetButtonEnabled(bool enabled) {
    enabled_ = enabled;
    emit PropertyChanged(QStringLiteral("Enabled"));
    setEnabled(enabled);
    Redraw();
}

void XPButton::SetButtonFont(const QFont& f) {
    setFont(f);
    Redraw();
    emit PropertyChanged(QStringLiteral("Font"));
}

void XPButton::SetCaption(const QString& caption) {
    caption_ = caption;
    Redraw();
    // Parses caption_, so it has to follow the assignment.
    updateAccessKey();
    emit PropertyChanged(QStringLiteral("Caption"));
}

void XPButton::SetForeColor(const QColor& colour) {
    foreColor_ = colour;
    Redraw();
    emit PropertyChanged(QStringLiteral("ForeColor"));
}

void XPButton::ReadProperties(const PropertyBag& bag, const QString& instanceName, const QFont& ambientFont,
                              const QColor& ambientForeColor) {
    enabled_ = bag.Read(QStringLiteral("Enabled"), true).toBool();
    setFont(bag.Read(QStringLiteral("Font"), ambientFont).value<QFont>());
    caption_ = bag.Read(QStringLiteral("Caption"), instanceName).toString();
    foreColor_ = QColor::fromRgb(QRgb(bag.Read(QStringLiteral("ForeColor"), ambientForeColor.rgb()).toUInt()));
    // Falls back to the ForeColor just read, so that one must be read first.
    foreHover_ = QColor::fromRgb(QRgb(bag.Read(QStringLiteral("ForeHover"), foreColor_.rgb()).toUInt()));
    setEnabled(enabled_);
    updateAccessKey();
    Redraw();
}

void XPButton::WriteProperties(PropertyBag& bag, const QString& instanceName, const QFont& ambientFont,
                               const QColor& ambientForeColor) const {
    // The values given a default here are removed from the bag when they equal it; ForeColor has
    // none and is always stored.
    bag.Write(QStringLiteral("Enabled"), enabled_, true);
    bag.Write(QStringLiteral("Font"), font(), ambientFont);
    bag.Write(QStringLiteral("Caption"), caption_, instanceName);
    bag.Write(QStringLiteral("ForeColor"), foreColor_.rgb());
    bag.Write(QStringLiteral("ForeHover"), foreHover_.rgb(), ambientForeColor.rgb());
}

// A double ampersand stands for a plain one and is skipped once: in "Save && E&xit" the search
// resumes after the pair and gives "x". A second pair, or an ampersand at the very end, gives no
// key.
QString XPButton::AccessKey(const QString& caption) {
    if (caption.size() < 2) return {};
    qsizetype at = caption.indexOf(QLatin1Char('&'));
    if (at < 0 || at == caption.size() - 1) return {};
    if (caption[at + 1] == u'&') {
        at = caption.indexOf(QLatin1Char('&'), at + 2);
        if (at < 0 || at == caption.size() - 1) return {};
        if (caption[at + 1] == u'&') return {};
    }
    return caption.mid(at + 1, 1).toLower();
}

void XPButton::updateAccessKey() {
    // The old shortcut has to go first, or the previous caption's key would still click the
    // button.
    delete shortcut_;
    shortcut_ = nullptr;
    accessKey_ = AccessKey(caption_);
    if (accessKey_.isEmpty()) return;
    shortcut_ = new QShortcut(QKeySequence(QStringLiteral("Alt+") + accessKey_), this);
    shortcut_->setContext(Qt::WindowShortcut);
    connect(shortcut_, &QShortcut::activated, this, [this] {
        // clickRoutine ignores anything but the left button, and the last press may have been a
        // right one.
        armedButton_ = 1;
        clickRoutine();
    });
}

// ---- drawing ---------------------------------------------------------------

void XPButton::clear() { surface_.fill(palette().color(QPalette::Base)); }

// Clipping here lets the drawing routines run on a button too small for their fixed offsets.
void XPButton::pixel(int x, int y, const QColor& c) {
    if (x >= 0 && y >= 0 && x < surface_.width() && y < surface_.height()) surface_.setPixelColor(x, y, c);
}

// From the start point up to, not including, the end point. A wide pen
// covers width rows (or columns) centred on the line, the upper (left) half
// taking the odd one, as the platform's drawing library does.
void XPButton::line(int x1, int y1, int x2, int y2, const QColor& c, int width) {
    // For width 4 at row 10 this is 2, and rows 8 to 11 are filled. A slanting line draws nothing.
    const int before = width / 2;
    if (y1 == y2) {
        for (int x = std::min(x1, x2); x < std::max(x1, x2); ++x)
            for (int k = 0; k < width; ++k) pixel(x, y1 - before + k, c);
    } else if (x1 == x2) {
        for (int y = std::min(y1, y2); y < std::max(y1, y2); ++y)
            for (int k = 0; k < width; ++k) pixel(x1 - before + k, y, c);
    }
}

void XPButton::frame(const QColor& c) {
    for (int x = 0; x < W; ++x) {
        pixel(x, 0, c);
        pixel(x, H - 1, c);
    }
    for (int y = 0; y < H; ++y) {
        pixel(0, y, c);
        pixel(W - 1, y, c);
    }
}

void XPButton::drawNormalFace() {
    clear();
    int r = 255, g = 255, b = 253;
    for (int y = T + 3; y <= B - 3; ++y) {
        line(L, y, R, y, QColor(r, g, b));
        // The face darkens one step a row until blue reaches 229, after 24 rows, and then stays at
        // 231, 231, 229.
        if (b >= 230) --r, --g, --b;
    }
    // Laid over the end of the gradient as a shadow along the bottom edge.
    line(L, B - 2, R, B - 2, QColor(214, 208, 197));
    line(L, B - 3, R, B - 3, QColor(226, 223, 214));
    line(L, B - 4, R, B - 4, QColor(236, 235, 230));
}

void XPButton::drawPressedFace() {
    clear();
    int r = 226, g = 225, b = 218;
    // Each line is 4 rows thick, from y - 2 to y + 1, so steps of 4 join without a gap: y = 3
    // fills rows 1 to 4, y = 7 rows 5 to 8. The colour changes just once, after the first band.
    for (int y = T + 3; y <= B - 2; y += 4) {
        line(L, y, R, y, QColor(r, g, b), 4);
        if (b > 217) --r, --g, --b;
    }
    line(L, T + 1, R, T + 1, QColor(209, 204, 192));
    line(L, T + 2, R, T + 2, QColor(220, 216, 207));
    line(L, B - 3, R, B - 3, QColor(234, 233, 227));
    line(L, B - 2, R, B - 2, QColor(242, 241, 238));
}

void XPButton::drawDisabledFace() {
    clear();
    surface_.fill(QColor(245, 244, 234));
    frame(QColor(201, 199, 186));
    const QColor dark(216, 213, 199), light(234, 233, 222);
    // The dark and light pixels step the square outline inwards at the corners, which makes them
    // look round.
    for (auto [x, y] : {std::pair{L, T + 1}, {L + 1, T + 1}, {L + 1, T}, {R - 1, T}, {R - 1, T + 1}, {R, T + 1},
                        {L, B - 2}, {L + 1, B - 2}, {L + 1, B - 1}, {R, B - 2}, {R - 1, B - 2}, {R - 1, B - 1}})
        pixel(x, y, dark);
    for (auto [x, y] : {std::pair{L + 1, T + 2}, {L + 2, T + 1}, {R - 2, T + 1}, {R - 1, T + 2}, {L + 1, B - 3},
                        {L + 2, B - 2}, {R - 1, B - 3}, {R - 2, B - 2}})
        pixel(x, y, light);
}

// Comes after the face, whose lines start in the outline's left column. The soft and deep pixels
// then blend the corners.
void XPButton::drawBorder() {
    frame(QColor(0, 60, 116));
    const QColor soft(122, 149, 168), deep(37, 87, 131);
    for (auto [x, y] : {std::pair{L, T + 1}, {L + 1, T}, {R - 1, T}, {R, T + 1}, {L, B - 2}, {L + 1, B - 1},
                        {R, B - 2}, {R - 1, B - 1}})
        pixel(x, y, soft);
    for (auto [x, y] : {std::pair{L + 1, T + 1}, {R - 1, T + 1}, {L + 1, B - 2}, {R - 1, B - 2}}) pixel(x, y, deep);
}

void XPButton::drawFocusRing() {
    line(L + 2, T + 1, R - 1, T + 1, QColor(206, 231, 251));
    line(L + 1, T + 2, R, T + 2, QColor(188, 212, 246));
    int r = 186, g = 211, b = 246;
    for (int y = T + 3; y <= B - 4; ++y) {
        // One row high and two columns wide: columns L + 1 and L + 2 here, R - 2 and R - 1 on the
        // right.
        line(L + 2, y, L + 2, y + 1, QColor(r, g, b), 2);
        line(R - 1, y, R - 1, y + 1, QColor(r, g, b), 2);
        if (b > 227) r -= 4, g -= 3, b -= 1;
    }
    // Uses the last colour of the sides so that the ring closes evenly. At a height of 25 the 19
    // side rows bring it to 110, 154, 227.
    line(L + 1, B - 3, R - 1, B - 3, QColor(r, g, b));
    pixel(L + 2, B - 2, QColor(77, 125, 193));
    line(L + 3, B - 2, R - 2, B - 2, QColor(97, 125, 229));
    pixel(R - 2, B - 2, QColor(77, 125, 193));
}

void XPButton::drawHoverRing() {
    line(L + 2, T + 1, R - 1, T + 1, QColor(255, 240, 207));
    line(L + 1, T + 2, R, T + 2, QColor(253, 216, 137));
    int r = 254, g = 223, b = 154;
    // Two columns a side, each with its own fade. The limits keep the channels above zero on a
    // tall button: outer blue stops at 42, inner blue at 49.
    for (int y = T + 2; y <= B - 3; ++y) {
        line(L + 1, y, L + 1, y + 1, QColor(r, g, b));
        line(R - 1, y, R - 1, y + 1, QColor(r, g, b));
        if (b > 48) r -= 1, g -= 3, b -= 7;
    }
    int ri = 252, gi = 210, bi = 121;
    for (int y = T + 3; y <= B - 3; ++y) {
        line(L + 2, y, L + 2, y + 1, QColor(ri, gi, bi));
        line(R - 2, y, R - 2, y + 1, QColor(ri, gi, bi));
        if (bi > 56) ri -= 1, gi -= 4, bi -= 8;
    }
    line(L + 3, B - 3, R, B - 3, QColor(ri, gi, bi));
    line(L + 2, B - 2, R - 1, B - 2, QColor(229, 151, 0));
}

void XPButton::drawCaption() {
    QPainter p(&surface_);
    p.setFont(font());
    p.setPen(!enabled_ ? QColor(161, 161, 146) : isHover_ ? foreHover_ : foreColor_);
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    // The wrapped text is measured first so that it can be centred as a block: text 13 high in a
    // button of 25 starts at row 6.
    const int h = p.boundingRect(QRect(0, 0, W, H), flags, caption_).height();
    p.drawText(QRect(0, H / 2 - h / 2, W, h), flags | Qt::AlignVCenter, caption_);
}

void XPButton::applyCornerRegion() {
    QRegion shape(0, 0, W, H);
    for (auto [x, y] : {std::pair{0, 0}, {0, H - 1}, {W - 1, 0}, {W - 1, H - 1}}) shape -= QRegion(x, y, 1, 1);
    setMask(shape);
}

// The pressed look is not stored, so any later call without the argument brings the normal face
// back.
void XPButton::Redraw(bool pressed) {
    // The measures are 0 until the first resize event, so setters may be called before then.
    if (W <= 0 || H <= 0) return;
    if (surface_.size() != QSize(W, H)) surface_ = QImage(W, H, QImage::Format_RGB32);
    if (!enabled_) {
        // Only the left button shows the pressed face; a right press is drawn as the normal one.
        drawDisabledFace();
    } else if (pressed && armedButton_ == 1) {
        drawPressedFace();
        drawBorder();
    } else {
        drawNormalFace();
        // The hover ring replaces the focus ring; the two are not drawn together.
        if (isHover_) {
            drawHoverRing();
            drawBorder();
        } else {
            if (hasFocus_) drawFocusRing();
            drawBorder();
        }
    }
    drawCaption();
    applyCornerRegion();
    update();
}

void XPButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
}

void XPButton::resizeEvent(QResizeEvent*) {
    W = width();
    H = height();
    L = 0;
    T = 0;
    // R is the last column, but B is one past the last row: at 80 by 25, R is 79 and B is 25. The
    // drawing code therefore writes the right edge as R and the bottom edge as B - 1.
    R = W - 1;
    B = H;
    Redraw();
}

void XPButton::showEvent(QShowEvent*) { Redraw(); }

// ---- mouse ---------------------------------------------------------------

bool XPButton::cursorIsOver() const { return QApplication::widgetAt(QCursor::pos()) == this; }

void XPButton::press(int button, int shift, int x, int y) {
    // A press that arrives while this one lets events run belongs to the
    // same gesture; and the host may close the button meanwhile.
    if (!enabled_ || pressing_) return;
    // Becomes null if a handler deletes the button. It is checked after each point where other
    // code runs, before a member is touched.
    const QPointer<XPButton> self(this);
    pressing_ = true;
    emit MouseDown(button, shift, x, y);
    if (!self) return;
    armedButton_ = button;
    repaint();
    QCoreApplication::processEvents();
    if (!self) return;
    pressing_ = false;
    Redraw(true);
}

void XPButton::mousePressEvent(QMouseEvent* e) {
    press(buttonNumber(e->button()), shiftState(e->modifiers()), int(e->position().x()), int(e->position().y()));
}

// moveLatch_ thins out repeated moves. Without a button, the first move inside starts the hover
// and sets the latch back to 0, the second sets it to 1, and later ones return before MouseMove
// until hoverTick clears it. Moves with the right or middle button held bypass the latch.
void XPButton::mouseMoveEvent(QMouseEvent* e) {
    const int held = heldButtons(e->buttons());
    const int x = int(e->position().x()), y = int(e->position().y());
    if (held == 0 || held == 1) {
        if (rect().contains(x, y)) {
            if (moveLatch_ == 1) return;
            moveLatch_ = 1;
            if (held == 0 && !isHover_) {
                hoverTimer_.start();
                isHover_ = true;
                moveLatch_ = 0;
                Redraw();
                emit MouseOver();
            }
            if (held == 1) {
                // Set just for this drawing, so that the caption takes the hover colour.
                isHover_ = true;
                Redraw(true);
                isHover_ = false;
            }
        } else {
            if (moveLatch_ == 0) return;
            Redraw();
        }
    }
    emit MouseMove(held, shiftState(e->modifiers()), x, y);
}

// Runs while the button is hovered and ends that state once another widget, or none, is under the
// cursor. Clearing the latch as well lets the next entry emit MouseOver again.
void XPButton::hoverTick() {
    if (cursorIsOver()) return;
    hoverTimer_.stop();
    isHover_ = false;
    moveLatch_ = 0;
    Redraw();
    emit MouseOut();
}

// MouseUp comes before Click. A release outside the button gives MouseUp but no Click.
void XPButton::mouseReleaseEvent(QMouseEvent* e) {
    emit MouseUp(buttonNumber(e->button()), shiftState(e->modifiers()), int(e->position().x()), int(e->position().y()));
    Redraw();
    repaint();
    // The host's click: a left press and release on the button.
    if (enabled_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) clickRoutine();
}

void XPButton::clickRoutine() {
    if (armedButton_ != 1) return;
    Redraw();
    // Painted at once, so the button already looks released while a slow Click handler runs.
    repaint();
    emit Click();
}

// Qt sends this event in place of the second press, so press() is called here to give the host its
// MouseDown. It reports position 0,0 and no modifiers.
void XPButton::mouseDoubleClickEvent(QMouseEvent*) {
    if (armedButton_ != 1) return;
    press(1, 0, 0, 0);
    grabMouse();
}

// ---- keyboard and focus ------------------------------------------------------

void XPButton::keyPressEvent(QKeyEvent* e) {
    // A key held down counts as one press.
    if (e->isAutoRepeat()) return;
    const int key = e->key() == Qt::Key_Space ? 32 : (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) ? 13
                  : e->key() == Qt::Key_Left ? 37 : e->key() == Qt::Key_Up ? 38 : e->key() == Qt::Key_Right ? 39
                  : e->key() == Qt::Key_Down ? 40 : e->key();
    lastKeyDown_ = key;
    // The pressed face needs armedButton_ at 1, which focusInEvent has set.
    if (key == 32 || key == 13) Redraw(true);
    else if (key == 37 || key == 39) focusNextChild();
    else if (key == 38 || key == 40) focusPreviousChild();
    emit KeyDown(key, shiftState(e->modifiers()));
    // Keys without text, such as the arrows, give KeyDown but no KeyPress.
    if (!e->text().isEmpty()) emit KeyPress(e->text().at(0).unicode());
}

void XPButton::keyReleaseEvent(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    const int key = e->key() == Qt::Key_Space ? 32 : (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) ? 13 : e->key();
    // The release clicks only if the same key was the last one pressed on this button: Enter
    // released after Space was pressed does nothing here.
    if ((key == 13 && lastKeyDown_ == 13) || (key == 32 && lastKeyDown_ == 32)) {
        Redraw();
        armedButton_ = 1;
        repaint();
        emit Click();
    }
    emit KeyUp(key, shiftState(e->modifiers()));
}

void XPButton::focusInEvent(QFocusEvent*) {
    hasFocus_ = true;
    if (enabled_) {
        // Arms the left button, so that Space or Enter shows the pressed face before the mouse has
        // been used.
        armedButton_ = 1;
        repaint();
        Redraw();
    }
}

void XPButton::focusOutEvent(QFocusEvent*) {
    hasFocus_ = false;
    // Removes the focus ring, and also the pressed face if a key is still down.
    Redraw();
}

}  // namespace kelvane
