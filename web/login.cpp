#include "web/login.h"

#include "web/pages.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace kelvane::web {
namespace {

const QByteArray kText = "text/plain; charset=utf-8";
const QByteArray kHtml = "text/html; charset=utf-8";

Reply text(int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    return {status, kText, body, std::move(headers)};
}

// A script or a browser's own dialog may ask again with a login. The
// board's script gets none: a browser would open its dialog over the
// page, and the script sends the person to the sign-in page instead.
Reply unauthorized(bool challenge) {
    Reply r = text(401, "a login is needed\n");
    if (challenge) r.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"kelvane-web\", charset=\"UTF-8\"")));
    return r;
}

Reply seeOther(const QString& where, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    headers.prepend(qMakePair(QByteArray("Location"), where.toUtf8()));
    return text(303, {}, std::move(headers));
}

QByteArray sessionCookie(const QByteArray& token, int seconds) {
    return QByteArray(kSessionCookie) + '=' + token + "; Max-Age=" + QByteArray::number(seconds) +
           "; Path=/; Secure; HttpOnly; SameSite=Strict";
}

QByteArray randomToken() {
    quint32 words[8];  // 256 bits
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

// Compared in a time that does not tell how much of it matched.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// application/x-www-form-urlencoded, as a form or a query sends it.
QHash<QString, QString> formValues(const QByteArray& encoded) {
    QHash<QString, QString> values;
    auto decode = [](QByteArray part) {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
    };
    for (const QByteArray& pair : encoded.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        const QString name = decode(eq < 0 ? pair : pair.left(eq));
        if (!values.contains(name)) values.insert(name, eq < 0 ? QString() : decode(pair.mid(eq + 1)));
    }
    return values;
}

bool isForm(const QByteArray& contentType) {
    return contentType.trimmed().toLower().startsWith("application/x-www-form-urlencoded");
}

// A form that changes something (who is signed in) is taken only from
// this site's own pages: a browser names the page's origin, or at least
// says the request comes from another site. A script sends neither.
bool fromThisSite(const LoginRequest& r) {
    const QByteArray site = r.fetchSite.trimmed().toLower();
    if (site == "cross-site") return false;
    if (r.origin.isEmpty()) return true;
    // A page whose referrer policy is no-referrer sends "null"; what the
    // browser itself says of where the form came from then decides.
    if (r.origin.trimmed() == "null") return site == "same-origin";
    const QUrl origin(QString::fromLatin1(r.origin.trimmed()), QUrl::StrictMode);
    const QString scheme = origin.scheme().toLower();
    // Plain HTTP here may be behind a proxy that serves the browser HTTPS.
    if (scheme != QLatin1String("https") && (r.https || scheme != QLatin1String("http"))) return false;
    const QByteArray host = r.host.trimmed();
    if (host.isEmpty() || host.contains('/') || host.contains('@') || host.contains('?') || host.contains('#')) return false;
    const QUrl own(scheme + QLatin1String("://") + QString::fromLatin1(host), QUrl::StrictMode);
    const int port = scheme == QLatin1String("https") ? 443 : 80;
    return origin.isValid() && own.isValid() && !origin.host().isEmpty() && origin.host() == own.host() &&
           origin.port(port) == own.port(port) && origin.path().isEmpty() && origin.userInfo().isEmpty();
}

// The pages ask for a person; the API and the CSV files are for scripts too.
bool isPage(const QString& path) {
    return !path.startsWith(QLatin1String("/api/")) && !path.endsWith(QLatin1String(".csv"));
}

// The name as sent, but never a line break or a control character in the log.
QString shownName(const QString& name) {
    QString shown = name.left(64);
    for (QChar& ch : shown)
        if (ch.category() == QChar::Other_Control) ch = QLatin1Char('?');
    return shown;
}

}  // namespace

QByteArray LoginAddress(const QHostAddress& peer) {
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    if (v4) return QHostAddress(ip4).toString().toLatin1();
    if (peer.protocol() != QAbstractSocket::IPv6Protocol || peer.isLoopback()) return peer.toString().toLatin1();
    // One machine is given a /64 to pick its addresses from.
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QHostAddress(bytes).toString().toLatin1() + "/64";
}

