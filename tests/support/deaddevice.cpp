/*
 * Creates a plain file and tells a caller when some process opens it, through an inotify watch.
 * The constructor makes the file and then the watch; WaitForOpen empties the event queue before it
 * sleeps in poll, and the destructor removes the file.
 */
#include "support/deaddevice.h"

#include <QElapsedTimer>
#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

DeadDevice::DeadDevice(QString path) : path_(std::move(path)) {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.close();
    // Watched only once made, so that making it is no opening.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, QFile::encodeName(path_).constData(), IN_OPEN);
}

DeadDevice::~DeadDevice() {
    if (fd_ >= 0) ::close(fd_);
    QFile::remove(path_);
}

bool DeadDevice::WaitForOpen(int timeoutMs) {
    if (!Ready()) return false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(fd_, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Returning here drops the rest of the batch, so several opens read together count as
            // one.
            if (event->mask & IN_OPEN) return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        // Time already spent comes off each wait, so timeoutMs bounds the whole call; with 0 the
        // queue is still read once.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) return false;
        pollfd waiting{fd_, POLLIN, 0};
        ::poll(&waiting, 1, int(left));
    }
}
