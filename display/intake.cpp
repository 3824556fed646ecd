/*
 * Collects text across ticks and hands the whole buffer over once a marker is in it.
 */
#include "display/intake.h"

namespace kelvane::display {

Intake::Message Intake::Tick(QStringView received) {
    rxBuffer_ += received;
    rxBuffer_ += injectedText_;
    injectedText_.clear();

    Message m;
    if (rxBuffer_.contains(u'%')) m.route = Route::Verdict;
    else if (rxBuffer_.contains(u'#')) m.route = Route::CardNumber;
    else if (rxBuffer_.contains(u'!')) m.route = Route::Clear;

    if (m.route == Route::Keep) {
        // Keeps the newest text: of 5000 characters the first 904 go.
        if (rxBuffer_.size() > kMaxWithoutMarker) rxBuffer_.remove(0, rxBuffer_.size() - kMaxWithoutMarker);
        return m;
    }
    m.text = std::exchange(rxBuffer_, QString());
    return m;
}

}  // namespace kelvane::display
