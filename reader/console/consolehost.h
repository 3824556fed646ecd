#pragma once

#include "common/datetime.h"
#include "common/stationfile.h"
#include "reader/consolelayout.h"
#include "reader/evaluation/panelmodel.h"

namespace kelvane {

// What the console window needs of the reader it shows: the model to
// render, the layout of the build, and the operator's actions.
class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;
    virtual const ConsoleLayout& Layout() const = 0;
    virtual ConsoleModel& Model() = 0;
    virtual QString WindowCaption() const = 0;
    virtual QString ProgramInfo() const = 0;
    virtual DateTime StartTime() const = 0;
    // The Simulation button.
    virtual void Simulate() = 0;
    // The station of panel p (2 .. panels), as the station name dialog edits it.
    virtual StationRecord Station(int p) const = 0;
    virtual void SetStation(int p, const QString& name, const QString& desc) = 0;
    // A message the operator would be shown, for a log when no one can see it.
    virtual void Note(const QString& text) = 0;
};

}  // namespace kelvane
