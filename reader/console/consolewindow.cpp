/*
 * Shows the reader's panels on pages, with paging buttons, a clock and an error box, and turns
 * clicks and key presses into calls on the host. The window is built in a fixed order: pages, the
 * controls below them, the actions, then the model's callbacks, each step using widgets made
 * before it. A changed panel is only flagged by its callback; a short timer or the one-second tick
 * draws it later. Drawing reads the host's model at that moment, so a callback needs to pass no
 * more than a slot number.
 */
#include "reader/console/consolewindow.h"

#include "common/process.h"
#include "controls/lamp.h"
#include "controls/placement.h"
#include "reader/console/stationdialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QVBoxLayout>

#include <cstdio>

namespace kelvane {
namespace {

const QColor kConsoleBlue(0x80, 0x80, 0xFF);   // &H00FF8080&
// The number at the right has blue in its high byte and red in its low one: 80 FF FF means blue
// 80, green FF, red FF.
const QColor kPanelYellow(0xFF, 0xFF, 0x80);   // &H0080FFFF&
// A twip is 1/1440 inch. Layout sums below are done in twips and converted by Twips() only when
// handed to Qt.
constexpr int kPanelHeight = 1500;             // twips
constexpr int kPageLeft = 150, kPageTop = 450, kPageWidth = 10000;
// The order is shared: it sets each field's place in the grid and must match the texts in Render,
// where entries 7 to 9 are the three results.
const char* kFieldCaptions[12] = {"Card No", "Emp ID", "Spv", "Name", "Dept", "Date",
                                  "Time",    "WS",     "LF",  "RF",   "Stn",  "Shift"};

// The fill flag is tested along with the colour because Render switches the fill off without
// touching the palette. A label in that state has the right colour stored but does not show it.
void paint(QWidget* w, const QColor& colour) {
    // Most panels keep their colours from one drawing to the next, and
    // handing Qt an unchanged palette still costs a resolution of it.
    if (w->autoFillBackground() && w->palette().color(QPalette::Window) == colour) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

QColor toColour(const std::optional<Rgb>& rgb, const QColor& fallback) {
    return rgb ? QColor(rgb->r, rgb->g, rgb->b) : fallback;
}

}  // namespace

PanelWidget::PanelWidget(int panel, QWidget* parent) : QFrame(parent), panel_(panel) {
    setObjectName(QStringLiteral("Frame%1").arg(panel));
    setFrameShape(QFrame::Box);
    paint(this, kPanelYellow);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("caption"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    // The grid has eight columns, four pairs of caption and value. In row 0 the title takes
    // columns 0 to 4, the lamps 5 and the button 6 and 7.
    grid->addWidget(title_, 0, 0, 1, 5);
    stationName_ = new XPButton(this, QStringLiteral("xpbChgStnName"));
    stationName_->SetCaption(QStringLiteral("Station Name"));
    stationName_->setObjectName(QStringLiteral("xpbChgStnName"));
    stationName_->setMinimumSize(Twips(1400), Twips(300));
    // Panel 1 has no station to edit; EditStation turns it away as well.
    stationName_->setVisible(panel > 1);
    grid->addWidget(stationName_, 0, 6, 1, 2);
    // Both lamps sit in one place; panel 1 shows only the red one.
    red_ = NewLamp(this, QColor(255, 0, 0), QStringLiteral("imgRed"));
    green_ = NewLamp(this, QColor(0, 200, 0), QStringLiteral("imgGreen"));
    grid->addWidget(red_, 0, 5, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(green_, 0, 5, Qt::AlignRight | Qt::AlignVCenter);
    green_->setVisible(panel > 1);
    // Raised, the green lamp covers the red one in the same cell. On panel 1 it is hidden, which
    // leaves the red one in view.
    green_->raise();
    for (int i = 0; i < 12; ++i) {
        auto* caption = new QLabel(QString::fromLatin1(kFieldCaptions[i]), this);
        values_[size_t(i)] = new QLabel(this);
        values_[size_t(i)]->setObjectName(QString::fromLatin1(kFieldCaptions[i]));
        values_[size_t(i)]->setMinimumWidth(60);
        values_[size_t(i)]->setFrameShape(QFrame::Panel);
        values_[size_t(i)]->setFrameShadow(QFrame::Sunken);
        // Four fields to a row, below the title. "Time" is i = 6: row 1 + 6 / 4 = 2, column (6 %
        // 4) * 2 = 4, with its value in column 5.
        const int row = 1 + i / 4, column = (i % 4) * 2;
        grid->addWidget(caption, row, column);
        grid->addWidget(values_[size_t(i)], row, column + 1);
        grid->setColumnStretch(column + 1, 1);
    }
}

// Looks the field up by its exact caption, such as "Emp ID"; an unknown caption gives an empty
// string.
QString PanelWidget::Field(const QString& caption) const {
    for (int i = 0; i < 12; ++i)
        if (caption == QLatin1String(kFieldCaptions[i])) return values_[size_t(i)]->text();
    return {};
}

void PanelWidget::Render(const PanelModel& m) {
    title_->setText(m.caption);
    paint(this, toColour(m.background, kPanelYellow));
    const QString texts[12] = {m.cardNo, m.empId,      m.spv,        m.name,       m.dpt,     m.date,
                               m.time,   m.results[0], m.results[1], m.results[2], m.station, m.shift};
    for (int i = 0; i < 12; ++i) values_[size_t(i)]->setText(texts[i]);
    // A result without a colour of its own stops filling its background, so the panel's colour
    // shows through instead of the colour of an earlier result.
    for (int i = 0; i < 3; ++i) {
        QLabel* label = values_[size_t(7 + i)];
        if (m.resultColours[size_t(i)]) paint(label, toColour(m.resultColours[size_t(i)], kPanelYellow));
        else label->setAutoFillBackground(false);
    }
}

ConsoleWindow::ConsoleWindow(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    const ConsoleLayout& layout = host.Layout();
    setObjectName(QStringLiteral("frmCardReader"));
    setWindowTitle(host.WindowCaption());
    // No close button on the title bar: the reader is ended with Alt+F4.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    paint(this, layout.background ? QColor(layout.background->r, layout.background->g, layout.background->b)
                                  : palette().color(QPalette::Inactive, QPalette::Window));
    QFont font(QStringLiteral("Verdana"));
    font.setPointSizeF(8.25);
    setFont(font);

    // The page height comes back in twips, so the buttons can start 200 below the pages. With 5
    // panels to a page it is 1620 * 5 + 300 = 8400, and the buttons start at 450 + 8400 + 200 =
    // 9050.
    const int pageHeight = buildPages(layout);
    buildControls(layout, kPageTop + pageHeight + 200);
    wireActions();
    wireModel();

    onQuit = [] { QApplication::quit(); };
    // The filter sits on the application because a key press goes to whichever child has the
    // focus, not to this window.
    qApp->installEventFilter(this);

    // The clock wakes the reader once a second, just after the second turns.
    clockTimer_.setSingleShot(true);
    clockTimer_.setTimerType(Qt::PreciseTimer);
    connect(&clockTimer_, &QTimer::timeout, this, &ConsoleWindow::Tick);
    // The first call fills in the clock and starts the timer, which each later call starts again.
    // It touches the clock, journal and error box, so the controls must exist by now.
    Tick();

    CentreAThirdDown(this);
}

// The model outlives the window: the reader tells it of changes until it ends.
ConsoleWindow::~ConsoleWindow() {
    // Each callback captures this window; one left set would run on a destroyed object at the
    // model's next change.
    ConsoleModel& model = host_.Model();
    model.panelChanged = nullptr;
    model.linksChanged = nullptr;
    model.showMessage = nullptr;
}

int ConsoleWindow::buildPages(const ConsoleLayout& layout) {
    const int perPage = layout.panelsPerPage;
    const int pageHeight = (kPanelHeight + 120) * perPage + 300;
    // Rounds up, so a part-filled page counts: 12 panels at 5 to a page give (12 + 4) / 5 = 3. The
    // status list is left out of this number and comes last in pages_, which the paging relies on.
    panelPages_ = (layout.panels + perPage - 1) / perPage;
    const int pageCount = panelPages_ + (layout.statusListPage ? 1 : 0);
    for (int k = 0; k < pageCount; ++k) {
        auto* page = new QGroupBox(QStringLiteral("COMM 1~5"), this);
        page->setObjectName(QStringLiteral("mainFrame%1").arg(k));
        page->setGeometry(Twips(kPageLeft), Twips(kPageTop), Twips(kPageWidth), Twips(pageHeight));
        page->setVisible(k == 0);
        pages_.push_back(page);
    }
    for (int p = 1; p <= layout.panels; ++p) {
        // With 5 to a page, panel 7 goes to page (7 - 1) / 5 = 1 at position 1, so its top is 250
        // + 1600 = 1850 twips.
        auto* panel = new PanelWidget(p, pages_[size_t((p - 1) / perPage)]);
        panel->setGeometry(Twips(120), Twips(250 + ((p - 1) % perPage) * (kPanelHeight + 100)),
                           Twips(kPageWidth - 240), Twips(kPanelHeight));
        panels_.push_back(panel);
    }
    if (layout.statusListPage) {
        QGroupBox* listPage = pages_.back();
        listPage->setTitle(QStringLiteral("Winsock Status and Connection"));
        links_ = new QListWidget(listPage);
        links_->setObjectName(QStringLiteral("lstWinsockStatus"));
        links_->setGeometry(Twips(300), Twips(400), Twips(6000), Twips(6500));
    }
    return pageHeight;
}

void ConsoleWindow::buildControls(const ConsoleLayout& layout, int buttonsTop) {
    const int buttonHeight = 400;
    previous_ = new QPushButton(QStringLiteral("Previous"), this);
    previous_->setObjectName(QStringLiteral("cmdMainFramePrv"));
    previous_->setGeometry(Twips(kPageLeft), Twips(buttonsTop), Twips(1200), Twips(buttonHeight));
    next_ = new QPushButton(QStringLiteral("Next"), this);
    next_->setObjectName(QStringLiteral("cmdMainFrameNext"));
    next_->setGeometry(Twips(kPageLeft + 1300), Twips(buttonsTop), Twips(1200), Twips(buttonHeight));
    simulation_ = new QPushButton(QStringLiteral("Simulation"), this);
    simulation_->setObjectName(QStringLiteral("cmdSIMM"));
    simulation_->setGeometry(Twips(8700), Twips(buttonsTop), Twips(1450), Twips(buttonHeight));
    // The status button exists only along with the list page, so users of status_ must allow for
    // null.
    if (layout.statusListPage) {
        status_ = new QPushButton(QStringLiteral("Status"), this);
        status_->setObjectName(QStringLiteral("cmdStatus"));
        status_->setGeometry(Twips(8700), Twips(buttonsTop + buttonHeight + 5), Twips(1450), Twips(buttonHeight));
    }
    // The default button answers Enter.
    (layout.simulationIsDefault || !status_ ? simulation_ : status_)->setDefault(true);
    clock_ = new QLabel(this);
    clock_->setObjectName(QStringLiteral("lblDateTime"));
    clock_->setGeometry(Twips(kPageLeft), Twips(buttonsTop + buttonHeight + 50), Twips(2550), Twips(300));
    programInfo_ = new QLabel(host_.ProgramInfo(), this);
    programInfo_->setObjectName(QStringLiteral("lblPgmInfo"));
    programInfo_->setGeometry(Twips(kPageLeft), Twips(80), Twips(4500), Twips(300));
    // Rows kept until the database takes them: shown only while there are some.
    journal_ = new QLabel(this);
    journal_->setObjectName(QStringLiteral("lblJournal"));
    journal_->setGeometry(Twips(4800), Twips(80), Twips(5350), Twips(300));
    journal_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    journal_->hide();
    // Between the paging buttons and the Simulation button: the error box
    // 50 twips above the buttons' top, the close hint at its top beside it,
    // the entry switch 50 twips below it.
    const int errorTop = buttonsTop - 50, errorHeight = 700;
    errorBox_ = new QPlainTextEdit(this);
    errorBox_->setObjectName(QStringLiteral("txtErrLog"));
    errorBox_->setReadOnly(true);
    errorBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    errorBox_->setGeometry(Twips(2750), Twips(errorTop), Twips(4300), Twips(errorHeight));
    closeHint_ = new QLabel(QStringLiteral("Alt+F4 to Close this program"), this);
    closeHint_->setObjectName(QStringLiteral("lblPgmClose"));
    closeHint_->setWordWrap(true);
    closeHint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    closeHint_->setGeometry(Twips(7150), Twips(errorTop), Twips(1500), Twips(600));
    if (layout.entrySwitch) {
        access_ = new QCheckBox(QStringLiteral("ENTRY for Only Authorized"), this);
        access_->setObjectName(QStringLiteral("chkAccess"));
        access_->setGeometry(Twips(2750), Twips(errorTop + errorHeight + 50), Twips(4300), Twips(300));
    }
    // The width is the pages' right edge, 150 + 10000, plus a margin of 200. The entry switch ends
    // 1000 twips below buttonsTop and the window 1200 below it, which leaves the same margin
    // underneath.
    setFixedSize(Twips(10350), Twips(buttonsTop + buttonHeight + 800));
}

void ConsoleWindow::wireActions() {
    // Panel numbers start at 1 and the vector at 0. The lambda copies p, since the loop variable
    // is gone when the button is clicked.
    for (int p = 1; p <= int(panels_.size()); ++p)
        connect(panels_[size_t(p - 1)]->StationNameButton(), &XPButton::Click, this, [this, p] { EditStation(p); });
    connect(next_, &QPushButton::clicked, this, &ConsoleWindow::NextPage);
    connect(previous_, &QPushButton::clicked, this, &ConsoleWindow::PreviousPage);
    connect(simulation_, &QPushButton::clicked, this, [this] { host_.Simulate(); });
}

void ConsoleWindow::wireModel() {
    ConsoleModel& model = host_.Model();
    if (access_) {
        // Set before the signal is connected, so taking over the model's value does not write it
        // back.
        access_->setChecked(model.entryAuthorisedOnly);
        connect(access_, &QCheckBox::toggled, this, [this](bool on) { host_.Model().entryAuthorisedOnly = on; });
    }
    // Panels are drawn a moment after they change, not at every change: a
    // busy gate would otherwise repaint its panel for every test in the
    // middle of the reader's work.
    dirty_.assign(panels_.size(), false);
    renderTimer_.setSingleShot(true);
    renderTimer_.setInterval(kRenderDelayMs);
    connect(&renderTimer_, &QTimer::timeout, this, &ConsoleWindow::RenderPending);
    model.panelChanged = [this](int slot) {
        if (slot < 0 || slot >= int(dirty_.size())) return;
        dirty_[size_t(slot)] = anyDirty_ = true;
        // A running timer is not started again. Restarting it at every change would put the
        // drawing off for as long as changes keep coming; this way the delay counts from the first
        // one.
        if (!renderTimer_.isActive()) renderTimer_.start();
    };
    model.linksChanged = [this] { renderLinks(); };
    model.showMessage = [this](const QString& text) { showMessage(text); };
    // Changes made before the callbacks were set flagged nothing, so every panel is drawn once
    // here.
    for (int slot = 0; slot < int(panels_.size()); ++slot) renderPanel(slot);
    renderLinks();
}

// The operator is told without the stations being held up: one box, not
// modal, whose text follows the error while it repeats.
void ConsoleWindow::showMessage(const QString& text) {
    // Under a service nobody sees the box: its journal keeps standard error.
    // A text the box repeats (a refused row per test) is written once a minute.
    if (const int count = messageLines_.Note(text)) {
        // A count of 0 writes nothing; above 1 the line also says how often the text came.
        // simplified() folds line breaks into spaces, which keeps each message on one line of the
        // output.
        const QString repeats = count > 1 ? QStringLiteral(" (%1 times)").arg(count) : QString();
        std::fprintf(stderr, "%s: %s%s\n", qPrintable(ProgramName()), qPrintable(text.simplified()), qPrintable(repeats));
        std::fflush(stderr);
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
        QGuiApplication::platformName() == QLatin1String("minimal"))
        host_.Note(text);  // nobody sees the box: the log has it
    // Built at the first message and kept: after the operator closes it, the next message shows
    // the same box again.
    if (!message_) {
        message_ = new QMessageBox(QMessageBox::Critical, host_.WindowCaption(), text, QMessageBox::Ok, this);
        message_->setObjectName(QStringLiteral("messageBox"));
        message_->setModal(false);
        message_->setWindowModality(Qt::NonModal);
    }
    message_->setText(text);
    message_->show();
    message_->raise();
}

void ConsoleWindow::EditStation(int p) {
    if (p < 2 || p > int(panels_.size())) return;
    StationDialog dialog(this);
    const StationRecord record = host_.Station(p);
    dialog.Load(record.stnName, record.stnDesc);
    // The zero timer fires once exec() runs its event loop, so the hook gets a dialog that is
    // already open. With the dialog as context, the call is dropped if the dialog has gone.
    if (onDialogShown) QTimer::singleShot(0, &dialog, [this, &dialog] { onDialogShown(dialog); });
    // exec() runs its own event loop, so the clock, the drawing and the model's callbacks carry on
    // while the dialog is open. Its return value is not used: what is stored is what the dialog's
    // two fields hold afterwards.
    dialog.exec();
    host_.SetStation(p, dialog.theStationName, dialog.theStationDesc);
}

void ConsoleWindow::RenderPending() {
    if (anyDirty_) {
        // Both flags are cleared before the drawing, so a change that arrives meanwhile is flagged
        // anew and not lost.
        anyDirty_ = false;
        for (size_t slot = 0; slot < dirty_.size(); ++slot) {
            if (!dirty_[slot]) continue;
            dirty_[slot] = false;
            renderPanel(int(slot));
        }
    }
    // Error text is compared here rather than flagged, and the tick brings it up to date about
    // once a second. Setting it only when it differs keeps the operator's scroll position and
    // selection.
    if (errorBox_->toPlainText() != host_.Model().errorText) errorBox_->setPlainText(host_.Model().errorText);
}

void ConsoleWindow::renderPanel(int slot) {
    const ConsoleModel& model = host_.Model();
    // The slot must exist on both sides, as the window and the model each have their own list of
    // panels.
    if (slot < 0 || slot >= int(panels_.size()) || slot >= int(model.panels.size())) return;
    panels_[size_t(slot)]->Render(model.panels[size_t(slot)]);
}

void ConsoleWindow::renderLinks() {
    const ConsoleModel& model = host_.Model();
    // The summary goes on the first two panel pages at most. The bound by panelPages_ keeps it off
    // the status list, which has its own title.
    for (int k = 0; k < 2 && k < panelPages_; ++k) pages_[size_t(k)]->setTitle(model.linkSummary);
    if (!links_) return;
    for (int i = 0; i < model.linkLines.size(); ++i) {
        // Rows are changed in place, not cleared and refilled, so the list keeps its scroll
        // position and selection. As i rises by one, a single added row is enough.
        if (links_->count() < i + 1) links_->addItem(model.linkLines[i]);
        else links_->item(i)->setText(model.linkLines[i]);
    }
}

void ConsoleWindow::showPage() {
    for (int k = 0; k < int(pages_.size()); ++k) pages_[size_t(k)]->setVisible(k == page_);
}

void ConsoleWindow::NextPage() {
    // With 3 panel pages, page 2 goes to 0, and so does the status list at 3.
    page_ = page_ + 1 >= panelPages_ ? 0 : page_ + 1;  // never the status list
    showPage();
}

void ConsoleWindow::PreviousPage() {
    // Wraps over all pages, unlike NextPage: with 3 panel pages and a status list, going back from
    // page 0 leads to the list at 3.
    page_ = page_ - 1 < 0 ? int(pages_.size()) - 1 : page_ - 1;
    showPage();
}

void ConsoleWindow::Tick() {
    const DateTime now = Now();
    // The clock shows seconds: the rest waits for the next one.
    // (Compared as date and time: comparing date-times asks the zone.)
    if (now.time() != shownAt_.time() || now.date() != shownAt_.date()) {
        shownAt_ = now;
        const QString shown = FormatDateTime(now, u"dd-mmm-yyyy HH:MM:ss");
        if (shown != shownTime_) {
            shownTime_ = shown;
            // The three digits are the last ones of the tick counter, not the milliseconds of the
            // time shown.
            clock_->setText(host_.Layout().clockFraction
                                ? shown + QLatin1Char('.') + QString::number(TickCount()).right(3)
                                : shown);
        }
        // Hidden for good once more than 1200 seconds have passed since the start. Enter then no
        // longer presses it either, because eventFilter asks for a visible button.
        if (host_.StartTime().secsTo(now) > 20 * 60) simulation_->hide();
    }
    // Worked out afresh each time, so delays do not add up. At 250 ms into a second it waits 1000
    // - 250 + 5 = 755 ms and wakes 5 ms into the next one; the margin keeps it from waking in the
    // old second.
    clockTimer_.start(1000 - QTime::currentTime().msec() + 5);
    RenderPending();
    const ConsoleModel& model = host_.Model();
    QString rows;
    if (model.rowsWaiting > 0) rows = QStringLiteral("Rows waiting for the database: %1").arg(model.rowsWaiting);
    // Both parts share one line, as in "Rows waiting for the database: 3, rows refused: 2 (see the
    // journal)". With both counts at 0 it stays empty and the label is hidden.
    if (model.rowsRefused > 0)
        rows += (rows.isEmpty() ? QString() : QStringLiteral(", ")) +
                QStringLiteral("rows refused: %1 (see the journal)").arg(model.rowsRefused);
    if (journal_->text() != rows) journal_->setText(rows);
    journal_->setVisible(!rows.isEmpty());
}

bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application's objects passes through here, so the cheapest test comes
    // first. False lets an event go on as usual, true ends it here.
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Dialogs and the message box are windows of their own, so their keys are left to them. Qt
    // also sends a key press to the native window object first, which is no widget and is passed
    // over.
    if (!widget || widget->window() != this) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is ignored, but any other modifier counts: Ctrl+Alt+F4 does not quit.
    if (key->key() == Qt::Key_F4 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
        if (onQuit) onQuit();
        return true;
    }
    // Enter presses the focused button, else the window's default button;
    // Qt gives default buttons that meaning only inside dialogs.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        auto* button = qobject_cast<QPushButton*>(widget);
        if (!button) button = simulation_->isDefault() ? simulation_ : status_;
        if (button && button->isVisible() && button->isEnabled()) button->click();
        // Enter is used up even when no button could be pressed, so the focused widget does not
        // act on it.
        return true;
    }
    return false;
}

}  // namespace kelvane
