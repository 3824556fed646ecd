// The stored-time parser: whatever a station writes after "@" is read as a
// moment that exists or as nothing, and every form the reader writes a
// moment in reads back as the same moment.
#include "fuzzcheck.h"

#include "common/datetime.h"

using namespace kelvane;

namespace {

// Times are wall-clock: in the hour that clocks pass twice, which of the two
// instants a reading means is the platform's choice and may change from
// one conversion to the next.
bool sameWallClock(const DateTime& a, const DateTime& b) { return a.date() == b.date() && a.time() == b.time(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseFixedTimeZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<DateTime> parsed = ParseDateTime(text);
    if (!parsed) return 0;
    FUZZ_CHECK(parsed->isValid(), "a time was read that does not exist");
    FUZZ_CHECK(parsed->time().msec() == 0, "a time was read finer than a second");

    // The forms of the logs, the stations and the database, each down to its last field.
    enum Last { Day, Minute, Second };
    static const struct {
        const char16_t* pattern;
        Last last;
    } forms[] = {{u"yyyy-mm-dd HH:MM:SS", Second}, {u"yyyy/mm/dd hh:mm:ss", Second}, {u"dd-mmm-yyyy HH:MM:SS", Second},
                 {u"dd/mm/yyyy H:MM", Minute},     {u"dd-mm-yyyy HH:MM:SS", Second}, {u"dd mmm yyyy h:mm:ss", Second},
                 {u"yyyy-mm-dd", Day}};
    const QDate date = parsed->date();
    const QTime time = parsed->time();
    for (const auto& form : forms) {
        const std::optional<DateTime> again = ParseDateTime(FormatDateTime(*parsed, form.pattern));
        FUZZ_CHECK(again.has_value(), "a time the reader wrote cannot be read back");
        const DateTime expected = form.last == Second ? *parsed
                                  : form.last == Minute ? QDateTime(date, QTime(time.hour(), time.minute()))
                                                        : QDateTime(date, QTime(0, 0));
        // Cut to the minute or the day, a moment may fall into a clock change's gap.
        FUZZ_CHECK(!expected.isValid() || sameWallClock(*again, expected), "a time the reader wrote reads back as another");
    }

    // The station file's day count.
    FUZZ_CHECK(sameWallClock(FromDays(ToDays(*parsed)), *parsed), "a time stored as a day count reads back as another");
    return 0;
}
