#pragma once

#include <QByteArray>
#include <QString>

namespace kelvane::web {

// What a request sends, read before the site sees it. Bytes from anybody:
// tests/fuzz/web_fuzz.cpp feeds them arbitrary ones.

// The path, decoded, and the query as sent, of a request target as sent:
// "/path?query", or a whole URL.
void SplitTarget(QByteArray target, QString* path, QString* query);

// Whether a Host header names this machine (or is empty). Without logins
// only this machine is served: a page of another site that made a browser
// here resolve its name to 127.0.0.1 still sends its own name as the host,
// and is refused.
bool IsLocalHost(const QByteArray& header);

}  // namespace kelvane::web
