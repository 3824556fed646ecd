#include "classic/protocol.h"

#include "common/text.h"

#include <optional>

namespace kelvane::classic {

namespace {

// The fields of one text that ended in "#" (the "#" not included).
std::optional<ClassicRecord> Fields(QByteArrayView text) {
    // Found in the bytes and only they are copied: a record may be the tail
    // of 64 KB of line noise.
    const qsizetype cr = text.indexOf('\r');
    if (cr < 0) return std::nullopt;
    // The byte after the CR is the LF, skipped unread.
    qsizetype spaces[3];
    for (qsizetype n = 0, from = cr + 2; n < 3; from = spaces[n++] + 1) {
        spaces[n] = from < text.size() ? text.indexOf(' ', from) : -1;
        if (spaces[n] < 0) return std::nullopt;
    }
    const auto field = [&](qsizetype from, qsizetype to) { return QString::fromLatin1(text.sliced(from, to - from)); };
    return ClassicRecord{field(0, cr), field(cr + 2, spaces[0]), field(spaces[0] + 1, spaces[1]),
                         field(spaces[1] + 1, spaces[2]), field(spaces[2] + 1, text.size())};
}

}  // namespace

CutResult CutClassicRecord(QByteArrayView buffer) {
    CutResult result;
    for (;;) {
        const QByteArrayView rest = buffer.sliced(result.consumed);
        const qsizetype hash = rest.indexOf('#');
        if (hash < 0) return result;
        qsizetype end = hash + 1;
        while (end < rest.size() && (rest[end] == '\r' || rest[end] == '\n')) ++end;
        // Fields are looked for only before the "#", so a text never
        // borrows from the one behind it.
        if (std::optional<ClassicRecord> record = Fields(rest.first(hash))) {
            result.kind = CutResult::Kind::Record;
            result.record = std::move(*record);
            result.consumed += end;
            return result;
        }
        if (result.dropped++ == 0) result.firstDropped = hash + 1;
        result.consumed += end;
    }
}

void AppendBounded(QByteArray& buffer, const QByteArray& bytes) {
    buffer += bytes;
    if (buffer.size() <= kBufferLimit) return;
    if (buffer.size() > 4 * kBufferLimit) buffer = buffer.right(4 * kBufferLimit);
    // Asked after the cut above: it may have taken the last "#" with it.
    if (!buffer.contains('#')) buffer = buffer.right(kKeepTail);
}

QString UpperLatin1(const QString& text) {
    QString upper = text;
    for (QChar& c : upper) {
        const QChar u = c.toUpper();
        if (u.unicode() <= 0xff) c = u;
    }
    return upper;
}

QString NameField(const QString& empName) { return FixedWidth(QStringView(empName).left(15), 16); }

QString ClassicTestCode(const QString& esdTest1, const QString& esdTest2) {
    const bool own = !esdTest1.isEmpty() && esdTest1 != QLatin1String(" ");
    return UpperLatin1(own ? esdTest1 : esdTest2);
}

QString ClassicReply(const QString& empName, const QString& esdTest1, const QString& esdTest2) {
    return NameField(empName) + QLatin1Char('$') + ClassicTestCode(esdTest1, esdTest2);
}

QByteArray TextCommand(const QString& text) {
    QByteArray bytes = ToLatin1(TrimSpaces(text));
    if (bytes.size() < 24) bytes = bytes.leftJustified(24, ' ');
    return bytes + '\r';
}

}  // namespace kelvane::classic
