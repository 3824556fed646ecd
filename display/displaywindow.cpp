/*
 * Builds the display window's widgets once and afterwards changes only what they show. The
 * constructor creates the frame, then the labels as its children at fixed design positions, with
 * the nine pictures drawn in advance. Render copies a ScreenState into those widgets and picks one
 * picture per group, while resizeEvent places the frame and the version label. Alt+F4 and a window
 * close both lead to EndRequested; ending the program is left to whoever is connected to it.
 */
#include "display/displaywindow.h"

#include "common/process.h"
#include "display/artwork.h"
#include "display/layout.h"
#include "display/taskbar.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace kelvane::display {
namespace {

QColor colour(const Rgb& c) { return QColor(c.red, c.green, c.blue); }

// Sizes are designed in points at 96 dots per inch; set in pixels so that
// no screen setting scales them.
QFont designFont(const char* family, double points, bool bold) {
    QFont f(QString::fromLatin1(family));
    // A point is 1/72 inch, so 8.25 points give 11 pixels and 30 points give 40.
    f.setPixelSize(qRound(points * 96 / 72));
    f.setBold(bold);
    return f;
}

void setColours(QWidget* w, const QColor& back, const QColor& fore) {
    QPalette pal = w->palette();
    // All three groups are set, or the colours could change when the window loses the focus or is
    // disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, back);
        pal.setColor(group, QPalette::WindowText, fore);
    }
    w->setPalette(pal);
}

QString rectText(const QRect& r) { return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// The group tables share one index: 0 the strap, 1 the left foot, 2 the right, the order in which
// Render also reads the state's groups. kTints sets the second index of pictures_, and
// pictureIndex has to return the same order.
constexpr std::array<Artwork, 3> kArtwork = {Artwork::WristStrap, Artwork::LeftFoot, Artwork::RightFoot};
constexpr std::array<Tint, 3> kTints = {Tint::Green, Tint::Red, Tint::White};
constexpr std::array<QRect, 3> kPictureRects = {layout::imgWS, layout::imgLeft, layout::imgRight};
constexpr std::array<QRect, 3> kValueRects = {layout::txtWSVal, layout::txtLeftVal, layout::txtRightVal};
constexpr std::array<const char*, 3> kValueNames = {"txtWSVal", "txtLeftVal", "txtRightVal"};
constexpr std::array<std::array<const char*, 3>, 3> kPictureNames = {{
    {"imgWSGreen", "imgWSRed", "imgWSWhite"},
    {"imgLeftGreen", "imgLeftRed", "imgLeftWhite"},
    {"imgRightGreen", "imgRightRed", "imgRightWhite"}}};

int pictureIndex(Picture p) {
    switch (p) {
    case Picture::Green: return 0;
    case Picture::Red: return 1;
    case Picture::White: return 2;
    }
    return 2;
}

}  // namespace

