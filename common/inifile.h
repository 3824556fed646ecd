#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace kelvane {

// The program's own INI file: program directory + executable name + ".INI".
QString DefaultIniPath();

// The sections of an INI file that a program reads, read once and looked up
// in memory: a program that wants many keys reads a large file once, not
// once per key, and keeps only what it asks for.
class IniFile {
public:
    // A missing file reads as an empty one; sections not named read as
    // missing. An empty path means DefaultIniPath().
    static IniFile Load(const QString& path, const QStringList& sections);
    static IniFile FromText(const QByteArray& fileText, const QStringList& sections);

    // The value the way the port INI file has always been read: section and
    // key matched without regard to case, only the first section of a name
    // and the first line of a key counting, value cut to 254 characters,
    // NULs removed and blanks trimmed. A missing section or key gives fallback.
    QString Value(const QString& section, const QString& key, const QString& fallback) const;

private:
    // Keys and names folded one character at a time, as a comparison
    // without regard to case folds them.
    QHash<QString, QHash<QString, QString>> sections_;  // folded name -> folded key -> raw value
};

// One value, read as IniFile::Value reads it.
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
