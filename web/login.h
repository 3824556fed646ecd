#pragma once

#include "web/site.h"
#include "web/users.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>

namespace kelvane::web {

// A failed login is answered no sooner than this; each further failure of
// the same address within kLoginWindowSeconds waits twice as long, up to
// kMaxFailedLoginDelayMs.
inline constexpr int kFailedLoginDelayMs = 1000;
inline constexpr int kMaxFailedLoginDelayMs = 30000;
// This many failed logins of an address within the window ban it (every
// request answered 403 at once) for the ban time; both settable.
inline constexpr int kDefaultLoginFailures = 5;
inline constexpr int kLoginWindowSeconds = 600;
inline constexpr int kDefaultBanSeconds = 3600;
// Addresses with failures kept at most; beyond, the oldest that are not
// banned are forgotten.
inline constexpr int kMaxLoginAddresses = 10000;
// Passwords waiting for crypt() at most; beyond, a login is answered 503.
inline constexpr int kMaxQueuedChecks = 16;
// Logins that passed crypt() once, remembered so that Basic does not cost
// a crypt() each request.
inline constexpr int kMaxRememberedLogins = 256;
// Sign-in sessions at most, and how long one lasts (the cookie's Max-Age).
inline constexpr int kMaxSessions = 1000;
inline constexpr int kSessionSeconds = 12 * 3600;
// __Host-: a browser takes it only from HTTPS (or its own machine), for
// the whole site and this host alone.
inline constexpr const char* kSessionCookie = "__Host-kelvane";

struct LoginSettings {
    int failures = kDefaultLoginFailures;
    int banSeconds = kDefaultBanSeconds;
};

// What of a request the logins look at.
struct LoginRequest {
    QByteArray method;  // GET, HEAD or POST (POST only to /login and /logout)
    QString path;       // decoded
    QString query;      // as sent
    QHostAddress peer;
    bool https = false;
    QByteArray authorization, cookie, host, origin, fetchSite, fetchDest, contentType;
    QByteArray body;  // the form of POST /login and /logout
};

// Whether a request goes on to the site, and as whom; else its answer.
struct Admission {
    std::optional<Reply> reply;  // the site is not asked
    QString name;
    // Signed in by the session cookie: the pages get a sign-out button
    // that sends this back.
    QByteArray signOutToken;
};

// Who may ask, with --users: HTTP Basic for scripts, the sign-in page and
// its session cookie for people, and what stops guessing. Passwords are
// checked on a thread of their own, one at a time; everything else is
// decided on the serving thread at once.
class Logins : public QObject {
public:
    Logins(const Users& users, LoginSettings settings);
    ~Logins() override;

    // done is called once, on this object's thread: at once, or when the
    // password is checked (a failure: after its delay).
    using Done = std::function<void(const Admission&)>;
    void Admit(const LoginRequest& request, const Done& done);

private:
    enum class Outcome { Passed, Failed, Banned, Busy };
    using Checked = std::function<void(Outcome, const Reply& busy)>;
    struct Address {
        QList<qint64> failures;  // times of those within the window
        qint64 lastSeen = 0;
        qint64 bannedUntil = 0;  // 0: not banned
        QSet<QByteArray> checking;
    };
    struct Waiter {
        QByteArray address;
        QString peer;  // as logged
        QString name;
        Checked then;
    };
    struct Session {
        QString name;
        qint64 expires = 0;
        QByteArray signOutToken;
    };

    void signIn(const LoginRequest& request, const QByteArray& address, const Done& done);
    void signOut(const LoginRequest& request, const Done& done);
    // Checks a password off this thread, counting the address's failures.
    void check(const QString& name, const QString& password, const QByteArray& address, const QString& peer,
               const Checked& then);
    void checked(const QByteArray& key, bool ok);
    // Counts a failure of the waiter's address: how long its answer waits,
    // or -1 when it bans the address.
    int failed(const Waiter& waiter);
    // The address's entry, made room for when new.
    Address& entry(const QByteArray& address);
    // Whether the address is banned now (an ended ban is forgotten).
    bool banned(const QByteArray& address);
    Reply bannedReply(const QByteArray& address) const;
    // The session the request's cookie names (and its key), and whether it
    // carried one.
    const Session* session(const QByteArray& cookieHeader, bool* carried, QByteArray* key = nullptr);
    // A new session's token.
    QByteArray newSession(const QString& name);
    void remember(const QByteArray& key);
    QByteArray loginKey(const QString& name, const QString& password) const;
    qint64 now() const { return clock_.elapsed(); }

    const Users& users_;
    LoginSettings settings_;
    QElapsedTimer clock_;
    QByteArray salt_;
    QHash<QByteArray, Address> addresses_;
    QHash<QByteArray, QList<Waiter>> checking_;  // by login key: one crypt() for the same login asked at once
    QSet<QByteArray> remembered_;
    QQueue<QByteArray> rememberedOrder_;
    QHash<QByteArray, Session> sessions_;  // by the token's hash
    QThread thread_;
    QObject* hasher_;  // lives on thread_
};

// Failed logins are counted per client: an IPv4 address, or an IPv6
// address's /64 (one machine's share of a network), as text.
QByteArray LoginAddress(const QHostAddress& peer);
// A place in this site to go back to after the sign-in: a path from its
// root ("/", not "//"), else "/".
QString LocalTarget(const QString& next);

}  // namespace kelvane::web
