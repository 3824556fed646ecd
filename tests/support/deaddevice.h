#pragma once

#include <QString>

// A device path that is there but is no line (a plain file), watched, so that
// a test can wait until a program tries to open it instead of sleeping.
class DeadDevice {
public:
    explicit DeadDevice(QString path);
    ~DeadDevice();
    DeadDevice(const DeadDevice&) = delete;
    DeadDevice& operator=(const DeadDevice&) = delete;

    bool Ready() const { return watch_ >= 0; }
    // True once something has opened the file since the last call, waiting
    // up to timeoutMs for it.
    bool WaitForOpen(int timeoutMs);

private:
    QString path_;
    int fd_ = -1;
    int watch_ = -1;
};
