#include "classic/protocol.h"

#include "common/text.h"

namespace kelvane::classic {

CutResult CutClassicRecord(const QByteArray& buffer) {
    CutResult result;
    const qsizetype hash = buffer.indexOf('#');
    if (hash < 0) return result;

    result.consumed = hash + 1;
    while (result.consumed < buffer.size() &&
           (buffer[result.consumed] == '\r' || buffer[result.consumed] == '\n'))
        ++result.consumed;

    // Fields are looked for only before the "#", so a record never borrows
    // text from the one behind it. They are found in the bytes and only they
    // are copied: a record may be the tail of 64 KB of line noise.
    const QByteArrayView text = QByteArrayView(buffer).first(hash);
    result.kind = CutResult::Kind::Uncuttable;
    const qsizetype cr = text.indexOf('\r');
    if (cr < 0) return result;
    // The byte after the CR is the LF, skipped unread.
    qsizetype spaces[3];
    for (qsizetype n = 0, from = cr + 2; n < 3; from = spaces[n++] + 1) {
        spaces[n] = from < text.size() ? text.indexOf(' ', from) : -1;
        if (spaces[n] < 0) return result;
    }
    const auto field = [&](qsizetype from, qsizetype to) { return QString::fromLatin1(text.sliced(from, to - from)); };
    ClassicRecord& r = result.record;
    r.card = field(0, cr);
    r.ws = field(cr + 2, spaces[0]);
    r.lf = field(spaces[0] + 1, spaces[1]);
    r.rf = field(spaces[1] + 1, spaces[2]);
    r.station = field(spaces[2] + 1, text.size());
    result.kind = CutResult::Kind::Record;
    return result;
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
