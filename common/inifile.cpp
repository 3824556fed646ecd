/*
 * Looks up values in INI text and rewrites single keys. For reading, FromText walks the bytes line
 * by line and keeps only the wanted sections under folded names; Value then finds the raw text and
 * cleans it. For writing, the file becomes a list of lines, one entry is replaced or added, and
 * the list is joined and written whole. Both ways use sectionName and keyAndValue, so they agree
 * on what a header or a key line is.
 */
#include "common/inifile.h"

#include "common/process.h"
#include "common/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace kelvane {
namespace {

constexpr int kValueLimit = 254;

// Windows file names are not case-sensitive; a site may copy "name.ini".
QString resolvePath(const QString& path) {
    // The exact name wins over one in another case. When neither exists the wanted path comes
    // back, so a write creates the file under that name.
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
    // One CR LF anywhere makes CR LF the line end for the whole file when WriteIniString joins it
    // again.
    if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
        result.lineEnd = QStringLiteral("\n");
    result.endsWithNewline = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
    result.lines = text.split(QLatin1Char('\n'));
    // Splitting "a\n" gives "a" and an empty piece that is no line; empty text gives one such
    // piece and so ends with no lines.
    if (result.endsWithNewline) result.lines.removeLast();
    for (QString& line : result.lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return result;
}

// Each line as splitLines cuts them, one at a time: a large file is never
// held as a list of lines.
template <typename Take>
void forEachLine(const QByteArray& bytes, Take take) {
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        // The last line may lack a newline: in "a\r\nb" the second search starts at 3, finds
        // nothing and takes the size, 4, as the end.
        if (end < 0) end = bytes.size();
        QByteArrayView line(bytes.constData() + start, end - start);
        if (line.endsWith('\r')) line.chop(1);
        take(QString::fromLatin1(line));
        start = end + 1;
    }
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
    // Text behind the closing bracket is ignored; without a bracket the rest of the line is the
    // name, so "[Port" reads as "Port".
    return close < 0 ? t.mid(1).trimmed() : t.mid(1, close - 1).trimmed();
}

// A "key=value" line that is no comment gives its key and value, trimmed.
bool keyAndValue(const QString& line, QString* key, QString* value) {
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char(';'))) return false;
    // Only the first equals sign divides: "a = b=c" gives key "a" and value "b=c".
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0) return false;
    *key = t.left(eq).trimmed();
    if (value) *value = t.mid(eq + 1).trimmed();
    return true;
}

bool isKeyLine(const QString& line, const QString& key, QString* value) {
    QString found;
    return keyAndValue(line, &found, value) && found.compare(key, Qt::CaseInsensitive) == 0;
}

// Two names that compare equal without regard to case fold to the same text.
QString folded(const QString& name) {
    QString text = name;
    for (QChar& c : text) c = c.toCaseFolded();
    return text;
}

}  // namespace

QString DefaultIniPath() {
    return QDir(ProgramDirectory()).filePath(ProgramName() + QStringLiteral(".INI"));
}

IniFile IniFile::Load(const QString& path, const QStringList& sections) {
    QFile file(resolvePath(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return FromText(file.readAll(), sections);
}

IniFile IniFile::FromText(const QByteArray& fileText, const QStringList& sections) {
    IniFile ini;
    QSet<QString> wanted, met;
    for (const QString& name : sections) wanted.insert(folded(name));
    QHash<QString, QString>* section = nullptr;  // none before the first section, nor in one not kept
    forEachLine(fileText, [&](const QString& line) {
        if (const QString name = sectionName(line); !name.isNull()) {
            const QString id = folded(name);
            const bool first = !met.contains(id);
            met.insert(id);
            // The pointer stays good because sections_ gains entries only here, where section is
            // set anew. A repeated header gives null, so its lines are skipped rather than merged.
            section = first && wanted.contains(id) ? &ini.sections_[id] : nullptr;
            return;
        }
        QString key, value;
        if (!section || !keyAndValue(line, &key, &value)) return;
        key = folded(key);
        if (!section->contains(key)) section->insert(key, value);  // the first line of a key counts
    });
    return ini;
}

QString IniFile::Value(const QString& section, const QString& key, const QString& fallback) const {
    const auto found = sections_.constFind(folded(section));
    if (found == sections_.cend()) return fallback;
    const auto entry = found->constFind(folded(key));
    if (entry == found->cend()) return fallback;
    // The order of the steps counts: quotes go before the cut and NULs after it, so only NULs use
    // up the limit. A quoted value of 258 characters shrinks to 256, then 254. Blanks inside the
    // quotes fall to the final trim.
    QString value = *entry;
    // A value written in a pair of double quotes loses them.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    value.truncate(kValueLimit);
    value.remove(QChar(0));
    return value.trimmed();
}

QString ReadIniString(const QString& section, const QString& key, const QString& fallback,
                      const QString& path) {
    return IniFile::Load(path, {section}).Value(section, key, fallback);
}

QString ReadIniValueFromText(const QByteArray& fileText, const QString& section, const QString& key,
                             const QString& fallback) {
    return IniFile::FromText(fileText, {section}).Value(section, key, fallback);
}

bool WriteIniString(const QString& section, const QString& key, const QString& value,
                    const QString& path) {
    const QString file = resolvePath(path);
    IniLines ini = readLines(file);
    const QString entry = key + QLatin1Char('=') + value;

    // sectionAt is the index below the first matching header, insertAt the one below that
    // section's last line that is not blank. For "[A]", "x=1", "", "[B]" they end as 1 and 2, so a
    // new key goes above the blank line.
    qsizetype sectionAt = -1, insertAt = -1;
    bool done = false;
    for (qsizetype i = 0; i < ini.lines.size() && !done; ++i) {
        const QString name = sectionName(ini.lines[i]);
        if (!name.isNull()) {
            // The next header ends the search, as readers take only the first section of a name.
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
    // A file without a final newline stays so only when a line was replaced; after an addition the
    // text ends with a line end.
    if (ini.endsWithNewline || !done) text += ini.lineEnd;
    return WriteWholeFile(file, text.toLatin1());
}

}  // namespace kelvane