QString LocalTarget(const QString& next) {
    // "//host" and "/\host" lead a browser to another host.
    if (!next.startsWith(QLatin1Char('/')) || next.startsWith(QLatin1String("//")) || next.contains(QLatin1Char('\\')) ||
        next.size() > 2000)
        return QStringLiteral("/");
    for (const QChar ch : next)
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7f) return QStringLiteral("/");
    return next;
}

Logins::Logins(const Users& users, LoginSettings settings)
    : users_(users), settings_(settings), salt_(randomToken()), hasher_(new QObject) {
    clock_.start();
    thread_.setObjectName(QStringLiteral("logins"));
    hasher_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, hasher_, &QObject::deleteLater);
    thread_.start();
}

Logins::~Logins() {
    // A crypt() under way is waited for; its answer is not sent.
    thread_.quit();
    thread_.wait();
}

void Logins::Admit(const LoginRequest& r, const Done& done) {
    const QByteArray address = LoginAddress(r.peer);
    // Not a crypt(), not a page: a banned address costs nothing.
    if (banned(address)) return done({bannedReply(address), {}, {}});
    if (r.path == QLatin1String("/login")) {
        if (r.method == "POST") return signIn(r, address, done);
        const QString next = LocalTarget(formValues(r.query.toUtf8()).value(QStringLiteral("next")));
        bool carried = false;
        if (session(r.cookie, &carried)) return done({seeOther(next), {}, {}});
        return done({Reply{200, kHtml, LoginPage(next, {}), {}}, {}, {}});
    }
    if (r.path == QLatin1String("/logout")) {
        if (r.method == "POST") return signOut(r, done);
        return done({text(405, "sign out with POST /logout\n", {{"Allow", "POST"}}), {}, {}});
    }
    // The sign-in page's style sheet; the pages' files tell nothing of the site.
    if (r.path.startsWith(QLatin1String("/static/"))) return done({});

    if (!r.authorization.isEmpty()) {
        QString name, password;
        if (!BasicCredentials(r.authorization, &name, &password)) return done({unauthorized(true), {}, {}});
        check(name, password, address, r.peer.toString(), [this, done, name, address](Outcome o, const Reply& busy) {
            switch (o) {
            case Outcome::Passed: return done({std::nullopt, name, {}});
            case Outcome::Failed: return done({unauthorized(true), {}, {}});
            case Outcome::Banned: return done({bannedReply(address), {}, {}});
            case Outcome::Busy: return done({busy, {}, {}});
            }
        });
        return;
    }
    bool carried = false;
    if (const Session* s = session(r.cookie, &carried)) return done({std::nullopt, s->name, s->signOutToken});
    if (isPage(r.path)) {
        QString next = QString::fromLatin1(QUrl::toPercentEncoding(r.path, "/"));
        if (!r.query.isEmpty()) next += QLatin1Char('?') + r.query;
        return done({seeOther(QStringLiteral("/login?next=") + QString::fromLatin1(QUrl::toPercentEncoding(next))), {}, {}});
    }
    // A script in a browser's page says so (Sec-Fetch-Dest: empty).
    return done({unauthorized(!carried && r.fetchDest.trimmed() != "empty"), {}, {}});
}

void Logins::signIn(const LoginRequest& r, const QByteArray& address, const Done& done) {
    if (!fromThisSite(r)) return done({text(403, "refused: the sign-in form came from another site\n"), {}, {}});
    if (!isForm(r.contentType)) return done({text(415, "the sign-in is a form (application/x-www-form-urlencoded)\n"), {}, {}});
    const QHash<QString, QString> form = formValues(r.body);
    const QString name = form.value(QStringLiteral("name"));
    const QString next = LocalTarget(form.value(QStringLiteral("next")));
    check(name, form.value(QStringLiteral("password")), address, r.peer.toString(),
          [this, done, name, next, address](Outcome o, const Reply& busy) {
              switch (o) {
              case Outcome::Passed:
                  return done({seeOther(next, {{"Set-Cookie", sessionCookie(newSession(name), kSessionSeconds)}}), {}, {}});
              case Outcome::Failed:
                  return done({Reply{403, kHtml, LoginPage(next, QStringLiteral("Wrong name or password.")), {}}, {}, {}});
              case Outcome::Banned: return done({bannedReply(address), {}, {}});
              case Outcome::Busy:
                  return done({Reply{busy.status, kHtml, LoginPage(next, QString::fromUtf8(busy.body).trimmed()), busy.headers},
                               {},
                               {}});
              }
          });
}

