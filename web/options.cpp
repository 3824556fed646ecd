/*
 * Turns the command line into a ParsedOptions and holds the help text. ParseOptions walks the
 * arguments once from left to right, looks up the numeric limits in a table and the other options
 * in a chain of names, and stops at the first error, help or version request. Checks that need
 * several options together wait until the walk is over, since options may come in any order. The
 * caller reads what first: error matters for Parse::Error, options for Parse::Run.
 */
#include "web/options.h"

#include <QRegularExpression>

namespace kelvane::web {
namespace {

// The limits' options: each a whole number in its range.
struct LimitOption {
    const char* name;
    // Names a member of Limits rather than an address, so one constant table can fill whichever
    // Options is being parsed.
    unsigned Limits::*value;
    // Both ends are allowed values. Each min is at least 1, which leaves 0 free to mean "not a
    // number" in ParseOptions.
    unsigned min, max;
};
constexpr LimitOption kLimitOptions[] = {
    {"--max-connections", &Limits::maxConnections, 1, 65535},
    {"--max-per-address", &Limits::maxConnectionsPerAddress, 1, 65535},
    {"--idle-timeout", &Limits::idleTimeoutSeconds, 1, 86400},
    {"--head-timeout", &Limits::headTimeoutSeconds, 1, 86400},
    {"--answer-memory", &Limits::answerMemoryMb, 1, 4096},
};

// The pointer leads into the constant table, so it stays valid. nullptr is no error here: it sends
// ParseOptions on to the other option names.
const LimitOption* limitOption(const QString& name) {
    for (const LimitOption& l : kLimitOptions)
        if (name == QLatin1String(l.name)) return &l;
    return nullptr;
}

}  // namespace

// The defaults and the 10 minutes are plain text, not built from the constants in login.h or the
// initial values in Options, so a changed default has to be changed here too.
const char* const kUsage =
    "Usage: kelvane-web --dsn SOURCE [--userid USER] [--password-file FILE] [--reader DIR]...\n"
    "                   [--listen ADDR:PORT] [--users FILE] [--cert FILE --key FILE]\n"
    "                   [--login-failures N] [--ban-time SECONDS]\n"
    "Serves the live station board, the test log and the compliance reports\n"
    "from what the readers write: the database and each reader's stnset.dat.\n"
    "\n"
    "  --dsn SOURCE          the readers' -dsn: sqlite:FILE, an ODBC data source\n"
    "                        name or connection string\n"
    "  --userid USER         database login\n"
    "  --password-file FILE  the database password, the first line of FILE\n"
    "  --reader DIR          a reader's program directory (its stnset.dat);\n"
    "                        give one per reader\n"
    "  --listen ADDR:PORT    where to serve (default 127.0.0.1:8080; port 0 picks one)\n"
    "  --users FILE          logins, lines name:HASH (mkpasswd -m yescrypt)\n"
    "  --cert FILE           TLS certificate (PEM), with --key: serve HTTPS only\n"
    "  --key FILE            its private key (PEM)\n"
    "  --login-failures N    failed logins of an address within 10 minutes that\n"
    "                        ban it (default 5)\n"
    "  --ban-time SECONDS    how long a ban lasts (default 3600)\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "On an address other than loopback it starts only with --users, --cert and\n"
    "--key. Exit status: 0 after a stop by signal, 1 when it cannot serve,\n"
    "2 for a wrong command line.\n"
    "\n"
    "Limits (the defaults suit a site):\n"
    "  --max-connections N   connections served at once (default 512)\n"
    "  --max-per-address N   of them from one client address (default 64)\n"
    "  --idle-timeout S      a connection that sends and takes nothing for S\n"
    "                        seconds is closed (default 60)\n"
    "  --head-timeout S      a connection whose request line and headers are not\n"
    "                        in within S seconds of its opening or of the\n"
    "                        previous answer is closed (default 10)\n"
    "  --answer-memory MB    large answers not yet read by their clients hold at\n"
    "                        most this together; more are refused with 503\n"
    "                        (default 32)\n";

// Writes address and port only when the whole text is accepted; after false both are as they were.
bool ParseListen(const QString& text, QHostAddress* address, quint16* port) {
    // A host with colons must stand in brackets, so that the port's colon is unmistakable:
    // [::1]:8080 matches, ::1:8080 does not.
    static const QRegularExpression shape(QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[^:\[\]]+):(\d{1,5})$)"));
    const auto m = shape.match(text.trimmed());
    if (!m.hasMatch()) return false;
    QString host = m.captured(1);
    const int p = m.captured(2).toInt();
    // Five digits reach 99999, and the cast to quint16 would wrap 65536 to 0, which means "pick a
    // port". Port 0 itself is accepted.
    if (p > 65535) return false;
    if (host.startsWith(QLatin1Char('['))) host = host.mid(1, host.size() - 2);
    QHostAddress a;
    // No name is looked up: localhost becomes the IPv4 loopback address, and any other host must
    // be a literal address or setAddress refuses it.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) a = QHostAddress(QHostAddress::LocalHost);
    else if (!a.setAddress(host)) return false;
    *address = a;
    *port = quint16(p);
    return true;
}

