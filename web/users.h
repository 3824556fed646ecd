#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace kelvane::web {

// The logins of --users: lines name:HASH, HASH as crypt(3) makes it
// (mkpasswd -m yescrypt); blank lines and lines starting with # are skipped.
class Users {
public:
    // Empty when the file is read, else why not.
    QString Load(const QString& path);
    int Count() const { return int(hashes_.size()); }
    // The system's crypt() decides; a name not in the file fails the same way.
    bool Check(const QString& name, const QString& password);

private:
    QHash<QString, QByteArray> hashes_;
    // crypt() is slow on purpose: a login that passed once is remembered.
    QHash<QByteArray, bool> passed_;
};

// Name and password of an "Authorization: Basic" header; false when it is none.
bool BasicCredentials(const QByteArray& header, QString* name, QString* password);

}  // namespace kelvane::web
