/*
 * Shows the reader's eight ports in one window and passes the operator's actions back to it. The
 * constructor makes the menu, the close button and the hook through which the reader reports a
 * changed panel; AddTrayIcon and BuildPanels follow, and until the panels exist such reports are
 * ignored. Each report makes one panel copy the reader's current values into its labels. The
 * serial dialog borrows a port from the reader and returns it afterwards. End is the one way out,
 * because a close request is refused until it has run.
 */
#include "classic/cardreaderwindow.h"

#include "common/process.h"

#include "classic/classicreader.h"
#include "classic/pathdialog.h"
#include "controls/lamp.h"
#include "controls/placement.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cstdio>

namespace kelvane::classic {
namespace {

const QString kCaption = QStringLiteral("Card Reader V2.001");

QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 0, 160));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(1, 1, 30, 30, 6, 6);
    painter.setPen(QPen(QColor(255, 255, 0), 3));
    painter.drawPolyline(QPolygon({QPoint(19, 5), QPoint(11, 17), QPoint(20, 16), QPoint(12, 28)}));
    return QIcon(pixmap);
}

// A caption goes into the given column and its value label into the next, over span columns.
// "Name" at column 4 with span 3 thus has its value in columns 5 to 7. The name becomes the
// label's object name, by which Value finds it.
struct Field {
    const char* caption;
    const char* name;
    int row, column, span;
};
const Field kFields[] = {
    {"Card No", "lblCardNo", 0, 0, 1},      {"Emp ID", "lblEmpID", 0, 2, 1},     {"Name", "lblName", 0, 4, 3},
    {"Dept", "lblDpt", 1, 0, 1},            {"Spv", "lblSpv", 1, 2, 1},          {"Date", "lblDate", 1, 4, 1},
    {"Time", "lblTime", 1, 6, 1},           {"WS", "lblWristResult", 2, 0, 1},   {"LF", "lblLeftResult", 2, 2, 1},
    {"RF", "lblRightResult", 2, 4, 1},      {"Station", "lblStation", 2, 6, 1},
};

}  // namespace

PortPanel::PortPanel(int port, const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
    setObjectName(QStringLiteral("Frame%1").arg(port));
    // A press on a panel is the panel's, not the window background's.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 2, 6, 3);
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(2);
    for (const Field& f : kFields) {
        grid->addWidget(new QLabel(QString::fromLatin1(f.caption), this), f.row, f.column);
        auto* value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(f.name));
        value->setFrameShape(QFrame::Panel);
        value->setFrameShadow(QFrame::Sunken);
        value->setMinimumWidth(Twips(1150));
        grid->addWidget(value, f.row, f.column + 1, 1, f.span);
    }
    // Captions stand in even columns and values in odd ones; only the values take up spare width.
    for (int column : {1, 3, 5, 7}) grid->setColumnStretch(column, 1);

    auto* images = new QHBoxLayout;
    red_ = new QLabel(this);
    red_->setObjectName(QStringLiteral("imgRed"));
    red_->setPixmap(LampPicture(QColor(230, 0, 0)));
    green_ = new QLabel(this);
    green_->setObjectName(QStringLiteral("imgGreen"));
    green_->setPixmap(LampPicture(QColor(0, 200, 0)));
    for (QLabel* image : {red_, green_}) {
        image->setToolTip(QStringLiteral("Toggles Port"));
        images->addWidget(image);
    }
    images->addStretch();
    grid->addLayout(images, 0, 8);
    comm_ = new QPushButton(QStringLiteral("&Comm"), this);
    comm_->setObjectName(QStringLiteral("cmdcomm"));
    comm_->setFixedWidth(Twips(1000));
    // Column 8 lies right of the last value column. The button covers rows 1 and 2, below the
    // images in row 0.
    grid->addWidget(comm_, 1, 8, 2, 1, Qt::AlignBottom);
}

// Gives null for an unknown name. Render uses the result unchecked, so its names must match those
// in kFields.
QLabel* PortPanel::Value(const QString& name) const { return findChild<QLabel*>(name); }

