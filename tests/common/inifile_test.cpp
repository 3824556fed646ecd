/*
 * Checks ReadIniString and WriteIniString on small files made in a temporary directory. Reader
 * tests write a file, look up keys and compare the value or the fallback. Writer tests compare the
 * whole file afterwards, since lines that were not addressed must survive unchanged. The files are
 * opened without text translation, so CR LF and LF stay distinct.
 */
#include "common/inifile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelvane;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Returns the full path for the call under test. The file is closed when f goes out of scope,
    // so its content is on disk before the caller reads it. EXPECT is used because ASSERT cannot
    // return from a function that has a result.
    QString write(const QByteArray& content, const QString& name = QStringLiteral("kelvane-sql.INI")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QByteArray read(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    QTemporaryDir dir;
};

// Section and key names match in any case. The first section of a name and the first key in it
// win, so desc7 in the later [description] is not found.
TEST_F(IniFileTest, ReadsValuesLikeThePrivateProfileReader) {
    const QString longValue(300, QLatin1Char('x'));
    const QString path = write(
        "; comment\r\n"
        "[Other]\r\n"
        "desc1=wrong section\r\n"
        "[Description]\r\n"
        "desc1=Main entrance\r\n"
        "  DESC2 =   Line 2 gate   \r\n"
        "desc3=" + longValue.toLatin1() + "\r\n"
        "desc4=" + QByteArray(250, 'y') + "      z\r\n"
        "desc6=\r\n"
        "desc8=\"  Quoted gate \"\r\n"
        "desc9=\"half quoted\r\n"
        "desc10=\"\"\r\n"
        "desc11=a \"word\" inside\r\n"
        "desc1=second occurrence\r\n"
        "[description]\r\n"
        "desc7=later section of the same name\r\n");
    struct Case { const char* key; QString expected; };
    // The 300 characters of desc3 are cut to 254. desc4 has 250 letters, 6 spaces and a z; the cut
    // leaves 4 of the spaces, which trimming removes. One pair of quotes around a value goes,
    // together with the spaces inside it, but a lone quote stays. An empty value is a value: desc6
    // does not give the fallback.
    const Case cases[] = {
        {"desc1", QStringLiteral("Main entrance")},
        {"Desc1", QStringLiteral("Main entrance")},
        {"desc2", QStringLiteral("Line 2 gate")},
        {"desc3", QString(254, QLatin1Char('x'))},
        {"desc4", QString(250, QLatin1Char('y'))},  // cut at 254, then trimmed
        {"desc6", QString()},
        {"desc8", QStringLiteral("Quoted gate")},
        {"desc9", QStringLiteral("\"half quoted")},
        {"desc10", QString()},
        {"desc11", QStringLiteral("a \"word\" inside")},
        {"desc7", QStringLiteral("fallback")},
        {"desc99", QStringLiteral("fallback")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadIniString(QStringLiteral("DESCRIPTION"), QString::fromLatin1(c.key),
                                QStringLiteral("fallback"), path),
                  c.expected)
            << c.key;
}

// Lines that are not plain "key=value" under a "[section]" read as they
// always have: which line opens a section, which is a key, which is neither.
TEST_F(IniFileTest, OddLines) {
    // A [ opens a section even without its closing bracket, and text behind the bracket is
    // ignored. A line without = is no key, while "=no key" has the empty key. Only the first =
    // divides, so desc3 reads "a = b".
    const QString path = write(
        "desc1=before any section\n"
        "[Other\n"
        "desc1=section without its bracket\n"
        "  [ Description ] trailing text\n"
        ";desc1=a comment\n"
        "  ; desc2=an indented comment\n"
        "desc2\n"
        "=no key\n"
        "desc3 = a = b\n"
        "desc 4=key with a blank\n"
        "\tdesc5\t=\ttabs\t\n"
        "D\xc9SC6=Latin-1 letters\n"
        "desc7=\"\"quoted twice\"\"\n"
        "desc8=\"\n"
        "[]\n"
        "desc9=empty section name\n"
        "[S\xfc" "d]\n"
        "T\xdcR=south door\n"
        "desc10=not in Description\r\n");
    struct Case {
        const char* section;
        const char* key;
        QString expected;
    };
    // Case is ignored for Latin-1 letters too: \xdc finds \xfc. The literal is split before the d
    // because d is a hex digit and would otherwise become part of the escape. Of the doubled
    // quotes around desc7 one pair is removed, and the single quote of desc8 is no pair.
    const Case cases[] = {
        {"Description", "desc1", QStringLiteral("fallback")},
        {"Other", "desc1", QStringLiteral("section without its bracket")},
        {"Description", "desc2", QStringLiteral("fallback")},
        {"Description", "", QStringLiteral("no key")},
        {"Description", "desc3", QStringLiteral("a = b")},
        {"Description", "desc 4", QStringLiteral("key with a blank")},
        {"Description", "desc4", QStringLiteral("fallback")},
        {"Description", "desc5", QStringLiteral("tabs")},
        {"Description", "d\xe9sc6", QStringLiteral("Latin-1 letters")},
        {"Description", "desc7", QStringLiteral("\"quoted twice\"")},
        {"Description", "desc8", QStringLiteral("\"")},
        {"", "desc9", QStringLiteral("empty section name")},
        {"Description", "desc9", QStringLiteral("fallback")},
        {"s\xdc" "d", "t\xfcr", QStringLiteral("south door")},
        {"S\xfc" "d", "desc10", QStringLiteral("not in Description")},
        {"Description", "desc10", QStringLiteral("fallback")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadIniString(QString::fromLatin1(c.section), QString::fromLatin1(c.key), QStringLiteral("fallback"),
                                path),
                  c.expected)
            << c.section << " " << c.key;
    // A file whose lines end in CR alone is one line.
    const QString mac = write("[Description]\rdesc1=x\r", QStringLiteral("mac.INI"));
    // The text after the bracket belongs to the section line, so the section has no keys.
    EXPECT_EQ(ReadIniString(QStringLiteral("Description"), QStringLiteral("desc1"), QStringLiteral("fallback"), mac),
              QStringLiteral("fallback"));
}

TEST_F(IniFileTest, ZeroByteInsideValueIsRemoved) {
    QByteArray content("[Description]\ndesc1=ab");
    // Appended as a character because a zero inside a plain string literal would end the text
    // there.
    content.append('\0');
    content.append("cd\n");
    const QString path = write(content);
    EXPECT_EQ(ReadIniString(QStringLiteral("Description"), QStringLiteral("desc1"), {}, path),
              QStringLiteral("abcd"));
}

TEST_F(IniFileTest, MissingFileGivesDefault) {
    EXPECT_EQ(ReadIniString(QStringLiteral("Description"), QStringLiteral("desc1"), QString(),
                            dir.filePath(QStringLiteral("none.INI"))),
              QString());
}

// On a file system that respects case the name asked for does not exist, so the reader has to find
// the file by comparing names without case.
TEST_F(IniFileTest, FileNameCaseDoesNotMatter) {
    write("[Description]\ndesc1=lower-case file\n", QStringLiteral("kelvane-sql.ini"));
    EXPECT_EQ(ReadIniString(QStringLiteral("Description"), QStringLiteral("desc1"), {},
                            dir.filePath(QStringLiteral("kelvane-sql.INI"))),
              QStringLiteral("lower-case file"));
}

TEST_F(IniFileTest, WriterChangesOneKeyAndKeepsTheRest) {
    const QString path = write(
        "; site comment\r\n"
        "[DatabasePath]\r\n"
        "comm1=C:\\esd\\one.mdb\r\n"
        "COMM2=old\r\n"
        "\r\n"
        "[Description]\r\n"
        "desc1=Gate\r\n");
    // The section is found despite its case and its header keeps its spelling, whereas the key
    // line is rewritten with the caller's: COMM2=old becomes comm2=new.
    ASSERT_TRUE(WriteIniString(QStringLiteral("databasepath"), QStringLiteral("comm2"),
                               QStringLiteral("new"), path));
    // A new key goes behind the last key of its section, before the blank line that separates it
    // from the next one.
    ASSERT_TRUE(WriteIniString(QStringLiteral("DatabasePath"), QStringLiteral("comm3"),
                               QStringLiteral("added"), path));
    // A new section is added at the end of the file, with no blank line in front.
    ASSERT_TRUE(WriteIniString(QStringLiteral("Extra"), QStringLiteral("k"), QStringLiteral("v"), path));
    EXPECT_EQ(read(path),
              QByteArray("; site comment\r\n"
                         "[DatabasePath]\r\n"
                         "comm1=C:\\esd\\one.mdb\r\n"
                         "comm2=new\r\n"
                         "comm3=added\r\n"
                         "\r\n"
                         "[Description]\r\n"
                         "desc1=Gate\r\n"
                         "[Extra]\r\n"
                         "k=v\r\n"));
    EXPECT_EQ(ReadIniString(QStringLiteral("DatabasePath"), QStringLiteral("comm2"), {}, path),
              QStringLiteral("new"));
}

// A new file gets CR LF; an existing one keeps the line ends it has.
TEST_F(IniFileTest, WriterCreatesFileAndKeepsUnixLineEnds) {
    const QString fresh = dir.filePath(QStringLiteral("fresh.INI"));
    ASSERT_TRUE(WriteIniString(QStringLiteral("Description"), QStringLiteral("desc1"),
                               QStringLiteral("x"), fresh));
    EXPECT_EQ(read(fresh), QByteArray("[Description]\r\ndesc1=x\r\n"));

    const QString unix = write("[A]\nk=1\n", QStringLiteral("unix.INI"));
    ASSERT_TRUE(WriteIniString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("2"), unix));
    EXPECT_EQ(read(unix), QByteArray("[A]\nk=2\n"));
}

// The writer creates a missing file but not a missing directory, and reports this by its result.
TEST_F(IniFileTest, WriterReportsUnwritableDirectory) {
    EXPECT_FALSE(WriteIniString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("v"),
                                dir.filePath(QStringLiteral("missing/sub.INI"))));
}

}  // namespace
