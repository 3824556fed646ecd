// kelvane-bench-delayproxy: a TCP proxy that holds every chunk for a fixed
// time in each direction, so that a local database server answers as one on
// another site does (a round trip through it costs twice the delay).
//   kelvane-bench-delayproxy LISTEN_PORT UPSTREAM_HOST UPSTREAM_PORT DELAY_MS
// Listens on 127.0.0.1:LISTEN_PORT and connects every connection it accepts
// to the upstream. A chunk goes on DELAY_MS after it was read, in the order
// read; an end of stream goes on the same way, a reset ends both sides.
//
// Threads, not an event loop: one reader and one writer per direction, the
// writer sleeping on a monotonic deadline, keeps the delay exact to well
// under a millisecond (event loop timers round to whole milliseconds) and
// the code short. The connections are few: a reader's and a bare client's.
#include "tcpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the end of the stream
};

// One direction of a connection: what was read and waits for its time.
struct Direction {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> queue;

    void Push(Chunk chunk) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(chunk));
        }
        changed.notify_one();
    }
};

// Both descriptors close when the last of the four threads lets go.
struct Link {
    int client = -1, upstream = -1;
    Direction toUpstream, toClient;
    ~Link() {
        close(client);
        close(upstream);
    }
    // A failed side takes the other with it; the blocked reads then return.
    void Break() const {
        shutdown(client, SHUT_RDWR);
        shutdown(upstream, SHUT_RDWR);
    }
};

void Read(std::shared_ptr<Link> link, int from, Direction& into, Clock::duration delay) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        const auto due = Clock::now() + delay;
        if (n > 0) {
            into.Push({due, std::string(buffer, static_cast<size_t>(n))});
            continue;
        }
        if (n < 0) link->Break();  // a reset is passed on at once
        into.Push({due, {}});
        return;
    }
}

bool SendAll(int to, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(to, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Write(std::shared_ptr<Link> link, Direction& from, int to) {
    for (;;) {
        std::unique_lock<std::mutex> lock(from.mutex);
        from.changed.wait(lock, [&] { return !from.queue.empty(); });
        // Only this thread takes from the queue, so its front stays put.
        const Clock::time_point due = from.queue.front().due;
        while (Clock::now() < due) from.changed.wait_until(lock, due);
        Chunk chunk = std::move(from.queue.front());
        from.queue.pop_front();
        lock.unlock();
        if (chunk.bytes.empty()) {
            // Half a close, as the peer did it; the other direction goes on.
            shutdown(to, SHUT_WR);
            return;
        }
        if (!SendAll(to, chunk.bytes)) {
            link->Break();
            return;
        }
    }
}

// Without Nagle's wait: chunks go on as they came, the delay is the only cost.
void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kelvane-bench-delayproxy LISTEN_PORT UPSTREAM_HOST UPSTREAM_PORT DELAY_MS\n");
        return 2;
    }
    const int listenPort = std::atoi(argv[1]);
    const double delayMs = std::atof(argv[4]);
    if (listenPort <= 0 || listenPort > 65535 || delayMs < 0) {
        std::fprintf(stderr, "kelvane-bench-delayproxy: bad port or delay\n");
        return 2;
    }
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delayMs));

    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 64) != 0) {
        std::fprintf(stderr, "kelvane-bench-delayproxy: cannot listen on 127.0.0.1:%d\n", listenPort);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d, to %s:%s, %g ms each way\n", listenPort, argv[2], argv[3], delayMs);
    std::fflush(stdout);

    for (;;) {
        const int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
            std::perror("kelvane-bench-delayproxy: accept");
            return 1;
        }
        // The upstream is near; its connect costs nothing worth delaying.
        const int upstream = ConnectTo(argv[2], argv[3]);
        if (upstream < 0) {
            std::fprintf(stderr, "kelvane-bench-delayproxy: cannot connect to %s:%s\n", argv[2], argv[3]);
            close(client);
            continue;
        }
        NoDelay(client);
        NoDelay(upstream);
        auto link = std::make_shared<Link>();
        link->client = client;
        link->upstream = upstream;
        std::thread(Read, link, client, std::ref(link->toUpstream), delay).detach();
        std::thread(Write, link, std::ref(link->toUpstream), upstream).detach();
        std::thread(Read, link, upstream, std::ref(link->toClient), delay).detach();
        std::thread(Write, link, std::ref(link->toClient), client).detach();
    }
}
