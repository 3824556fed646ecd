/*
 * Runs socat as a child process that holds two linked pseudo-terminals open; the constructor waits
 * for both links to appear, and Stop, also called by the destructor, ends the child.
 */
#include "support/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

PtyPair::PtyPair(const QString& directory, const QString& nameA, const QString& nameB)
    : a_(QDir(directory).filePath(nameA)), b_(QDir(directory).filePath(nameB)) {
    socat_.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=%1").arg(a_),
                                           QStringLiteral("pty,raw,echo=0,link=%1").arg(b_)});
    if (!socat_.waitForStarted()) return;
    QElapsedTimer clock;
    clock.start();
    while (!(QFile::exists(a_) && QFile::exists(b_)) && clock.elapsed() < 10000) QThread::msleep(20);
    // Looked up again because the loop also ends when time runs out.
    ready_ = QFile::exists(a_) && QFile::exists(b_);
}

PtyPair::~PtyPair() { Stop(); }

void PtyPair::Stop() {
    // The destructor calls Stop again after a test has done so; the second call must find nothing
    // to do.
    if (socat_.state() == QProcess::NotRunning) return;
    socat_.terminate();
    if (!socat_.waitForFinished(5000)) {
        socat_.kill();
        socat_.waitForFinished();
    }
}
