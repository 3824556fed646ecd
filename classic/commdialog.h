#pragma once

#include "platform/serialline.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace kelvane::classic {

// How the classic windows show a message; tests put a recorder in its place.
using ShowMessage = std::function<void(const QString& text, QMessageBox::Icon icon)>;

// frmComm, "Kelvane-Comm": an operator borrows one station's port to see
// whether it opens and to send the station a text, the beep or the reset.
// The caller hands the port over before and takes it back after.
class CommDialog : public QDialog {
    Q_OBJECT
public:
    CommDialog(int port, const QString& device, ShowMessage showMessage, QWidget* parent = nullptr);
    ~CommDialog() override;

    // The opening at load; false when the port cannot be opened ("Device
    // Not Open " is the caller's to show, instead of the dialog).
    bool OpenPort();
    // The dialog's own port closes with the dialog.
    void ClosePort();
    bool PortOpen() const { return line_.IsOpen(); }
    int Port() const { return port_; }

    QLineEdit* TextBox() { return text_; }
    QPushButton* SendButton() { return send_; }
    QPushButton* BeepButton() { return beep_; }
    QPushButton* ResetButton() { return reset_; }
    QPushButton* PortButton() { return portButton_; }
    QLabel* StateLabel() { return state_; }

protected:
    void done(int result) override;

private:
    void send();
    void beep();
    void reset();
    void togglePort();
    void refresh();
    void enableCommands(bool on);

    int port_;
    SerialLine line_;
    ShowMessage showMessage_;
    QLineEdit* text_;
    QPushButton* send_;
    QPushButton* beep_;
    QPushButton* reset_;
    QPushButton* portButton_;
    QLabel* state_;
    QTimer refresh_;
};

}  // namespace kelvane::classic
