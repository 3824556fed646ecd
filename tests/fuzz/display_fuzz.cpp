// The station display's intake and screen, tick by tick as tessaview runs
// them: whatever the display line brings, the intake keeps or hands on all
// of it as documented, and the screen shows a whole verdict or nothing.
//
// Input: the line's bytes in chunks (fuzzcheck.h), one chunk per intake
// tick. Command: bits 0-5 animation ticks run after the chunk's intake tick
// (0-63; 101 since the last verdict blank the screen), bit 6 a chunk without
// a marker arrives 64 times (lineBytes), bit 7 the chunk is injected rather
// than read.
#include "fuzzcheck.h"

#include "common/datetime.h"
#include "common/text.h"
#include "display/intake.h"
#include "display/screen.h"
#include "display/verdictmessage.h"

using namespace kelvane;
using namespace kelvane::display;

namespace {

void checkVerdict(const QString& message, const ScreenState& before, const ScreenState& after) {
    const VerdictFields f = ReadVerdict(message);
    FUZZ_CHECK(f.flags.size() <= 3, "more than three flag letters");
    FUZZ_CHECK(f.name.size() <= 18, "a name wider than its box");
    FUZZ_CHECK(!f.stamp || f.stamp->isValid(), "a time stamp read that does not exist");
    if (!f.marked) {
        FUZZ_CHECK(after == before, "a message without its marker changed the screen");
        return;
    }
    bool denied = false;
    for (const Group g : kGroups) {
        const ReadingGroup& r = after.groups[g];
        denied = denied || r.picture == Picture::Red;
        FUZZ_CHECK(r.picture != Picture::White || JudgeFlag(g, f.flags) == Outcome::NotRequired,
                   "a reading shown without a judgement");
        const std::optional<double> value = ParseNumber(r.text);
        FUZZ_CHECK(r.text == QLatin1String("O.L.") || (value && *value <= 149), "a reading shown that is out of range");
    }
    FUZZ_CHECK(after.result == (denied ? kDeniedText : kAllowedText), "the verdict disagrees with the readings");
    FUZZ_CHECK(after.empId == f.card, "the card shown is not the message's");
    FUZZ_CHECK(after.time.size() == 20, "the time shown is not a whole time and date");
}

// Line noise sent 64 times over, or as often as fills the intake past its
// limit if that is fewer; a message never: a long one only costs time, in
// code that reads it once, and so does noise far beyond the limit.
QByteArray lineBytes(const fuzz::Chunk& chunk) {
    const QByteArray& b = chunk.bytes;
    if (!(chunk.command & 0x40) || b.isEmpty() || b.contains('%') || b.contains('#') || b.contains('!')) return b;
    return b.repeated(qMin<qsizetype>(64, Intake::kMaxWithoutMarker / b.size() + 1));
}

// What a test reads of the screen: one line per key, whatever the texts
// hold. Describing is a function of the state alone, and inputs that differ
// in a byte mostly end on the same screen: a state is described once.
void checkDescription(const ScreenState& state) {
    static std::optional<ScreenState> described;
    if (described == state) return;
    const QString text = Describe(state);
    FUZZ_CHECK(text.count(u'\n') == 20 && !text.contains(u'\r'), "a screen text breaks its line in the description");
    described = state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseFixedTimeZone();
    // A verdict without a readable stamp shows the present moment; one fixed
    // moment replays a finding the same way at any hour.
    SetClockSource([] { return MakeDateTime(2026, 12, 13, 7, 30, 0); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    Intake intake;
    Screen screen;
    // What the intake holds as documented. It holds no marker, or it would
    // have handed it on: a tick's marker can only be in what the tick brings.
    QString held;
    for (const fuzz::Chunk& chunk : fuzz::Chunks(data, size)) {
        const QString text = QString::fromLatin1(lineBytes(chunk));
        const bool inject = (chunk.command & 0x80) != 0;
        if (inject) intake.Inject(text);
        const Intake::Message m = intake.Tick(inject ? QStringView() : QStringView(text));
        held += text;

        const bool verdict = text.contains(u'%');
        const bool cardNumber = !verdict && text.contains(u'#');
        const bool clear = !verdict && !cardNumber && text.contains(u'!');
        if (!verdict && !cardNumber && !clear) {
            FUZZ_CHECK(m.route == Intake::Route::Keep, "text without a marker handed on");
            if (held.size() > Intake::kMaxWithoutMarker) held.remove(0, held.size() - Intake::kMaxWithoutMarker);
            FUZZ_CHECK(intake.Buffer() == held, "text without a marker lost, or kept past the limit");
        } else {
            FUZZ_CHECK(m.route == (verdict      ? Intake::Route::Verdict
                                   : cardNumber ? Intake::Route::CardNumber
                                                : Intake::Route::Clear),
                       "a message routed by the wrong marker");
            FUZZ_CHECK(m.text == held && intake.Buffer().isEmpty(), "a message handed on is not the whole intake");
            held.clear();
        }

        const ScreenState before = screen.State();
        switch (m.route) {
        case Intake::Route::Keep:
            break;
        case Intake::Route::Verdict:
            screen.ShowVerdict(m.text);
            checkVerdict(m.text, before, screen.State());
            break;
        case Intake::Route::CardNumber: {
            const bool shown = screen.ShowCardNumber(m.text);
            const CardNumberFields f = ReadCardNumber(m.text);
            FUZZ_CHECK(shown == !f.misplaced, "a card number shown that was misplaced, or the other way");
            FUZZ_CHECK(screen.State().empId == (shown ? f.number.value_or(QString()) : QString()),
                       "the card number shown is not the message's");
            FUZZ_CHECK(!screen.State().empId.contains(u'#'), "a card number shown with its end marker");
            break;
        }
        case Intake::Route::Clear:
            screen.ClearDisplay();
            FUZZ_CHECK(screen.State().result.isEmpty() && screen.State().empId.isEmpty(), "a clear left a verdict");
            break;
        }

        for (int k = 0; k < (chunk.command & 0x3F); ++k) {
            screen.AnimationTick();
            FUZZ_CHECK(screen.IdleTicks() >= 0 && screen.IdleTicks() <= 100, "the blanking count ran out of range");
        }
    }
    checkDescription(screen.State());
    return 0;
}