void PortPanel::Render(const ClassicPanel& p) {
    // Pointers into p, not copies; they are needed only during this call.
    const std::pair<const char*, const QString*> values[] = {
        {"lblCardNo", &p.cardNo},     {"lblEmpID", &p.empId},        {"lblName", &p.name},
        {"lblDpt", &p.dpt},           {"lblSpv", &p.spv},            {"lblDate", &p.date},
        {"lblTime", &p.time},         {"lblWristResult", &p.wrist},  {"lblLeftResult", &p.left},
        {"lblRightResult", &p.right}, {"lblStation", &p.station}};
    for (const auto& [name, text] : values) Value(QString::fromLatin1(name))->setText(*text);
}

CardReaderWindow::CardReaderWindow(ClassicReader& reader, QWidget* parent) : QMainWindow(parent), reader_(reader) {
    setObjectName(QStringLiteral("frmCardReader"));
    setWindowTitle(kCaption);
    setWindowIcon(ProgramIcon());
    // No Close command: the program ends through "&Exit" or "&Close".
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    // The text is written and flushed before the box opens, because exec blocks until someone
    // answers. simplified() turns line breaks into spaces, so that a message stays on one line.
    showMessage = [this](const QString& text, QMessageBox::Icon icon) {
        // Where nobody sees the box, the journal keeps standard error.
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(text.simplified()));
        std::fflush(stderr);
        QMessageBox box(icon, kCaption, text, QMessageBox::Ok, this);
        box.exec();
    };

    QMenu* setting = menuBar()->addMenu(QStringLiteral("&Setting"));
    path_ = setting->addAction(QStringLiteral("&Path"));
    path_->setObjectName(QStringLiteral("mnuPath"));
    exit_ = setting->addAction(QStringLiteral("&Exit"));
    exit_->setObjectName(QStringLiteral("mnuExit"));
    connect(path_, &QAction::triggered, this, &CardReaderWindow::ShowPathDialog);
    connect(exit_, &QAction::triggered, this, &CardReaderWindow::End);

    background_ = new QWidget(this);
    setCentralWidget(background_);
    close_ = new QPushButton(QStringLiteral("&Close"), background_);
    close_->setObjectName(QStringLiteral("cmdClose"));
    // The top is 8 * (1275 + 30) + 200 = 10640 twips, just below the last panel, which ends at 60
    // + 7 * 1305 + 1275 = 10470.
    close_->setGeometry(Twips(kWidth - 1500), Twips(8 * (kPanelHeight + kPanelGap) + 200), Twips(1200), Twips(400));
    connect(close_, &QPushButton::clicked, this, &CardReaderWindow::End);

    // The hook captures this window, so the destructor must clear it: the reader is only
    // referenced here and may report after the window is gone.
    reader_.Evaluation().panelChanged = [this](int port) { renderPanel(port); };
    sizeCentred(8 * kPanelHeight + 1000);
}

CardReaderWindow::~CardReaderWindow() {
    reader_.Evaluation().panelChanged = nullptr;
    // The dialog is created without a parent, so no other widget deletes it. The QPointer is null
    // if it was never opened or is already gone.
    delete pathDialog_;
}

void CardReaderWindow::sizeCentred(int heightTwips) {
    resize(Twips(kWidth), Twips(heightTwips));
    CentreAThirdDown(this);
}

bool CardReaderWindow::AddTrayIcon(std::optional<bool> trayAvailable) {
    if (!trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable())) {
        // Not modal: with nobody at the screen the stations are still served.
        auto* box = new QMessageBox(QMessageBox::NoIcon, kCaption, QStringLiteral("Unable to add icon to system tray!"),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("trayMessage"));
        // show() returns at once and nobody keeps the pointer, so the box has to delete itself.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        // Offscreen, as a service, there is never a tray: no news for the journal.
        if (!RunsOffscreen())
            std::fprintf(stderr, "%s: Unable to add icon to system tray!\n",
                         qPrintable(QCoreApplication::applicationName()));
        return false;
    }
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(kCaption);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
    });
    tray_->show();
    return true;
}

