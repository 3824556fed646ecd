#pragma once

namespace kelvane {

// The state of one element of the station socket array. The numbers are
// the ones the status list shows for an element in an odd state.
enum class TcpElementState { Closed = 0, Listening = 2, Connected = 7, Closing = 8, Error = 9 };

}  // namespace kelvane
