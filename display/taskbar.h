#pragma once

class QWidget;

namespace kelvane::display {

// Asks the window manager to leave a top-level window out of the task bar.
// Call before the window is first shown: on X the hint is the client's to
// set only while the window is unmapped. Other platforms have no such hint.
void KeepOutOfTaskBar(QWidget* window);

}  // namespace kelvane::display
