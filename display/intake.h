#pragma once

#include <QString>
#include <QStringView>

namespace kelvane::display {

// Gathers what the display line brings, tick by tick, into messages. A
// message is the whole buffer as it stands in the first tick that holds a
// marker: "%" a verdict, else "#" a card number, else "!" a clear.
class Intake {
public:
    // Text with no marker in it is kept up to this many characters, the
    // oldest dropped first: a line of noise must not grow without end.
    static constexpr qsizetype kMaxWithoutMarker = 4096;

    enum class Route { Keep, Verdict, CardNumber, Clear };
    struct Message {
        Route route = Route::Keep;
        QString text;  // the whole buffer, for every route but Keep
    };

    // Text treated on the next tick as if it had come from the line.
    void Inject(const QString& text) { injectedText_ += text; }

    // One intake tick with the characters read from the line since the last.
    Message Tick(QStringView received);

    // What waits for a marker.
    const QString& Buffer() const { return rxBuffer_; }

private:
    QString rxBuffer_;
    QString injectedText_;
};

}  // namespace kelvane::display
