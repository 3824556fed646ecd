#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace kelvane {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// What a station's panel on the console shows; the console renders it.
struct PanelModel {
    QString caption;                // the frame's title
    std::optional<Rgb> background;  // unset: the console's light yellow
    QString cardNo, empId, name, date, time, dpt, spv, shift, station;
    std::array<QString, 3> results;                   // WS, LF, RF
    std::array<std::optional<Rgb>, 3> resultColours;  // unset: as the panel is
    bool operator==(const PanelModel&) const = default;
};

// The console state that the evaluation writes and reads.
struct ConsoleModel {
    explicit ConsoleModel(int panelCount) : panels(size_t(panelCount)) {}
    std::vector<PanelModel> panels;         // by panel slot (panel number - 1)
    PanelModel* Panel(int slot) { return slot >= 0 && slot < int(panels.size()) ? &panels[size_t(slot)] : nullptr; }
    QString errorText;                      // txtErrLog: the last error
    int rowsWaiting = 0;                    // result rows kept until the database takes them
    int rowsRefused = 0;                    // result rows the database refused
    bool entryAuthorisedOnly = false;       // chkAccess
    // A message for the operator, shown without stopping the reader.
    std::function<void(const QString&)> showMessage;
    // Told after a panel changed, so a window can repaint it.
    std::function<void(int slot)> panelChanged;

    // The TCP links: one line per socket element, and the summary that
    // pages 0 and 1 carry as their caption.
    QStringList linkLines;
    QString linkSummary;
    std::function<void()> linksChanged;
};

}  // namespace kelvane
