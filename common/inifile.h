#pragma once

#include <QString>

namespace kelvane {

// The program's own INI file: program directory + executable name + ".INI".
QString DefaultIniPath();

// Reads one value the way the port INI file has always been read: section and
// key matched without regard to case, value cut to 254 characters, NULs
// removed and blanks trimmed. A missing file, section or key gives fallback.
// An empty path means DefaultIniPath().
QString ReadIniString(const QString& section, const QString& key, const QString& fallback,
                      const QString& path = {});

// The same, from the bytes of the file.
QString ReadIniValueFromText(const QByteArray& fileText, const QString& section, const QString& key,
                             const QString& fallback);

// Sets one key and keeps every other line of the file as it was; adds the
// section or the key when missing and creates the file when needed.
// Returns false when the file cannot be written.
bool WriteIniString(const QString& section, const QString& key, const QString& value,
                    const QString& path = {});

}  // namespace kelvane
