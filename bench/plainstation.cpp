// kelvane-bench-plain: a lone station as the simplest one on a gate is, a
// plain blocking socket that sends a tester record and reads until the
// verdict is complete. It does nothing about acknowledgements (no quick-ack,
// no Nagle option), so it sees what a real station sees.
//   kelvane-bench-plain HOST PORT [TESTS] [PAUSE_MS]
// Prints "tests N median X ms p99 Y ms max Z ms" (round trips of the whole
// verdict, from the record sent to its last byte).
#include "tcpclient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool complete(const std::string& in) {
    auto ends = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return in.size() >= n && in.compare(in.size() - n, n, tail) == 0;
    };
    return ends("\r\r") || ends("*\r") || ends("Test Again\r");
}


}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvane-bench-plain HOST PORT [TESTS] [PAUSE_MS]\n");
        return 2;
    }
    const int tests = argc > 3 ? std::atoi(argv[3]) : 50;
    const int pauseMs = argc > 4 ? std::atoi(argv[4]) : 200;
    const int fd = ConnectTo(argv[1], argv[2]);
    if (fd < 0) {
        std::fprintf(stderr, "kelvane-bench-plain: cannot connect to %s:%s\n", argv[1], argv[2]);
        return 1;
    }
    const std::string record = "Result:173644\r\n5.00 8.00 4.10 ESD01 #";
    std::vector<double> ms;
    for (int t = 0; t < tests; ++t) {
        const auto start = std::chrono::steady_clock::now();
        if (send(fd, record.data(), record.size(), MSG_NOSIGNAL) != ssize_t(record.size())) break;
        std::string in;
        char buffer[512];
        while (!complete(in)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            in.append(buffer, size_t(n));
        }
        if (!complete(in)) break;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    close(fd);
    if (ms.empty()) {
        std::fprintf(stderr, "kelvane-bench-plain: no verdict came\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("tests %zu median %.2f ms p99 %.2f ms max %.2f ms\n", ms.size(), at(0.5), at(0.99), ms.back());
    return ms.size() == size_t(tests) ? 0 : 1;
}
