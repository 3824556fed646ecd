#pragma once

#include <QRect>
#include <QSize>

// Where the screen's controls stand, in twips as the screen was designed;
// positions inside the frame are relative to it. Nothing is scaled: a twip
// is a fifteenth of a pixel whatever the screen.
namespace kelvane::display::layout {

constexpr int kTwipsPerPixel = 15;
constexpr int Px(int twips) { return twips / kTwipsPerPixel; }
constexpr QRect Rect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

constexpr QSize kFrameSize(Px(13410), Px(9480));
constexpr QRect lblWelcome = Rect(2340, 780, 9375, 735);
constexpr QRect Label3 = Rect(120, 1860, 3075, 315);   // "Name"
constexpr QRect txtEmpName = Rect(3330, 1620, 8775, 720);
constexpr QRect Label2 = Rect(645, 2595, 2550, 420);   // "Employee ID"
constexpr QRect txtEmpID = Rect(3330, 2385, 8775, 720);
constexpr QRect Label4 = Rect(1590, 3435, 1605, 315);  // "Time"
constexpr QRect txtTime = Rect(3330, 3195, 8775, 720);
constexpr QRect lblTrainingStatus = Rect(1740, 3960, 11535, 615);
constexpr QRect lblResult = Rect(3480, 4560, 8775, 1110);
// The three pictures of a group lie on top of each other.
constexpr QRect imgWS = Rect(3480, 6420, 2325, 1620);
constexpr QRect imgLeft = Rect(7020, 5880, 1680, 2100);
constexpr QRect imgRight = Rect(10080, 5880, 1680, 2100);
constexpr QRect Label8 = Rect(0, 7245, 2550, 735);  // "Resistance Value"
constexpr QRect txtWSVal = Rect(3540, 8280, 1740, 720);
constexpr QRect txtLeftVal = Rect(7005, 8310, 1740, 720);
constexpr QRect txtRightVal = Rect(10020, 8310, 1740, 735);
constexpr QRect Label12 = Rect(5325, 8490, 1185, 315);  // "MOhm"
constexpr QRect Label1 = Rect(8790, 8520, 1185, 315);   // "MOhm"
constexpr QRect Label5 = Rect(11760, 8520, 1125, 315);  // "MOhm"
constexpr QRect Label11 = Rect(3540, 9015, 1815, 315);  // "< 10MOhm"
constexpr QRect Label6 = Rect(7005, 9045, 1815, 315);   // "< 35MOhm"
constexpr QRect Label9 = Rect(10020, 9060, 1815, 315);  // "< 35MOhm"

// The version label stands outside the frame, 50 twips below it,
// right-aligned with its right edge.
constexpr QSize kVersionSize(Px(3435), Px(195));
constexpr int kVersionGap = Px(50);

// The frame centred on the screen, and the version label under it.
constexpr QRect FrameOn(QSize screen) {
    return QRect((screen.width() - kFrameSize.width()) / 2, (screen.height() - kFrameSize.height()) / 2,
                 kFrameSize.width(), kFrameSize.height());
}
constexpr QRect VersionOn(QSize screen) {
    const QRect f = FrameOn(screen);
    return QRect(f.left() + f.width() - kVersionSize.width(), f.top() + f.height() + kVersionGap,
                 kVersionSize.width(), kVersionSize.height());
}

}  // namespace kelvane::display::layout
