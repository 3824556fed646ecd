/*
 * Checks logins from HTTP Basic headers against a file of crypt hashes. BasicCredentials splits a
 * header into name and password; Verify hashes that password with the salt and settings held in
 * the stored hash and compares the two. Load must finish before other threads call Verify, because
 * the table has no lock.
 */
#include "web/users.h"

#include <QFile>

#include <crypt.h>

#include <memory>

namespace kelvane::web {

QString Users::Load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    hashes_.clear();
    int number = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || colon + 1 >= line.size() || !line.mid(colon + 1).startsWith('$'))
            return QStringLiteral("%1 line %2: not name:HASH").arg(path).arg(number);
        hashes_.insert(QString::fromUtf8(line.left(colon)), line.mid(colon + 1));
    }
    if (hashes_.isEmpty()) return QStringLiteral("%1 names no login").arg(path);
    return {};
}

QByteArray Users::HashFor(const QString& name) const {
    if (hashes_.isEmpty()) return {};
    // An unknown name gets whichever entry the table yields first. That default is evaluated for
    // known names too, hence the check for an empty table above.
    return hashes_.value(name, hashes_.constBegin().value());
}

bool Users::Verify(const QString& name, const QString& password) const {
    if (hashes_.isEmpty()) return false;
    // An unknown name costs a crypt() too, so that time does not tell names.
    const bool known = hashes_.contains(name);
    const QByteArray hash = HashFor(name);
    // crypt_r works in this buffer, not a shared static one, so concurrent calls do not collide;
    // result may point into it.
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.toUtf8().constData(), hash.constData(), data.get());
    // A failed crypt() gives NULL or a text starting with "*".
    return known && result && result[0] != '*' && QByteArray(result) == hash;
}

bool BasicCredentials(const QByteArray& header, QString* name, QString* password) {
    const QByteArray h = header.trimmed();
    if (!h.toLower().startsWith("basic ")) return false;
    const auto decoded = QByteArray::fromBase64Encoding(h.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    const QByteArray pair = *decoded;
    // Only the first colon splits: "ann:a:b" gives name "ann" and password "a:b".
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0) return false;
    *name = QString::fromUtf8(pair.left(colon));
    *password = QString::fromUtf8(pair.mid(colon + 1));
    return true;
}

}  // namespace kelvane::web
