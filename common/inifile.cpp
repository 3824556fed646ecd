#include "common/inifile.h"

#include "common/process.h"
#include "common/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace kelvane {
namespace {

constexpr int kValueLimit = 254;

// Windows file names are not case-sensitive; a site may copy "name.ini".
QString resolvePath(const QString& path) {
    const QString wanted = path.isEmpty() ? DefaultIniPath() : path;
    if (QFileInfo::exists(wanted)) return wanted;
    const QFileInfo info(wanted);
    const QDir dir = info.absoluteDir();
    const QStringList entries = dir.entryList(QDir::Files);
    for (const QString& entry : entries)
        if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) return dir.filePath(entry);
    return wanted;
}

struct IniLines {
    QStringList lines;
    QString lineEnd = QStringLiteral("\r\n");
    bool endsWithNewline = true;
};

IniLines splitLines(const QByteArray& bytes) {
    IniLines result;
    const QString text = QString::fromLatin1(bytes);
    if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
        result.lineEnd = QStringLiteral("\n");
    result.endsWithNewline = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
    result.lines = text.split(QLatin1Char('\n'));
    if (result.endsWithNewline) result.lines.removeLast();
    for (QString& line : result.lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return result;
}

IniLines readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return splitLines(file.readAll());
}

// A "[name]" line gives name; anything else gives a null string.
QString sectionName(const QString& line) {
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('['))) return {};
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    return close < 0 ? t.mid(1).trimmed() : t.mid(1, close - 1).trimmed();
}

bool isKeyLine(const QString& line, const QString& key, QString* value) {
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char(';'))) return false;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0 || t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0) return false;
    if (value) *value = t.mid(eq + 1).trimmed();
    return true;
}

}  // namespace

QString DefaultIniPath() {
    return QDir(ProgramDirectory()).filePath(ProgramName() + QStringLiteral(".INI"));
}

QString ReadIniString(const QString& section, const QString& key, const QString& fallback,
                      const QString& path) {
    QFile file(resolvePath(path));
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    return ReadIniValueFromText(file.readAll(), section, key, fallback);
}

QString ReadIniValueFromText(const QByteArray& fileText, const QString& section, const QString& key,
                             const QString& fallback) {
    const IniLines ini = splitLines(fileText);
    bool inSection = false;
    for (const QString& line : ini.lines) {
        const QString name = sectionName(line);
        if (!name.isNull()) {
            if (inSection) break;  // only the first section of that name counts
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QString value;
        if (inSection && isKeyLine(line, key, &value)) {
            // A value written in a pair of double quotes loses them.
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            value.truncate(kValueLimit);
            value.remove(QChar(0));
            return value.trimmed();
        }
    }
    return fallback;
}

bool WriteIniString(const QString& section, const QString& key, const QString& value,
                    const QString& path) {
    const QString file = resolvePath(path);
    IniLines ini = readLines(file);
    const QString entry = key + QLatin1Char('=') + value;

    qsizetype sectionAt = -1, insertAt = -1;
    bool done = false;
    for (qsizetype i = 0; i < ini.lines.size() && !done; ++i) {
        const QString name = sectionName(ini.lines[i]);
        if (!name.isNull()) {
            if (sectionAt >= 0) break;
            if (name.compare(section, Qt::CaseInsensitive) == 0) sectionAt = insertAt = i + 1;
            continue;
        }
        if (sectionAt < 0) continue;
        if (isKeyLine(ini.lines[i], key, nullptr)) {
            ini.lines[i] = entry;
            done = true;
        } else if (!ini.lines[i].trimmed().isEmpty()) {
            insertAt = i + 1;
        }
    }
    if (!done) {
        if (sectionAt >= 0) {
            ini.lines.insert(insertAt, entry);
        } else {
            ini.lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
        }
    }

    QString text = ini.lines.join(ini.lineEnd);
    if (ini.endsWithNewline || !done) text += ini.lineEnd;
    return WriteWholeFile(file, text.toLatin1());
}

}  // namespace kelvane
