/*
 * Gives an operator manual control of one serial line, with buttons that send a text, a beep or a
 * reset and one that closes or reopens the port. The constructor only prepares the line; OpenPort
 * has to be called to open it. After that the caption of portButton_ doubles as state, because
 * togglePort reads it to decide what a click does. A timer keeps the label in step with the line
 * itself, and the line is closed when the dialog finishes or is destroyed.
 */
#include "classic/commdialog.h"

#include "classic/classicreader.h"
#include "classic/protocol.h"

#include <QGridLayout>

namespace kelvane::classic {

// The buttons start out as for an open port, with "&Close" on offer, so OpenPort should have
// succeeded before the dialog is shown.
CommDialog::CommDialog(int port, const QString& device, ShowMessage showMessage, QWidget* parent)
    : QDialog(parent), port_(port), line_(device, ClassicLine()), showMessage_(std::move(showMessage)) {
    setObjectName(QStringLiteral("frmComm"));
    setWindowTitle(QStringLiteral("Kelvane-Comm"));
    // A fixed dialog border, no task bar entry.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("Text1"));
    QFont courier(QStringLiteral("Courier"));
    courier.setStyleHint(QFont::TypeWriter);
    courier.setPointSizeF(9.75);
    text_->setFont(courier);
    send_ = new QPushButton(QStringLiteral("&Send Message"), this);
    send_->setObjectName(QStringLiteral("cmdSend"));
    beep_ = new QPushButton(QStringLiteral("&Beep!!!"), this);
    beep_->setObjectName(QStringLiteral("cmdBeep"));
    reset_ = new QPushButton(QStringLiteral("Reset"), this);
    reset_->setObjectName(QStringLiteral("cmdReset"));
    portButton_ = new QPushButton(QStringLiteral("&Close"), this);
    portButton_->setObjectName(QStringLiteral("cmdPort"));
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("Label1"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(state_, 0, 0, 1, 2);
    grid->addWidget(text_, 1, 0, 1, 2);
    grid->addWidget(send_, 2, 0);
    grid->addWidget(beep_, 2, 1);
    grid->addWidget(reset_, 3, 0);
    grid->addWidget(portButton_, 3, 1);
    // The layout holds the dialog at its size hint, so the text box's minimum width, 26 letters M
    // in its font, also sets how wide the dialog is.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    text_->setMinimumWidth(QFontMetrics(courier).horizontalAdvance(QString(26, QLatin1Char('M'))));

    connect(send_, &QPushButton::clicked, this, &CommDialog::send);
    connect(beep_, &QPushButton::clicked, this, &CommDialog::beep);
    connect(reset_, &QPushButton::clicked, this, &CommDialog::reset);
    connect(portButton_, &QPushButton::clicked, this, &CommDialog::togglePort);
    // The label is polled, so it also follows a line that closes without a button being pressed.
    refresh_.setInterval(100);
    connect(&refresh_, &QTimer::timeout, this, &CommDialog::refresh);
    refresh_.start();
    refresh();
}

CommDialog::~CommDialog() { ClosePort(); }

bool CommDialog::OpenPort() {
    const bool open = line_.Open();
    refresh();
    return open;
}

void CommDialog::ClosePort() { line_.Close(); }

// QDialog leads accept, reject and the title bar's close button through here, so the device is
// free before the dialog reports its result.
void CommDialog::done(int result) {
    ClosePort();
    QDialog::done(result);
}

void CommDialog::refresh() {
    state_->setText(QStringLiteral("COMM%1%2").arg(port_).arg(line_.IsOpen() ? QStringLiteral(" Open")
                                                                               : QStringLiteral(" Close")));
}

// Leaves reset_ alone; togglePort switches that button itself, and reset leaves it enabled.
void CommDialog::enableCommands(bool on) {
    beep_->setEnabled(on);
    send_->setEnabled(on);
}

void CommDialog::beep() { line_.Write(kBeepCommand); }

void CommDialog::send() {
    if (!line_.IsOpen()) {
        showMessage_(QStringLiteral("Port Not Open"), QMessageBox::Information);
        return;
    }
    line_.Write(TextCommand(text_->text()));
    text_->clear();
}

// The line closes right after the command is written, and the caption turns to "&Open" so that the
// next click on that button reopens it. A second click on Reset before then only shows the
// message.
void CommDialog::reset() {
    if (!line_.IsOpen()) {
        showMessage_(QStringLiteral("Port Not Opened"), QMessageBox::Information);
        return;
    }
    line_.Write(kResetCommand);
    line_.Close();
    portButton_->setText(QStringLiteral("&Open"));
    enableCommands(false);
    refresh();
}

void CommDialog::togglePort() {
    // The caption decides, not the line. If the line closed by itself, the first click merely
    // changes the caption and the second tries to open. A failed opening leaves "&Open" in place
    // for another try.
    if (portButton_->text() == QLatin1String("&Close")) {
        portButton_->setText(QStringLiteral("&Open"));
        line_.Close();
        enableCommands(false);
        reset_->setEnabled(false);
    } else if (line_.Open()) {
        portButton_->setText(QStringLiteral("&Close"));
        enableCommands(true);
        reset_->setEnabled(true);
    } else {
        // Offering "&Close" for a port that is not open would be a lie.
        showMessage_(QStringLiteral("Device Not Open "), QMessageBox::Information);
    }
    refresh();
}

}  // namespace kelvane::classic