bool NeedsLogin(const Options& o) { return !o.address.isLoopback(); }

ParsedOptions ParseOptions(const QStringList& arguments) {
    ParsedOptions out;
    Options& o = out.options;
    // Returns a copy of out, so a caller can report and leave in one return statement. The options
    // read so far stay in it.
    auto fail = [&](const QString& why) {
        out.what = Parse::Error;
        out.error = why;
        return out;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        bool hasValue = false;
        // Splits at the first equals sign only, so --dsn=Driver=x;Server=y keeps Driver=x;Server=y
        // as its value. hasValue is kept apart from value because --userid= gives an empty value
        // and must not swallow the next argument.
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            value = name.section(QLatin1Char('='), 1);
            name = name.section(QLatin1Char('='), 0, 0);
            hasValue = true;
        }
        // Returns before the final checks, so help and version work without --dsn. A mistake
        // further left is still reported first.
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            out.what = Parse::Help;
            return out;
        }
        if (name == QLatin1String("--version")) {
            out.what = Parse::Version;
            return out;
        }
        if (const LimitOption* limit = limitOption(name)) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) return fail(QStringLiteral("%1 needs a value").arg(name));
                value = arguments[++i];
            }
            // Nine digits at most cannot overflow an unsigned. Anything else, such as -5 or 10s,
            // becomes 0, falls below min and gets the same message as a number out of range.
            static const QRegularExpression digits(QStringLiteral(R"(^\d{1,9}$)"));
            const unsigned n = digits.match(value).hasMatch() ? value.toUInt() : 0;
            if (n < limit->min || n > limit->max)
                return fail(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"")
                                .arg(name)
                                .arg(limit->min)
                                .arg(limit->max)
                                .arg(value.left(40)));
            o.limits.*(limit->value) = n;
            continue;
        }
        // Must agree with the chain below: a name listed here without a branch there would be
        // accepted and ignored. The test comes before the value is taken, so a mistyped last
        // option is called unknown, not short of a value.
        static const QStringList valued{QStringLiteral("--dsn"),    QStringLiteral("--userid"), QStringLiteral("--password-file"),
                                        QStringLiteral("--reader"), QStringLiteral("--listen"), QStringLiteral("--users"),
                                        QStringLiteral("--cert"),   QStringLiteral("--key"),
                                        QStringLiteral("--login-failures"), QStringLiteral("--ban-time")};
        if (!valued.contains(name)) return fail(QStringLiteral("unknown option \"%1\"").arg(arguments[i]));
        if (!hasValue) {
            if (i + 1 >= arguments.size()) return fail(QStringLiteral("%1 needs a value").arg(name));
            // Moves the loop's own index, so the value is not read again as an option. It is taken
            // whatever it looks like, even with a leading dash.
            value = arguments[++i];
        }
        if (name == QLatin1String("--dsn")) o.dsn = value;
        else if (name == QLatin1String("--userid")) o.user = value;
        else if (name == QLatin1String("--password-file")) o.passwordFile = value;
        else if (name == QLatin1String("--reader")) o.readers << value;
        else if (name == QLatin1String("--users")) o.usersFile = value;
        else if (name == QLatin1String("--cert")) o.certFile = value;
        else if (name == QLatin1String("--key")) o.keyFile = value;
        else if (name == QLatin1String("--login-failures") || name == QLatin1String("--ban-time")) {
            // The two options share their parsing and differ in upper bound and target: 1000
            // failures, or 604800 seconds.
            const bool failures = name == QLatin1String("--login-failures");
            // A ban of more than a week is one nobody remembers the reason of.
            const int most = failures ? 1000 : 7 * 24 * 3600;
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 1 || n > most)
                return fail(QStringLiteral("%1 takes a number from 1 to %2, not \"%3\"").arg(name).arg(most).arg(value));
            (failures ? o.logins.failures : o.logins.banSeconds) = n;
        } else if (name == QLatin1String("--listen")) {
            if (!ParseListen(value, &o.address, &o.port))
                return fail(QStringLiteral("--listen takes ADDR:PORT, not \"%1\"").arg(value));
            // Kept as typed, for messages that quote the address back to the user.
            o.listenText = value;
        }
    }
    if (o.dsn.trimmed().isEmpty()) return fail(QStringLiteral("--dsn SOURCE is required"));
    // Once this holds, certFile alone tells whether TLS is set up, which the next check relies on.
    if (o.certFile.isEmpty() != o.keyFile.isEmpty()) return fail(QStringLiteral("--cert and --key go together"));
    // The default address is loopback, so a command line without --listen passes here with --dsn
    // alone.
    if (NeedsLogin(o) && (o.usersFile.isEmpty() || o.certFile.isEmpty()))
        return fail(QStringLiteral("refusing to serve on %1 without --users and --cert/--key: only a loopback "
                                   "address is served without a login over plain HTTP")
                        .arg(o.listenText));
    return out;
}

}  // namespace kelvane::web
