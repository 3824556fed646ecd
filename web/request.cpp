/*
 * Splits a request target into a decoded path and a still encoded query, and tells from a Host
 * header whether a request names this machine.
 */
#include "web/request.h"

#include <QHostAddress>
#include <QUrl>

#include <cctype>

namespace kelvane::web {

void SplitTarget(QByteArray target, QString* path, QString* query) {
    // Cut before the search for '?', so "/a#b?c" gives the path "/a" and no query.
    if (const qsizetype hash = target.indexOf('#'); hash >= 0) target.truncate(hash);
    QByteArray pathPart = target, queryPart;
    if (const qsizetype mark = target.indexOf('?'); mark >= 0) {
        pathPart = target.left(mark);
        queryPart = target.mid(mark + 1);
    }
    // A whole URL is reduced to its path here; its query is already split off.
    if (!pathPart.startsWith('/')) pathPart = QUrl::fromEncoded(pathPart).path(QUrl::FullyEncoded).toUtf8();
    QUrl url;
    url.setPath(QString::fromUtf8(pathPart), QUrl::TolerantMode);
    url.setQuery(QString::fromUtf8(queryPart));
    *path = url.path(QUrl::FullyDecoded);
    *query = url.query(QUrl::FullyEncoded);
}

bool IsLocalHost(const QByteArray& header) {
    QByteArray host = header.trimmed().toLower();
    if (host.isEmpty()) return true;
    // "[::1]:80" gives "::1"; a bare "::1" has two colons, so nothing is cut from it as a port.
    if (host.startsWith('[')) host = host.mid(1, host.indexOf(']') - 1);
    else if (host.count(':') == 1) host = host.left(host.indexOf(':'));
    if (host == "localhost") return true;
    // Nothing but an address's own characters: Qt reads an address only up
    // to a NUL, and "127.0.0.1\0.example" is no name of this machine.
    for (const char ch : std::as_const(host))
        if (!std::isxdigit(static_cast<unsigned char>(ch)) && ch != '.' && ch != ':') return false;
    const QHostAddress address(QString::fromLatin1(host));
    // A name of hex letters alone, such as "cafe", gets this far and is refused as a null address.
    return !address.isNull() && address.isLoopback();
}

}  // namespace kelvane::web
