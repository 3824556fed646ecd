#pragma once

#include "classic/commdialog.h"
#include "classic/evaluation.h"
#include "classic/pathdialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>

class QAction;

namespace kelvane::classic {

class ClassicReader;

// One port's panel: its caption, the eleven value labels, the two port
// images and the "&Comm" button.
class PortPanel : public QGroupBox {
    Q_OBJECT
public:
    PortPanel(int port, const QString& caption, QWidget* parent);
    void Render(const ClassicPanel& panel);
    // A value label by its name (lblCardNo, lblEmpID, ...).
    QLabel* Value(const QString& name) const;
    QPushButton* CommButton() { return comm_; }
    QLabel* RedImage() { return red_; }
    QLabel* GreenImage() { return green_; }

private:
    QPushButton* comm_;
    QLabel* red_;
    QLabel* green_;
};

// frmCardReader, "Card Reader V2.001": eight port panels, the "&Setting"
// menu and "&Close"; it lives in the system tray. It shows what the reader's
// panels hold and forwards the operator's actions.
class CardReaderWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kPanelHeight = 1275;  // twips
    static constexpr int kPanelGap = 30;
    static constexpr int kWidth = 9870;

    // Start-up steps 1 and 3: sized and centred, no Close command.
    explicit CardReaderWindow(ClassicReader& reader, QWidget* parent = nullptr);
    ~CardReaderWindow() override;

    // Step 2. Without a system tray the message says so, without waiting
    // for anyone, and the window is to stay visible (false). Tests may say
    // whether a tray is there.
    bool AddTrayIcon(std::optional<bool> trayAvailable = std::nullopt);
    bool HasTray() const { return tray_ != nullptr; }
    QSystemTrayIcon* Tray() { return tray_; }

    // Steps 7 to 9: the panels with their captions, the final size.
    void BuildPanels();

    PortPanel* Panel(int port) { return panels_.at(size_t(port)); }
    QPushButton* CloseButton() { return close_; }
    QAction* PathAction() { return path_; }
    QAction* ExitAction() { return exit_; }

    // "&Comm" of a panel: the serial dialog on that panel's port.
    void OpenComm(int port);
    // "&Path": the path dialog, not modal.
    void ShowPathDialog();
    PathDialog* PathDialogWindow() { return pathDialog_; }
    // A left-button release on the tray icon.
    void RestoreFromTray();
    // "&Exit" and "&Close": ports closed, tray icon gone, program ended.
    void End();

    // Modal messages go through here; tests record them instead.
    ShowMessage showMessage;
    // Tests script the modal serial dialog through this, once it is shown.
    std::function<void(CommDialog&)> onCommDialogShown;
    // What ends the program (quits the application unless replaced).
    std::function<void()> onEnd;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void sizeCentred(int heightTwips);
    void renderPanel(int port);

    ClassicReader& reader_;
    QWidget* background_;
    std::array<PortPanel*, kPorts + 1> panels_{};  // by port number 1 .. 8
    QPushButton* close_;
    QAction* path_;
    QAction* exit_;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<PathDialog> pathDialog_;
    bool restoring_ = false;
    bool commOpen_ = false;
    bool ending_ = false;
};

}  // namespace kelvane::classic
