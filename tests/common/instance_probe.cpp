// Holds the single-instance lock until standard input closes; ends at once
// with status 3 when another instance holds it.
#include "common/process.h"

#include <cstdio>

int main() {
    kelvane::SingleInstanceGuard guard;
    if (!guard.TryAcquire()) return 3;
    std::printf("locked\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
