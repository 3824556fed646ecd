#pragma once

#include "controls/titledframe.h"
#include "display/screen.h"

#include <QLabel>
#include <QWidget>

#include <array>

namespace kelvane::display {

// Maps the designed fonts to free ones that are installed (process-wide).
void InstallFontSubstitutes();

// frmMain: the whole screen. A borderless full-screen window, white, with
// the titled frame centred on it and the version label under the frame;
// it renders a ScreenState and does nothing else but ask to end on Alt+F4.
class DisplayWindow : public QWidget {
    Q_OBJECT
public:
    explicit DisplayWindow(const QString& caption, QWidget* parent = nullptr);

    // Sizes the window to the screen, centres the frame and shows it.
    void ShowOnScreen();
    void Render(const ScreenState& state);

    // Window, frame and version label geometry as "key=value" lines.
    QString Describe() const;

    TitledFrame* Frame() { return myFrame1_; }
    QLabel* VersionLabel() { return lblVersion_; }

signals:
    // Alt+F4 or a close from the window manager: the program ends.
    void EndRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* label(const char* name, const QRect& at, const QString& text, QFont font, Qt::Alignment align);
    QLabel* textBox(const char* name, const QRect& at, QFont font, Qt::Alignment align);

    TitledFrame* myFrame1_;
    QLabel* lblWelcome_;
    QLabel* txtEmpName_;
    QLabel* txtEmpID_;
    QLabel* txtTime_;
    QLabel* lblTrainingStatus_;
    QLabel* lblResult_;
    std::array<QLabel*, 3> txtVal_{};                    // WS, left, right
    std::array<std::array<QLabel*, 3>, 3> pictures_{};   // [group][green, red, white]
    QLabel* lblVersion_;
};

}  // namespace kelvane::display
