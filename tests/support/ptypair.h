#pragma once

#include <QProcess>
#include <QString>

// Two pseudo-terminals joined by socat, named by links in a directory of the
// caller's: what one end writes, the other end reads, as on a null-modem cable.
class PtyPair {
public:
    // Starts socat and waits (up to ten seconds) until both links exist.
    explicit PtyPair(const QString& directory, const QString& nameA = QStringLiteral("ttyA"),
                     const QString& nameB = QStringLiteral("ttyB"));
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ready() const { return ready_; }
    const QString& A() const { return a_; }
    const QString& B() const { return b_; }
    // Ends socat: both lines go away, as when a cable is pulled.
    void Stop();

private:
    QString a_, b_;
    QProcess socat_;
    bool ready_ = false;
};
