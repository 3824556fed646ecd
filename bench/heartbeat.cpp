// kelvane-bench-heartbeat: one station that only sends heartbeats, on a
// plain blocking socket as the simplest station has, and times each answer.
// Run beside work of the reader (a replay, a load) it shows how long a
// station waits while that work goes on.
//   kelvane-bench-heartbeat HOST PORT [SECONDS] [INTERVAL_MS]
// SECONDS 0 runs until SIGTERM or SIGINT, so a script can stop it when the
// work it watches is over. Prints "heartbeats N median X ms p99 Y ms max Z ms"
// (from the heartbeat sent to the last byte of its answer).
#include "tcpclient.h"

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopped = 0;
void stop(int) { stopped = 1; }


}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvane-bench-heartbeat HOST PORT [SECONDS] [INTERVAL_MS]\n");
        return 2;
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    const int intervalMs = argc > 4 ? std::atoi(argv[4]) : 20;
    const int fd = ConnectTo(argv[1], argv[2]);
    if (fd < 0) {
        std::fprintf(stderr, "kelvane-bench-heartbeat: cannot connect to %s:%s\n", argv[1], argv[2]);
        return 1;
    }
    // Without SA_RESTART, so that a blocked recv returns when told to stop.
    struct sigaction action{};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const std::string heartbeat = "DevName$ESD02x\r";
    const std::string answer = "\x0f\r";
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<double> ms;
    bool lost = false;
    while (!stopped && (seconds <= 0 || Clock::now() < end)) {
        const auto start = Clock::now();
        if (send(fd, heartbeat.data(), heartbeat.size(), MSG_NOSIGNAL) != ssize_t(heartbeat.size())) {
            lost = true;
            break;
        }
        // A quiet link may be polled (character 18, CR) before the answer
        // comes, so read until the answer ends what arrived.
        std::string in;
        char buffer[256];
        const auto answered = [&] {
            return in.size() >= answer.size() && in.compare(in.size() - answer.size(), answer.size(), answer) == 0;
        };
        while (!answered()) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR && !stopped) continue;
            if (n <= 0) {
                lost = !stopped;
                break;
            }
            in.append(buffer, size_t(n));
        }
        if (!answered()) break;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // (An interrupted sleep ends early; the loop then sees the flag.)
        const timespec pause{intervalMs / 1000, long(intervalMs % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    if (ms.empty()) {
        std::fprintf(stderr, "kelvane-bench-heartbeat: no answer came\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("heartbeats %zu median %.2f ms p99 %.2f ms max %.2f ms\n", ms.size(), at(0.5), at(0.99), ms.back());
    return lost ? 1 : 0;
}
