#pragma once

#include "reader/editions/readerapp.h"
#include "support/events.h"

#include <memory>

// A reader started in the test's process on some port: settings.port is set
// to the first candidate that no other process holds. Null when start-up
// failed for another reason.
inline std::unique_ptr<kelvane::ReaderApp> StartReaderApp(kelvane::Settings& settings,
                                                          const kelvane::EditionProfile& profile,
                                                          const QString& programDirectory) {
    std::unique_ptr<kelvane::ReaderApp> app;
    bool running = false;
    StartOnSomePort([&](quint16 port) {
        settings.port = port;
        app.reset();
        app = std::make_unique<kelvane::ReaderApp>(settings, profile, programDirectory);
        const kelvane::ReaderApp::StartResult started = app->Start();
        running = started.running;
        return running || started.exitCode != kelvane::ReaderApp::kPortTakenStatus;
    });
    if (!running) app.reset();
    return app;
}
