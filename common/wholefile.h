#pragma once

#include <QByteArray>
#include <QString>

namespace kelvane {

// Replaces a file with bytes, all of them or none: they go to a file beside
// it, which takes its name only once every byte is on the disk. On a full
// disk the old file stays as it was. False with why on failure.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace kelvane
