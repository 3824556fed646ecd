/*
 * Resolves a host and port and tries each address in turn until one accepts. The caller owns the
 * returned descriptor and must close it; -1 means that nothing could be reached.
 */
#pragma once
// A plain blocking TCP connection, as the simplest station makes one.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

inline int ConnectTo(const char* host, const char* port) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            // Back to -1, or the loop would stop at this failed address.
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}
