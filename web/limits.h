#pragma once

#include <QtGlobal>

namespace kelvane::web {

// What clients may hold of the server, each counted before a request costs
// anything. The defaults suit a site; the options (LIMITS in the man page)
// are there for tests and for a site behind a busy reverse proxy.

// A service has 1024 open files; the connections stay well below that,
// with room for the databases, the station files and the program's own.
inline constexpr unsigned kMaxConnections = 512;
// What a connection leaves of the open files: at most the limit less this.
inline constexpr unsigned kReservedFiles = 128;
// A browser opens up to 6 connections to a host, so this is ten of them
// behind one address; a reverse proxy, whose clients all come from its
// address, rarely has that many requests under way. One address alone
// fills no more than an eighth of the connections.
inline constexpr unsigned kMaxConnectionsPerAddress = 64;
// A connection that sends nothing and waits for nothing is closed after this.
inline constexpr unsigned kIdleTimeoutSeconds = 60;
// A request's line, its headers and a sign-in form's body come in within
// this, counted from the connection's opening or the previous answer,
// however slowly they trickle in. The board asks every 5 s, so a browser's
// connection lives on.
inline constexpr unsigned kHeadTimeoutSeconds = 10;
// While every connection is taken, the head time-out is this: a flood from
// many addresses then holds a place for seconds, not for the whole time-out.
inline constexpr unsigned kCrowdedHeadTimeoutSeconds = 2;
// Answers made and not yet sent hold their bytes until the client reads
// them. The largest, a year's report page naming 5000 employees, is 1.4 MB
// (the test log's 1000 rows 0.3 MB): this is room for twenty of those.
inline constexpr unsigned kAnswerMemoryMb = 32;

struct Limits {
    unsigned maxConnections = kMaxConnections;
    unsigned maxConnectionsPerAddress = kMaxConnectionsPerAddress;
    unsigned idleTimeoutSeconds = kIdleTimeoutSeconds;
    unsigned headTimeoutSeconds = kHeadTimeoutSeconds;
    unsigned answerMemoryMb = kAnswerMemoryMb;
};

}  // namespace kelvane::web