void Logins::signOut(const LoginRequest& r, const Done& done) {
    if (!fromThisSite(r)) return done({text(403, "refused: the sign-out form came from another site\n"), {}, {}});
    bool carried = false;
    QByteArray key;
    const Session* s = session(r.cookie, &carried, &key);
    const Reply out = seeOther(QStringLiteral("/login"), {{"Set-Cookie", sessionCookie({}, 0)}});
    if (!s) return done({out, {}, {}});
    // A page of another site cannot read the token from this site's page.
    const QByteArray token = isForm(r.contentType) ? formValues(r.body).value(QStringLiteral("csrf")).toLatin1() : QByteArray();
    if (!sameSecret(token, s->signOutToken))
        return done({text(403, "refused: the sign-out form is not of this session's pages\n"), {}, {}});
    sessions_.remove(key);
    done({out, {}, {}});
}

void Logins::check(const QString& name, const QString& password, const QByteArray& address, const QString& peer,
                   const Checked& then) {
    const QByteArray key = loginKey(name, password);
    if (remembered_.contains(key)) {
        if (const auto it = addresses_.find(address); it != addresses_.end()) it->failures.clear();
        return then(Outcome::Passed, {});
    }
    Address& a = entry(address);
    const qint64 t = now();
    a.lastSeen = t;
    a.failures.removeIf([&](qint64 when) { return t - when > qint64(kLoginWindowSeconds) * 1000; });
    // Guesses sent at once count as failures until they are checked, so
    // that no more are ever hashed than the ban lets through.
    if (!a.checking.contains(key) && a.failures.size() + a.checking.size() >= settings_.failures)
        return then(Outcome::Busy, text(429, "too many logins from this address are being checked; try again shortly\n",
                                        {{"Retry-After", "5"}}));
    auto pending = checking_.find(key);
    if (pending == checking_.end()) {
        if (checking_.size() >= kMaxQueuedChecks)
            return then(Outcome::Busy,
                        text(503, "too many logins are being checked; try again shortly\n", {{"Retry-After", "5"}}));
        pending = checking_.insert(key, {});
        const Users* users = &users_;
        QObject* self = this;
        QMetaObject::invokeMethod(
            hasher_,
            [self, users, key, name, password] {
                const bool ok = users->Verify(name, password);
                // The logins outlive the thread (their destructor waits for it).
                QMetaObject::invokeMethod(
                    self, [self, key, ok] { static_cast<Logins*>(self)->checked(key, ok); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
    a.checking.insert(key);
    pending->append({address, peer, name, then});
}

void Logins::checked(const QByteArray& key, bool ok) {
    const QList<Waiter> waiters = checking_.take(key);
    if (ok) remember(key);
    // A browser sends the same wrong login with the requests of one page at
    // once: one failure for the address, each request answered after it.
    QHash<QByteArray, int> delays;
    for (const Waiter& w : waiters) {
        if (const auto it = addresses_.find(w.address); it != addresses_.end()) it->checking.remove(key);
        // Banned while it waited: that holds for all it sent.
        if (banned(w.address)) {
            w.then(Outcome::Banned, {});
        } else if (ok) {
            // Nothing left to count of an address that passed.
            if (const auto it = addresses_.find(w.address); it != addresses_.end()) {
                it->failures.clear();
                if (it->checking.isEmpty()) addresses_.erase(it);
            }
            w.then(Outcome::Passed, {});
        } else {
            const auto charged = delays.constFind(w.address);
            const int delay = charged != delays.constEnd() ? *charged : *delays.insert(w.address, failed(w));
            if (delay < 0) {
                w.then(Outcome::Banned, {});
                continue;
            }
            // The answer waits on the loop, so other requests go on meanwhile;
            // never early, as a coarse timer of seconds may be.
            const Checked then = w.then;
            QTimer::singleShot(delay, Qt::PreciseTimer, this, [then] { then(Outcome::Failed, {}); });
        }
    }
}

int Logins::failed(const Waiter& w) {
    std::fprintf(stderr, "kelvane-web: failed login as \"%s\" from %s\n", qPrintable(shownName(w.name)),
                 qPrintable(w.peer));
    Address& a = entry(w.address);
    const qint64 t = now();
    a.lastSeen = t;
    a.failures.removeIf([&](qint64 when) { return t - when > qint64(kLoginWindowSeconds) * 1000; });
    a.failures.append(t);
    const int count = int(a.failures.size());
    if (count >= settings_.failures) {
        a.bannedUntil = t + qint64(settings_.banSeconds) * 1000;
        a.failures.clear();
        std::fprintf(stderr, "kelvane-web: %s banned for %d s after %d failed logins within %d s\n", w.address.constData(),
                     settings_.banSeconds, count, kLoginWindowSeconds);
        std::fflush(stderr);
        return -1;
    }
    std::fflush(stderr);
    // Each failure waits twice as long as the one before.
    return int(std::min<qint64>(qint64(kFailedLoginDelayMs) << std::min(count - 1, 20), kMaxFailedLoginDelayMs));
}

Logins::Address& Logins::entry(const QByteArray& address) {
    if (const auto it = addresses_.find(address); it != addresses_.end()) return *it;
    if (addresses_.size() >= kMaxLoginAddresses) {
        // Room for a tenth more at once, so that a stream of new addresses
        // does not sort the table each time: the oldest that are not banned
        // go first; only when every one is banned, the bans that end soonest.
        const qint64 t = now();
        QList<std::pair<qint64, QByteArray>> idle, bans;
        for (auto it = addresses_.cbegin(); it != addresses_.cend(); ++it) {
            if (!it->checking.isEmpty()) continue;
            if (it->bannedUntil > t) bans.append({it->bannedUntil, it.key()});
            else idle.append({it->lastSeen, it.key()});
        }
        QList<std::pair<qint64, QByteArray>>& victims = idle.isEmpty() ? bans : idle;
        const qsizetype drop = std::min<qsizetype>(victims.size(), std::max(1, kMaxLoginAddresses / 10));
        std::partial_sort(victims.begin(), victims.begin() + drop, victims.end());
        for (qsizetype i = 0; i < drop; ++i) addresses_.remove(victims[i].second);
    }
    return addresses_[address];
}

bool Logins::banned(const QByteArray& address) {
    const auto it = addresses_.find(address);
    if (it == addresses_.end() || it->bannedUntil == 0) return false;
    if (it->bannedUntil > now()) return true;
    it->bannedUntil = 0;
    it->failures.clear();
    return false;
}

Reply Logins::bannedReply(const QByteArray& address) const {
    const qint64 left = addresses_.value(address).bannedUntil - now();
    const qint64 minutes = std::max<qint64>(1, (left + 59999) / 60000);
    return text(403, "too many failed logins from " + address + "; refused for another " + QByteArray::number(minutes) +
                         (minutes == 1 ? " minute\n" : " minutes\n"));
}

const Logins::Session* Logins::session(const QByteArray& cookieHeader, bool* carried, QByteArray* key) {
    *carried = false;
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray pair = part.trimmed();
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0 || pair.left(eq) != kSessionCookie) continue;
        *carried = true;
        const QByteArray hash = sha256(pair.mid(eq + 1));
        const auto it = sessions_.find(hash);
        if (it == sessions_.end()) continue;
        if (it->expires <= now()) {
            sessions_.erase(it);
            continue;
        }
        if (key) *key = hash;
        return &*it;
    }
    return nullptr;
}

QByteArray Logins::newSession(const QString& name) {
    const qint64 t = now();
    if (sessions_.size() >= kMaxSessions) sessions_.removeIf([t](const auto& it) { return it.value().expires <= t; });
    if (sessions_.size() >= kMaxSessions) {
        // The one that would end soonest.
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->expires < oldest->expires) oldest = it;
        sessions_.erase(oldest);
    }
    // Only the token's hash is kept: the table tells nobody a cookie.
    const QByteArray token = randomToken();
    sessions_.insert(sha256(token), {name, t + qint64(kSessionSeconds) * 1000, randomToken()});
    return token;
}

void Logins::remember(const QByteArray& key) {
    if (remembered_.contains(key)) return;
    if (remembered_.size() >= kMaxRememberedLogins) remembered_.remove(rememberedOrder_.dequeue());
    remembered_.insert(key);
    rememberedOrder_.enqueue(key);
}

// A password is kept only salted and hashed, and with the hash it passed,
// so that an entry of another file does not count.
QByteArray Logins::loginKey(const QString& name, const QString& password) const {
    return sha256(salt_ + name.toUtf8() + '\0' + password.toUtf8() + '\0' + users_.HashFor(name));
}

}  // namespace kelvane::web
