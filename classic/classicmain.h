#pragma once

namespace kelvane::classic {

// kelvane-classic: options, start-up in its order, the event loop.
int RunClassic(int argc, char** argv);

}  // namespace kelvane::classic
