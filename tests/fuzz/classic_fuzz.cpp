// The classic reader's record cutter, tick by tick as a port's timer runs
// it: what a tick reads goes into the port's bounded buffer, the first
// record is cut and what it took is removed. Whatever a station sends, the
// buffer keeps to its bound, a cut takes exactly the text it names, a record
// is that text read back, and the ticks run dry.
//
// Input: the line's bytes in chunks (fuzzcheck.h), one chunk read per tick.
// Command: bits 0-1 ticks with nothing read after the chunk (0-3); bits 2-6
// how it arrives: 0-28 once, 29 eight times over, 30 behind line noise that
// fills the buffer past its limit, 31 behind line noise that fills it past
// four limits. Line noise is the chunk without its "#"s, over and over.
#include "fuzzcheck.h"

#include "classic/protocol.h"

using namespace kelvane;
using namespace kelvane::classic;

namespace {

int replies = 0;  // checked in this input

bool lineEnd(char c) { return c == '\r' || c == '\n'; }

// What one read brings, to a buffer that holds `buffered` bytes. Floods are
// rare, and are noise rather than the chunk repeated: every record in the
// buffer costs a tick to drain and a flood of copies tells no more than a
// few. They fill the buffer just past its bound and no further: a longer
// text would cost fresh pages from the allocator and show nothing new.
QByteArray lineBytes(const fuzz::Chunk& chunk, qsizetype buffered) {
    const int how = (chunk.command >> 2) & 31;
    if (how < 29) return chunk.bytes;
    if (how == 29) return chunk.bytes.repeated(8);
    QByteArray noise = chunk.bytes;
    noise.replace("#", "");
    if (noise.isEmpty()) noise = "~";
    const qsizetype past = qMax<qsizetype>(0, (how == 30 ? kBufferLimit : 4 * kBufferLimit) + 1 - buffered);
    QByteArray bytes = noise.repeated(past / noise.size() + 1);
    bytes.truncate(past);
    return bytes + chunk.bytes;
}

// What AppendBounded keeps, as protocol.h promises it, read as before +
// bytes without making that text: a tick that reads nothing copies nothing.
void checkAppend(const QByteArray& before, const QByteArray& bytes, const QByteArray& after) {
    const qsizetype whole = before.size() + bytes.size();
    const qsizetype fromBefore = after.size() - qMin(after.size(), bytes.size());
    FUZZ_CHECK(after.size() <= whole && QByteArrayView(bytes).endsWith(QByteArrayView(after).last(after.size() - fromBefore)) &&
                   before.endsWith(QByteArrayView(after).first(fromBefore)),
               "the buffer kept text that did not arrive, or lost its newest");
    FUZZ_CHECK(after.size() <= 4 * kBufferLimit, "the buffer grew past four times its limit");
    FUZZ_CHECK(after.size() <= kBufferLimit || after.contains('#'), "text without a \"#\" kept past the limit");

    const qsizetype kept = qMin(whole, 4 * kBufferLimit);  // what may be kept, at most
    const bool record = QByteArrayView(bytes).last(qMin(kept, bytes.size())).contains('#') ||
                        QByteArrayView(before).last(kept - qMin(kept, bytes.size())).contains('#');
    if (whole <= kBufferLimit) FUZZ_CHECK(after.size() == whole, "text dropped below the limit");
    else if (record) FUZZ_CHECK(after.size() == kept, "records waiting their turn dropped");
    else FUZZ_CHECK(after.size() == kKeepTail, "the tail of text without a \"#\" lost");
}

// Whether the text before a "#" is a record: card CR, one byte, then four
// fields parted by the first three spaces; where they are.
bool fieldsOf(QByteArrayView text, qsizetype* cr, qsizetype (&spaces)[3]) {
    *cr = text.indexOf('\r');
    spaces[0] = spaces[1] = spaces[2] = -1;
    for (qsizetype from = *cr + 2, n = 0; *cr >= 0 && n < 3 && from <= text.size(); ++n) {
        spaces[n] = text.indexOf(' ', from);
        if (spaces[n] < 0) break;
        from = spaces[n] + 1;
    }
    return spaces[2] >= 0;
}

// The texts in front that are no record go in the same cut as the first
// record behind them, each through its "#" and the line ends after it; a
// cut takes nothing of a text that has not ended.
void checkCut(const QByteArray& buffer, const CutResult& cut) {
    qsizetype from = 0, hash = -1, cr = -1;
    qsizetype spaces[3];
    int dropped = 0;
    qsizetype firstDropped = 0;
    bool cuttable = false;
    for (;;) {
        hash = buffer.indexOf('#', from);
        if (hash < 0) break;
        qsizetype end = hash + 1;
        while (end < buffer.size() && lineEnd(buffer[end])) ++end;
        if (fieldsOf(QByteArrayView(buffer).sliced(from, hash - from), &cr, spaces)) {
            cuttable = true;
            FUZZ_CHECK(cut.consumed == end, "a cut that does not end after its record's \"#\" and line ends");
            break;
        }
        if (dropped++ == 0) firstDropped = hash + 1;
        from = end;
    }
    FUZZ_CHECK(cut.dropped == dropped && cut.firstDropped == firstDropped, "texts in front miscounted");
    FUZZ_CHECK((cut.kind == CutResult::Kind::Record) == cuttable, "a record taken for no record, or the other way");
    if (!cuttable) {
        FUZZ_CHECK(cut.consumed == from, "a cut took text that has not ended, or left an ended one");
        return;
    }
    FUZZ_CHECK(cut.consumed == buffer.size() || !lineEnd(buffer[cut.consumed]), "a line end left before a record");
    // Read with views: allocations are what costs under ASan.
    const QByteArrayView text = QByteArrayView(buffer).sliced(from, hash - from);
    // Positions from here are within the record's own text.
    const ClassicRecord& r = cut.record;
    const auto field = [&](qsizetype a, qsizetype b) { return QLatin1StringView(text.sliced(a, b - a)); };
    FUZZ_CHECK(r.card == field(0, cr) && r.ws == field(cr + 2, spaces[0]) && r.lf == field(spaces[0] + 1, spaces[1]) &&
                   r.rf == field(spaces[1] + 1, spaces[2]) && r.station == field(spaces[2] + 1, text.size()),
               "a record is not the text before its \"#\"");

    // What goes back on the line is one byte per character, its "$" in
    // place. The first few records of an input tell as much as all of them.
    if (++replies > 16) return;
    const QString reply = ClassicReply(r.card, r.ws, r.lf);
    FUZZ_CHECK(reply.size() > 16 && reply[16] == QLatin1Char('$'), "a reply's name field is not 16 wide");
    for (const QChar c : reply) FUZZ_CHECK(c.unicode() <= 0xFF, "a reply that is not Latin-1");
}

// One tick of a port, as ClassicReader::Tick runs it: read (maybe nothing),
// cut the first record, remove what it took. Returns whether it cut.
bool tick(QByteArray& buffer, const QByteArray& read) {
    {
        const QByteArray before = buffer;  // shared, not copied
        AppendBounded(buffer, read);
        checkAppend(before, read, buffer);
    }
    const CutResult cut = CutClassicRecord(buffer);
    checkCut(buffer, cut);
    buffer.remove(0, cut.consumed);
    return cut.consumed > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    QByteArray buffer;
    replies = 0;
    for (const fuzz::Chunk& chunk : fuzz::Chunks(data, size)) {
        tick(buffer, lineBytes(chunk, buffer.size()));
        for (int k = 0; k < (chunk.command & 3); ++k) tick(buffer, {});
    }
    // The ticks go on until no "#" is left; each cut takes at least its
    // "#", so that is soon.
    const qsizetype most = buffer.count('#');
    qsizetype ticks = 0;
    while (tick(buffer, {})) FUZZ_CHECK(++ticks <= most, "ticks that cut without end");
    FUZZ_CHECK(!buffer.contains('#'), "a record left in the buffer once the ticks ran dry");
    FUZZ_CHECK(buffer.size() <= kBufferLimit, "noise past the limit kept once the ticks ran dry");
    return 0;
}