void CardReaderWindow::BuildPanels() {
    for (int port = 1; port <= kPorts; ++port) {
        const QString caption = QStringLiteral("COMM %1 ").arg(port) + reader_.Description(port);
        auto* panel = new PortPanel(port, caption, background_);
        // Panels lie 1305 twips apart: the first at 60, the second at 1365.
        panel->setGeometry(Twips(120), Twips(60 + (port - 1) * (kPanelHeight + kPanelGap)), Twips(kWidth - 360),
                           Twips(kPanelHeight));
        // A child added to a window that is already visible stays hidden until it is shown itself.
        panel->show();
        connect(panel->CommButton(), &QPushButton::clicked, this, [this, port] { OpenComm(port); });
        // Stored before renderPanel, which skips ports whose entry is still null.
        panels_[size_t(port)] = panel;
        renderPanel(port);
    }
    sizeCentred(8 * kPanelHeight + 1500);
    panels_[1]->RedImage()->show();
    panels_[1]->GreenImage()->hide();
}

void CardReaderWindow::renderPanel(int port) {
    // Entry 0 is unused. The null check covers reports that arrive before BuildPanels has reached
    // the port.
    if (port >= 1 && port <= kPorts && panels_[size_t(port)])
        panels_[size_t(port)]->Render(reader_.Evaluation().Panel(port));
}

void CardReaderWindow::OpenComm(int port) {
    // The dialog runs its own event loop, in which another "&Comm" could be pressed; the flag
    // allows one dialog at a time.
    if (commOpen_ || port < 1 || port > kPorts) return;
    commOpen_ = true;
    // The reader lets go before the dialog opens the port and gets it back only after ClosePort,
    // so the two do not use the device together.
    reader_.HandOver(port);
    {
        CommDialog dialog(port, reader_.Device(port), showMessage, this);
        if (dialog.OpenPort()) {
            // The timer fires inside exec's event loop, when the dialog is already up. Called
            // directly, the hook would run before it. The reference stays valid because exec does
            // not return until the dialog is finished.
            if (onCommDialogShown) QTimer::singleShot(0, &dialog, [this, &dialog] { onCommDialogShown(dialog); });
            dialog.exec();
            dialog.ClosePort();
            reader_.GiveBack(port);
        } else {
            // The station is served again while the operator reads the message.
            reader_.GiveBack(port);
            showMessage(QStringLiteral("Device Not Open "), QMessageBox::Information);
        }
    }
    commOpen_ = false;
}

void CardReaderWindow::ShowPathDialog() {
    // Created at first use and then reused; the QPointer turns null if the dialog is deleted, and
    // a new one is made.
    if (!pathDialog_) pathDialog_ = new PathDialog(reader_);
    pathDialog_->show();
    pathDialog_->raise();
    pathDialog_->activateWindow();
}

void CardReaderWindow::RestoreFromTray() {
    if (restoring_) return;
    restoring_ = true;
    // Clears only the minimised bit, so a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    restoring_ = false;
}

void CardReaderWindow::End() {
    if (ending_) return;
    // Must be set before close() below, or closeEvent would refuse it. It also makes a second call
    // do nothing.
    ending_ = true;
    reader_.ClosePorts();
    if (tray_) tray_->hide();
    delete tray_;
    // changeEvent and HasTray test this pointer, so it must not outlive the icon.
    tray_ = nullptr;
    if (pathDialog_) pathDialog_->close();
    close();
    if (onEnd) onEnd();
    else QCoreApplication::quit();
}

void CardReaderWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Restoring the window is a state change too; it stops here because the window is no longer
    // minimised.
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    reader_.EnableTimers(1, 6);
    // Minimised, the reader goes to the tray; with no tray it would be
    // out of reach, so it stays on the task bar.
    if (tray_) hide();
}

void CardReaderWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Also reached through sizeCentred, whose resize sends this event when the size changes.
    reader_.EnableTimers(1, 6);
}

void CardReaderWindow::mousePressEvent(QMouseEvent* event) {
    QMainWindow::mousePressEvent(event);
    // 6 * 1275 + 1000 = 8650 twips, against 11700 after BuildPanels, so a press on the background
    // makes the window shorter and centres it again.
    sizeCentred(6 * kPanelHeight + 1000);
}

void CardReaderWindow::closeEvent(QCloseEvent* event) {
    if (!ending_) {
        // Refuses requests from the window manager or the keyboard, which would otherwise close
        // the window with the ports still open.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

}  // namespace kelvane::classic
