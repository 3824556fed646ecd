/*
 * Appends stamped lines to one text file per log and day, and limits how often a repeated event is
 * told. The DailyLogs methods build a path and a line from the current time and pass both to
 * write, which alone touches the disk. LogThrottle works apart from them: Note counts events as
 * they come, and Flush tells the counts still waiting. It has no lock of its own, so calls to one
 * throttle must not overlap.
 */
#include "common/dailylog.h"

#include "common/datetime.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace kelvane {
namespace {
const QString kLineEnd = QStringLiteral("\r\n");
}

QString LogFilePrefix(LogName name) {
    switch (name) {
    case LogName::ErrCode: return QStringLiteral("ErrCode");
    case LogName::ScanCard: return QStringLiteral("ScanCard");
    case LogName::SaveErrFindEmp: return QStringLiteral("saveErrFindEmp");
    }
    return {};
}

DailyLogs::DailyLogs(QString directory)
    : DailyLogs(std::move(directory), LogOptions{true, true, QStringLiteral(": ")}) {}

DailyLogs::DailyLogs(QString directory, LogOptions options)
    : directory_(std::move(directory)), options_(std::move(options)) {}

QString DailyLogs::PathFor(LogName name) const {
    return QDir(directory_).filePath(LogFilePrefix(name) + FormatDateTime(Now(), u"YYMMDD") +
                                     QStringLiteral(".txt"));
}

QString DailyLogs::RawRecordPath() const {
    return QDir(directory_).filePath(FormatDateTime(Now(), u"yyyymmdd") + QStringLiteral(".txt"));
}

bool DailyLogs::Append(LogName name, const QString& text) {
    // ErrCode has no switch, so its lines are written whatever the options say.
    if ((name == LogName::ScanCard && !options_.scanCard) ||
        (name == LogName::SaveErrFindEmp && !options_.saveErrFindEmp))
        return true;
    const DateTime now = Now();
    return write(PathFor(name), FormatDateTime(now, u"dd-mmm-yyyy hh:mm:ss") + options_.separator + text + kLineEnd);
}

bool DailyLogs::AppendRawRecord(const QString& record) {
    return write(RawRecordPath(), FormatDateTime(Now(), u"yyyy-mm-dd HH:MM:ss") +
                                      QStringLiteral(": ") + record + kLineEnd + kLineEnd);
}

bool DailyLogs::AppendRawIntercepted() {
    return write(RawRecordPath(),
                 QStringLiteral("Error Intercepted *************") + kLineEnd + kLineEnd + kLineEnd);
}

bool DailyLogs::write(const QString& path, const QString& text) {
    // The lock covers both the append and reported_, so lines from two threads do not mix.
    const QMutexLocker lock(&mutex_);
    QFile file(path);
    const QByteArray bytes = text.toLatin1();
    // QFile buffers what it is given, so a full disk may show only at the flush; success is told
    // after that.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size() &&
        file.flush())
        return true;
    // The path holds the date, so a lasting failure is told again for the next day's file.
    if (!reported_.contains(path)) {
        reported_.insert(path);
        std::fprintf(stderr, "kelvane: cannot write log file %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
    }
    return false;
}

bool LogThrottle::due(const Entry& e) const { return SteadyMs() - e.told >= qint64(seconds_) * 1000; }

// With 60 seconds, events at 0, 10, 20 and 70 s return 1, 0, 0 and 3: the last one tells itself
// and the two held back.
int LogThrottle::Note(const QString& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        entries_.insert(key, Entry{SteadyMs(), 0});
        return 1;
    }
    it->count += 1;
    if (!due(*it)) return 0;
    const int count = it->count;
    *it = Entry{SteadyMs(), 0};
    return count;
}

void LogThrottle::Flush(const std::function<void(const QString&, int)>& tell) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!due(*it)) {
            ++it;
        } else if (it->count == 0) {
            it = entries_.erase(it);
        } else {
            // tell must not call Note on this throttle: an insert could move the entries and leave
            // the iterator invalid.
            tell(it.key(), it->count);
            *it = Entry{SteadyMs(), 0};
            ++it;
        }
    }
}

}  // namespace kelvane
