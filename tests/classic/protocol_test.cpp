/*
 * Checks the byte formats exchanged with a station: cutting records out of a receive buffer,
 * bounding that buffer, and building replies and text commands. Bytes are added with
 * AppendBounded, and CutClassicRecord then reports how many of them are used up, so the two must
 * agree on what a # means. The other two tests compare finished output character by character,
 * because positions in it are fixed.
 */
#include "classic/protocol.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

using namespace kelvane::classic;
using Kind = CutResult::Kind;

namespace {


// A record is the card up to a CR, one skipped byte, then three fields each ended by a space, and
// the station up to the #. The station may therefore contain spaces itself: "Gate 2" stays whole.
// A text that ends in # without this shape is dropped and counted, and the search goes on behind
// it in the same call.
TEST(CutClassicRecord, Cases) {
    // 19 bytes long, which the row that fills the buffer to its bound relies on through
    // sample.size().
    const QByteArray sample("12345\r\nP FL FH 001#");
    const ClassicRecord sampleFields{q("12345"), q("P"), q("FL"), q("FH"), q("001")};
    struct Case {
        const char* name;
        QByteArray buffer;
        Kind kind;
        ClassicRecord fields;     // for Kind::Record
        QByteArray rest;          // what waits for the next tick
        int dropped;              // texts in front that cannot be cut
        QByteArray firstDropped;  // the first of them
    };
    // For "junk#" + sample the result is one dropped text of 5 bytes, then the record, with 5 + 19
    // = 24 bytes consumed and nothing left. In the row with the buffer at its bound, each lone #
    // counts as a dropped text, and one call must get past all of them to reach the record.
    const Case cases[] = {
        {"the sample record", sample, Kind::Record, sampleFields, ""},
        {"no # yet: all waits", "12345\r\nP FL", Kind::Waiting, {}, "12345\r\nP FL"},
        {"empty buffer", "", Kind::Waiting, {}, ""},
        {"second record waits its turn", "1\r\nP P P A#2\r\nL H P B#", Kind::Record, {q("1"), q("P"), q("P"), q("P"), q("A")},
         "2\r\nL H P B#"},
        {"CR and LF after the # are dropped", "1\r\nP P P A#\r\n\r\n2\r\n", Kind::Record,
         {q("1"), q("P"), q("P"), q("P"), q("A")}, "2\r\n"},
        {"a station name with a space", "7\r\nP P P Gate 2#", Kind::Record, {q("7"), q("P"), q("P"), q("P"), q("Gate 2")}, ""},
        {"a quote in the card", "12'34\r\nP P P 1#", Kind::Record, {q("12'34"), q("P"), q("P"), q("P"), q("1")}, ""},
        {"empty fields", "\r\n   #", Kind::Record, {}, ""},
        {"the byte after the CR is skipped, LF or not", "12\rXP P P S#", Kind::Record,
         {q("12"), q("P"), q("P"), q("P"), q("S")}, ""},
        {"Latin-1 bytes stay characters", "9\r\nP P P Z\xfcrich#", Kind::Record,
         {q("9"), q("P"), q("P"), q("P"), QString::fromLatin1("Z\xfcrich")}, ""},
        {"no CR: dropped through its #", "12345 P FL FH 001#", Kind::Waiting, {}, "", 1, "12345 P FL FH 001#"},
        {"a missing space: dropped", "12345\r\nP FL001#", Kind::Waiting, {}, "", 1, "12345\r\nP FL001#"},
        {"CR right before the #", "12345\r#", Kind::Waiting, {}, "", 1, "12345\r#"},
        {"the CR of the next record is not borrowed", "junk#" + sample, Kind::Record, sampleFields, "", 1, "junk#"},
        {"nor its spaces", "9\r\nP#" + sample, Kind::Record, sampleFields, "", 1, "9\r\nP#"},
        {"25 # in front: all dropped at once", QByteArray(25, '#') + sample, Kind::Record, sampleFields, "", 25, "#"},
        {"# up to the buffer's bound in front", QByteArray(4 * kBufferLimit - sample.size(), '#') + sample, Kind::Record,
         sampleFields, "", int(4 * kBufferLimit - sample.size()), "#"},
        {"texts of each kind in front, with their line ends", "no CR#\r\n12\r\n#9\r\nP#\r\n" + sample + "2\r\n",
         Kind::Record, sampleFields, "2\r\n", 3, "no CR#"},
        {"text in front of a record not ended yet: it goes, the record waits", "junk#12345\r\nP FL", Kind::Waiting, {},
         "12345\r\nP FL", 1, "junk#"},
        {"text behind a record waits its turn", sample + "junk#", Kind::Record, sampleFields, "junk#"},
        {"nothing but such texts", "a#b#\r\n", Kind::Waiting, {}, "", 2, "a#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CutResult cut = CutClassicRecord(c.buffer);
        EXPECT_EQ(int(cut.kind), int(c.kind));
        // The consumed count covers dropped texts, the record and the line ends behind it. "1\r\nP
        // P P A#\r\n\r\n2\r\n" uses 11 + 4 = 15 bytes and leaves "2\r\n". With no # in the buffer
        // nothing is consumed, so a half-received record survives.
        EXPECT_EQ(c.buffer.mid(cut.consumed), c.rest);
        EXPECT_EQ(cut.dropped, c.dropped);
        // firstDropped is a length counted from the start of the buffer, and is 0 when nothing was
        // dropped.
        EXPECT_EQ(c.buffer.first(cut.firstDropped), c.firstDropped);
        // The fields are compared just for a cut record; a waiting result is fully checked by now.
        if (c.kind != Kind::Record) continue;
        EXPECT_EQ(cut.record.card, c.fields.card);
        EXPECT_EQ(cut.record.ws, c.fields.ws);
        EXPECT_EQ(cut.record.lf, c.fields.lf);
        EXPECT_EQ(cut.record.rf, c.fields.rf);
        EXPECT_EQ(cut.record.station, c.fields.station);
    }
}

// The bound depends on the content: bytes without a # are held to kBufferLimit, while a buffer
// with finished records may grow to four times that.
TEST(AppendBounded, NoMarkerIsDroppedFromTheFrontRecordsAreKept) {
    QByteArray buffer;
    for (int i = 0; i < 100; ++i) AppendBounded(buffer, QByteArray(1000, 'x'));
    EXPECT_LE(buffer.size(), kBufferLimit);
    // The # turns the noise and this text into one record, since the card field reaches from the
    // front of the buffer to the first CR. The whole buffer is therefore consumed below.
    AppendBounded(buffer, "12345\r\nP FL FH 001#");
    const CutResult cut = CutClassicRecord(buffer);
    EXPECT_EQ(int(cut.kind), int(Kind::Record));
    EXPECT_TRUE(cut.record.card.endsWith(q("x12345")));  // what came before the card sticks to it
    EXPECT_EQ(cut.record.station, q("001"));
    EXPECT_EQ(cut.consumed, buffer.size());

    // Records waiting their turn are kept up to four times the limit.
    QByteArray queue;
    // The loop that follows ends only if the queue can grow to three limits; a bound below that
    // would keep it running for good.
    const QByteArray record("1\r\nP P P A#");
    while (queue.size() < 3 * kBufferLimit) AppendBounded(queue, record);
    EXPECT_GE(queue.size(), 3 * kBufferLimit);
    for (int i = 0; i < 10000; ++i) AppendBounded(queue, record);
    EXPECT_LE(queue.size(), 4 * kBufferLimit);

    // Noise of more than four limits behind the last record: the cut to four
    // limits takes the record, and what is left is noise like any other.
    QByteArray flooded("1\r\nP P P A#");
    // This makes 4 limits plus 11 bytes. Cutting to 4 limits from the front takes the 11 bytes of
    // the record and with them the only #, so the rule for unmarked input applies and kKeepTail
    // bytes remain.
    AppendBounded(flooded, QByteArray(4 * kBufferLimit, 'x'));
    EXPECT_EQ(flooded.size(), kKeepTail);
}

// A reply is the name cut or padded to 15 characters, a space, a $ and the test code in capitals.
// "Anna Keller" has 11 characters and so gets 5 spaces before the $.
TEST(ClassicReply, NameFieldAndTestCode) {
    struct Case {
        const char* name;
        QString empName, test1, test2;
        QString reply;
    };
    // A single space stands for a null value. An empty or null first code gives way to the second,
    // but two spaces count as a code. In the last row \xe9 becomes \xc9, while \xff and \xb5 stay
    // as they are because their capitals have no Latin-1 byte.
    const Case cases[] = {
        {"employee's own code", q("Anna Keller"), q("sw"), q("W"), q("Anna Keller     $SW")},
        {"20 characters: first 15 and one space", q("Maximilian Oberhofer"), q("SW"), q(""), q("Maximilian Ober $SW")},
        {"3 characters and 13 spaces", q("Bob"), q("S"), q(""), q("Bob             $S")},
        {"exactly 15", q("ABCDEFGHIJKLMNO"), q("W"), q(""), q("ABCDEFGHIJKLMNO $W")},
        {"null employee code: the department's", q("Li Wei"), q(" "), q("sw"), q("Li Wei          $SW")},
        {"empty employee code: the department's", q("Li Wei"), q(""), q("w"), q("Li Wei          $W")},
        {"both null", q("Li Wei"), q(" "), q(" "), q("Li Wei          $ ")},
        {"two spaces are the employee's own", q("Li Wei"), q("  "), q("SW"), q("Li Wei          $  ")},
        {"card not found", q(""), q(""), q(""), q("                $")},
        {"null name", q(" "), q("SW"), q(""), q("                $SW")},
        {"capitals outside Latin-1 are not used", q("E"), QString::fromLatin1("s\xe9\xff\xb5"), q(""),
         QString::fromLatin1("E               $S\xc9\xff\xb5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString reply = ClassicReply(c.empName, c.test1, c.test2);
        EXPECT_EQ(reply, c.reply);
        // Holds whatever the length of the name, so the code can be found by position.
        EXPECT_EQ(reply.indexOf(QLatin1Char('$')), 16);
    }
}

// A command of up to 24 characters comes out as 25 bytes, CR included. Padding never shortens: the
// text of 30 characters gives 31 bytes.
TEST(TextCommand, PaddedTo24ThenCR) {
    struct Case {
        const char* name;
        QString text;
        QByteArray bytes;
    };
    // Spaces are trimmed before padding, so "  hi  " becomes 2 letters and 22 spaces. The \xe9
    // must stay one byte; as UTF-8 it would take two and shift the CR.
    const Case cases[] = {
        {"five letters", q("HELLO"), "HELLO                   \r"},
        {"trimmed of spaces first", q("  hi  "), "hi                      \r"},
        {"empty", q(""), "                        \r"},
        {"exactly 24", q("ABCDEFGHIJKLMNOPQRSTUVWX"), "ABCDEFGHIJKLMNOPQRSTUVWX\r"},
        {"longer: sent unpadded, whole", q("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\r"},
        {"Latin-1", QString::fromLatin1("caf\xe9"), "caf\xe9                    \r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextCommand(c.text), c.bytes);
    }
}

}  // namespace
