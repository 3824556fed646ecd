#include "common/wholefile.h"

#include <QSaveFile>

namespace kelvane {

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    // Unbuffered: a write the disk takes only in part says so here, where a
    // buffered one would lose the rest at the commit and still rename.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qsizetype at = 0; written && at < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + at, bytes.size() - at);
        if (n <= 0) written = false;
        else at += n;
    }
    if (written && file.commit()) return true;
    if (error) *error = file.errorString().isEmpty() ? QStringLiteral("not all of it was written") : file.errorString();
    file.cancelWriting();
    return false;
}

}  // namespace kelvane
