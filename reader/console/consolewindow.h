#pragma once

#include "common/dailylog.h"
#include "controls/xpbutton.h"
#include "reader/console/consolehost.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <array>
#include <vector>
#include <functional>

class QMessageBox;

namespace kelvane {

// One station's panel: caption, twelve fields and the result colours.
class PanelWidget : public QFrame {
    Q_OBJECT
public:
    PanelWidget(int panel, QWidget* parent);
    QLabel* RedImage() { return red_; }
    QLabel* GreenImage() { return green_; }
    void Render(const PanelModel& model);
    XPButton* StationNameButton() { return stationName_; }
    QString Caption() const { return title_->text(); }
    QString Field(const QString& caption) const;

private:
    int panel_;
    QLabel* title_;
    XPButton* stationName_;
    QLabel* red_;
    QLabel* green_;
    std::array<QLabel*, 12> values_{};
};

// frmCardReader: the reader's console. It renders what the reader's model
// holds and forwards the operator's actions; it decides nothing itself.
class ConsoleWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConsoleWindow(ConsoleHost& host, QWidget* parent = nullptr);
    // Unhooks what the window hooked into the model.
    ~ConsoleWindow() override;

    int CurrentPage() const { return page_; }
    void NextPage();
    void PreviousPage();
    int Pages() const { return int(pages_.size()); }
    PanelWidget* Panel(int p) { return panels_.at(size_t(p - 1)); }
    QListWidget* LinkList() { return links_; }  // null when the build has no status list
    QPushButton* SimulationButton() { return simulation_; }
    QCheckBox* AccessBox() { return access_; }  // null when the build has no entry switch
    QLabel* Clock() { return clock_; }
    QPlainTextEdit* ErrorBox() { return errorBox_; }
    QLabel* CloseHint() { return closeHint_; }
    QLabel* JournalLabel() { return journal_; }
    QPushButton* PreviousButton() { return previous_; }
    QPushButton* StatusButton() { return status_; }
    QGroupBox* Page(int k) { return pages_.at(size_t(k)); }
    void Tick();  // the clock timer's work
    // Draws the panels that changed since the last tick, and the error box.
    void RenderPending();
    // The operator names the station of panel p (the "Station Name" button).
    void EditStation(int p);
    // Tests script the modal dialog through this, called once it is shown.
    std::function<void(class StationDialog&)> onDialogShown;
    // Alt+F4 ends the program; tests watch it here.
    std::function<void()> onQuit;

protected:
    // The window sees every key before the control that has focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's areas, built in the order they stack: the panel pages
    // (whose height they return), then the controls below and above them.
    int buildPages(const ConsoleLayout& layout);
    void buildControls(const ConsoleLayout& layout, int buttonsTop);
    // The operator's actions, forwarded to the host.
    void wireActions();
    // The model: the entry switch both ways, and the model's telling of
    // changes to the window.
    void wireModel();
    void showPage();
    void showMessage(const QString& text);
    void renderPanel(int slot);
    void renderLinks();

    ConsoleHost& host_;
    std::vector<QGroupBox*> pages_;       // panel pages, then the status list's page
    std::vector<PanelWidget*> panels_;
    int panelPages_ = 0;
    QListWidget* links_ = nullptr;
    QPushButton* previous_;
    QPushButton* next_;
    QPushButton* simulation_;
    QPushButton* status_ = nullptr;
    QPlainTextEdit* errorBox_;
    QCheckBox* access_ = nullptr;
    QLabel* programInfo_;
    QLabel* clock_;
    QLabel* closeHint_;
    QLabel* journal_;
    QMessageBox* message_ = nullptr;
    LogThrottle messageLines_;  // the box's texts on stderr, by text
    QTimer clockTimer_;
    QTimer renderTimer_;
    static constexpr int kRenderDelayMs = 100;
    std::vector<bool> dirty_;  // panels changed and not yet drawn
    bool anyDirty_ = false;
    QString shownTime_;
    DateTime shownAt_;
    int page_ = 0;
};

}  // namespace kelvane
