/*
 * Saves a picture of the window together with the counters and state of display and window as PNG
 * text, replacing the target file only after a complete write.
 */
#include "display/snapshot.h"

#include "display/displaywindow.h"
#include "display/stationdisplay.h"

#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QSaveFile>

namespace kelvane::display {

SnapshotWriter::SnapshotWriter(QString path, StationDisplay* display, DisplayWindow* window)
    : QObject(window), path_(std::move(path)), display_(display), window_(window) {}

void SnapshotWriter::Write() {
    QImage picture = window_->grab().toImage();
    // The number rises before the file is opened, so a failed write leaves a gap in the sequence a
    // test reads.
    const QString state = QStringLiteral("seq=%1\ntick=%2\nidle=%3\n")
                              .arg(++sequence_)
                              .arg(display_->AnimationTicks())
                              .arg(display_->ScreenLogic().IdleTicks()) +
                          display_->Describe() + window_->Describe();
    picture.setText(QStringLiteral("tessaview"), state);
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) return;
    QImageWriter writer(&file, "png");
    writer.setQuality(90);  // little compression: it is written on every change
    // Without the commit the earlier file stays as it was.
    if (writer.write(picture)) file.commit();
}

}  // namespace kelvane::display
