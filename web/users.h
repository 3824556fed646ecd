#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace kelvane::web {

// The logins of --users: lines name:HASH, HASH as crypt(3) makes it
// (mkpasswd -m yescrypt); blank lines and lines starting with # are skipped.
// Read once before serving, then only read: Verify may run on any thread.
class Users {
public:
    // Empty when the file is read, else why not.
    QString Load(const QString& path);
    int Count() const { return int(hashes_.size()); }
    // The system's crypt() decides; a name not in the file fails the same
    // way, after as long. Slow on purpose: not for the serving thread.
    bool Verify(const QString& name, const QString& password) const;
    // The hash a login is checked against (an unknown name's: another's),
    // so that a remembered login no longer counts once the file changes.
    QByteArray HashFor(const QString& name) const;

private:
    QHash<QString, QByteArray> hashes_;
};

// Name and password of an "Authorization: Basic" header; false when it is none.
bool BasicCredentials(const QByteArray& header, QString* name, QString* password);

}  // namespace kelvane::web
