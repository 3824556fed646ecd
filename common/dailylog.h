#pragma once

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

#include <functional>

namespace kelvane {

// The three shared logs; the value is the start of the file name.
enum class LogName { ErrCode, ScanCard, SaveErrFindEmp };
QString LogFilePrefix(LogName name);

// Daily text logs in one directory, a new file each local day. Every append
// opens, writes and closes its file. A file that cannot be written is
// reported once per file on standard error and otherwise ignored, so that a
// read-only directory never stops or loops the caller.
// Which logs a build keeps, and how its ErrCode lines read.
struct LogOptions {
    bool scanCard = false;
    bool saveErrFindEmp = false;
    QString separator;  // between the time stamp and the text: ": " or ":"
};

class DailyLogs {
public:
    // Every log, lines "stamp: text".
    explicit DailyLogs(QString directory);
    DailyLogs(QString directory, LogOptions options);

    const QString& Directory() const { return directory_; }

    // "dd-mmm-yyyy hh:mm:ss: text" CR LF, to e.g. "ErrCode261213.txt". A log
    // the build does not keep takes nothing (and counts as written).
    bool Append(LogName name, const QString& text);

    // Raw tester records, "yyyymmdd.txt": stamp, ": ", record, CR LF, CR LF.
    bool AppendRawRecord(const QString& record);
    // Two records run together were discarded.
    bool AppendRawIntercepted();

    QString PathFor(LogName name) const;
    QString RawRecordPath() const;

private:
    bool write(const QString& path, const QString& text);

    QString directory_;
    LogOptions options_;
    QSet<QString> reported_;
    QMutex mutex_;  // tests are evaluated on several threads
};

// Events an outsider can repeat at will (a connection refused, say) are
// logged at most once a minute per key, with how many there were: a loop of
// them cannot fill the disk. Times are steady, not wall-clock.
class LogThrottle {
public:
    explicit LogThrottle(int seconds = 60) : seconds_(seconds) {}
    // One more event for key: how many to tell now (this one included), or
    // 0 while the last line about key is less than the interval old.
    int Note(const QString& key);
    // Tells each key whose count waits and whose interval is up, and forgets
    // keys with nothing to tell.
    void Flush(const std::function<void(const QString& key, int count)>& tell);

private:
    struct Entry {
        qint64 told = 0;
        int count = 0;
    };
    bool due(const Entry& e) const;
    QHash<QString, Entry> entries_;
    int seconds_;
};

}  // namespace kelvane
