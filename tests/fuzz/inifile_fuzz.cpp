// The INI reader: any file gives, for any section and key, the fallback or
// a value as documented (at most 254 characters, no NUL, no blanks around
// it), whatever the case of the names asked for, and the same value whether
// the file was read for that section alone or for every section asked.
//
// Input: the INI file's bytes. The names asked for are the reader's own
// and those the file's lines suggest.
#include "fuzzcheck.h"

#include "common/inifile.h"

#include <QStringList>

using namespace kelvane;

namespace {

const QString kFallback = QStringLiteral("\x01none");

// Letters A-Z and a-z swapped; other characters have no single other case.
QString otherCase(QString text) {
    for (QChar& c : text) {
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
        else if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    }
    return text;
}

void ask(const QByteArray& file, const IniFile& whole, const QString& section, const QString& key) {
    const QString value = ReadIniValueFromText(file, section, key, kFallback);
    FUZZ_CHECK(whole.Value(section, key, kFallback) == value, "the file read once for every section gave another value");
    if (value == kFallback) return;
    FUZZ_CHECK(value.size() <= 254, "a value longer than 254 characters");
    FUZZ_CHECK(!value.contains(QChar(0)), "a value with a NUL in it");
    FUZZ_CHECK(value == value.trimmed(), "a value with blanks around it");
    FUZZ_CHECK(!value.contains(QLatin1Char('\n')), "a value that runs into the next line");
    FUZZ_CHECK(ReadIniValueFromText(file, otherCase(section), otherCase(key), kFallback) == value,
               "the case of a name changed the value read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    // The first lines of the file name the sections and keys to ask for.
    const QStringList lines = QString::fromLatin1(file).split(QLatin1Char('\n'));
    QList<std::pair<QString, QString>> asked{{QStringLiteral("Description"), QStringLiteral("desc1")}};
    QString section;  // keys before any "[" are asked under no name
    QStringList sections{QStringLiteral("Description"), section};
    for (qsizetype i = 0; i < qMin<qsizetype>(lines.size(), 16); ++i) {
        const QString& line = lines[i];
        if (const qsizetype open = line.indexOf(QLatin1Char('[')); open >= 0) {
            section = line.mid(open + 1).section(QLatin1Char(']'), 0, 0).trimmed();
            sections << section << otherCase(section);
        }
        if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq >= 0) asked.append({section, line.left(eq).trimmed()});
    }
    const IniFile whole = IniFile::FromText(file, sections);
    for (const auto& [name, key] : asked) ask(file, whole, name, key);
    return 0;
}
