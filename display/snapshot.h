#pragma once

#include <QObject>
#include <QString>

namespace kelvane::display {

class DisplayWindow;
class StationDisplay;

// Test aid: after every change writes a PNG picture of the window with the
// whole state as "key=value" lines in its text chunk "tessaview", so that a
// test can read the screen of a running program. The file is replaced
// whole, never seen half written.
class SnapshotWriter : public QObject {
    Q_OBJECT
public:
    SnapshotWriter(QString path, StationDisplay* display, DisplayWindow* window);

    void Write();

private:
    QString path_;
    StationDisplay* display_;
    DisplayWindow* window_;
    quint64 sequence_ = 0;
};

}  // namespace kelvane::display