void InstallFontSubstitutes() {
    QFont::insertSubstitutions(QStringLiteral("Verdana"), {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    QFont::insertSubstitutions(QStringLiteral("Lucida Sans Unicode"), {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

// The order matters: label() parents its widgets to myFrame1_, so the frame has to exist before
// the first call, and resizeEvent uses both the frame and the version label, so both have to exist
// before a resize event is delivered.
DisplayWindow::DisplayWindow(const QString& caption, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    InstallFontSubstitutes();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("FAIL"));
    setFont(designFont("Verdana", 8.25, false));
    setColours(this, Qt::white, Qt::black);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);

    myFrame1_ = new TitledFrame(TitledFrame::Variant::Display, this);
    myFrame1_->setObjectName(QStringLiteral("myFrame1"));
    myFrame1_->resize(layout::kFrameSize);
    myFrame1_->SetCaption(caption);
    // FrameColor repaints the panel too, so BackColor comes after it.
    myFrame1_->SetFrameColor(QColor(0, 0, 64));
    myFrame1_->SetTitleColor(colour(kTitleAtStart));
    myFrame1_->SetBackColor(Qt::white);

    const auto left = Qt::AlignLeft | Qt::AlignVCenter;
    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    lblWelcome_ = label("lblWelcome", layout::lblWelcome, QStringLiteral("WELCOME!!!"), designFont("Verdana", 30, true), Qt::AlignCenter);
    label("Label3", layout::Label3, QStringLiteral("Name"), designFont("Verdana", 15.75, true), right);
    txtEmpName_ = textBox("txtEmpName", layout::txtEmpName, designFont("Lucida Sans Unicode", 27.75, true), left);
    label("Label2", layout::Label2, QStringLiteral("Employee ID"), designFont("Verdana", 15.75, true), right);
    txtEmpID_ = textBox("txtEmpID", layout::txtEmpID, designFont("Lucida Sans Unicode", 27.75, true), left);
    label("Label4", layout::Label4, QStringLiteral("Time"), designFont("Verdana", 15.75, true), right);
    txtTime_ = textBox("txtTime", layout::txtTime, designFont("Lucida Sans Unicode", 27.75, true), left);
    for (QLabel* box : {txtEmpName_, txtEmpID_, txtTime_}) setColours(box, QColor(0, 64, 0), QColor(0, 255, 0));
    lblTrainingStatus_ = label("lblTrainingStatus", layout::lblTrainingStatus, {}, designFont("Arial", 26.25, false), Qt::AlignCenter);
    setColours(lblTrainingStatus_, Qt::white, QColor(255, 0, 0));
    lblResult_ = label("lblResult", layout::lblResult, {}, designFont("Verdana", 21.75, true), Qt::AlignCenter);

    // Each picture is drawn at its label's exact size, so the pixmap needs no scaling. The three
    // labels of a group share one rectangle and none is hidden here, so Render has to run before
    // the window is shown.
    for (size_t g = 0; g < 3; ++g) {
        for (size_t t = 0; t < 3; ++t) {
            auto* picture = new QLabel(myFrame1_);
            picture->setObjectName(QLatin1String(kPictureNames[g][t]));
            picture->setGeometry(kPictureRects[g]);
            picture->setPixmap(QPixmap::fromImage(DrawPicture(kArtwork[g], kTints[t], kPictureRects[g].size())));
            pictures_[g][t] = picture;
        }
    }
    auto* resistance = label("Label8", layout::Label8, QStringLiteral("Resistance Value"), designFont("Verdana", 15.75, true), right);
    resistance->setWordWrap(true);
    for (size_t g = 0; g < 3; ++g) txtVal_[g] = textBox(kValueNames[g], kValueRects[g], designFont("Arial", 26.25, true), Qt::AlignCenter);

    const QFont unit = designFont("Verdana", 14.25, true);
    label("Label12", layout::Label12, QStringLiteral("MOhm"), unit, left);
    label("Label1", layout::Label1, QStringLiteral("MOhm"), unit, left);
    label("Label5", layout::Label5, QStringLiteral("MOhm"), unit, left);
    const QFont limit = designFont("Verdana", 12, true);
    label("Label11", layout::Label11, QStringLiteral("< 10MOhm"), limit, Qt::AlignCenter);
    label("Label6", layout::Label6, QStringLiteral("< 35MOhm"), limit, Qt::AlignCenter);
    label("Label9", layout::Label9, QStringLiteral("< 35MOhm"), limit, Qt::AlignCenter);

    // A child of the window, not of the frame: it stands below the frame and would be clipped
    // inside it.
    lblVersion_ = new QLabel(this);
    lblVersion_->setObjectName(QStringLiteral("lblVersion"));
    lblVersion_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblVersion_->resize(layout::kVersionSize);
    const Version v = ProgramVersion();
    lblVersion_->setText(FormatVersion(v.major, v.minor, v.revision));

    resize(layout::kFrameSize);
}

// The rectangle counts from the frame's top left corner. The frame owns the label and deletes it,
// so callers may ignore the pointer returned.
QLabel* DisplayWindow::label(const char* name, const QRect& at, const QString& text, QFont font, Qt::Alignment align) {
    auto* l = new QLabel(myFrame1_);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);  // wire text is never markup
    l->setGeometry(at);
    l->setFont(font);
    l->setAlignment(align);
    l->setText(text);
    return l;
}

// A text box of the design: filled, with a sunken two-pixel border.
QLabel* DisplayWindow::textBox(const char* name, const QRect& at, QFont font, Qt::Alignment align) {
    auto* box = label(name, at, {}, font, align);
    box->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    box->setIndent(4);
    // Without this the back colour that setColours puts in the palette would not be painted.
    box->setAutoFillBackground(true);
    return box;
}

// Takes the screen's geometry before going full screen, so that the window opens on that screen,
// and asks for the focus last, so that Alt+F4 reaches keyPressEvent.
void DisplayWindow::ShowOnScreen() {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    setGeometry(s->geometry());
    KeepOutOfTaskBar(this);
    showFullScreen();
    setFocus();
}

void DisplayWindow::resizeEvent(QResizeEvent*) {
    // Nothing inside the frame is scaled: a larger screen shows a margin.
    myFrame1_->setGeometry(layout::FrameOn(size()));
    lblVersion_->setGeometry(layout::VersionOn(size()));
}

void DisplayWindow::Render(const ScreenState& s) {
    txtEmpName_->setText(s.empName);
    txtEmpID_->setText(s.empId);
    txtTime_->setText(s.time);
    lblTrainingStatus_->setText(s.trainingStatus);
    // The replacement is made on a copy, as the state is const. A carriage return becomes a line
    // feed, which a plain-text label shows as a line break.
    lblResult_->setText(QString(s.result).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    setColours(lblResult_, Qt::white, colour(s.resultColour));
    for (size_t g = 0; g < 3; ++g) {
        const ReadingGroup& r = s.groups[g];
        txtVal_[g]->setText(r.text);
        setColours(txtVal_[g], colour(r.back), colour(r.fore));
        const int shown = pictureIndex(r.picture);
        for (int t = 0; t < 3; ++t) pictures_[g][size_t(t)]->setVisible(t == shown);
    }
    lblWelcome_->setVisible(s.welcomeVisible);
    // The frame's setter is skipped while the colour stays the same, as Render runs on every
    // change the station signals.
    if (myFrame1_->TitleColor() != colour(s.titleColour)) myFrame1_->SetTitleColor(colour(s.titleColour));
}

QString DisplayWindow::Describe() const {
    const QScreen* s = screen();
    // The five-argument call fills %1 to %5 at once; each later call fills the lowest marker left,
    // %6 and then %7, so the calls must keep this order. With no screen its value is empty.
    return QStringLiteral("window=%1\nscreen=%2\nframe=%3\nversion=%4\nversion.rect=%5\nfullscreen=%6\nframeless=%7\n")
        .arg(rectText(geometry()), s ? rectText(s->geometry()) : QString(), rectText(myFrame1_->geometry()), lblVersion_->text(),
             rectText(lblVersion_->geometry()))
        .arg(isFullScreen() ? 1 : 0)
        .arg(windowFlags().testFlag(Qt::FramelessWindowHint) ? 1 : 0);
}

void DisplayWindow::keyPressEvent(QKeyEvent* event) {
    // Exactly Alt: Ctrl+Alt+F4 and Shift+Alt+F4 do nothing.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // The keypad flag is masked out above because it tells only where a key sits, not that a
    // modifier is held.
    if (event->key() == Qt::Key_F4 && mods == Qt::AltModifier) emit EndRequested();
}

void DisplayWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit EndRequested();
}

}  // namespace kelvane::display
