#pragma once

#include <QByteArray>

#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

// A broken invariant is a finding: name it and abort, so that libFuzzer
// keeps the input that broke it.
#define FUZZ_CHECK(condition, what)                                                                     \
    do {                                                                                                \
        if (!(condition)) {                                                                             \
            std::fprintf(stderr, "fuzz finding: %s [%s] at %s:%d\n", what, #condition, __FILE__, __LINE__); \
            std::abort();                                                                               \
        }                                                                                               \
    } while (0)

namespace kelvane::fuzz {

// Local time as a factory in Central Europe keeps it, clock changes and
// all, from rules alone: the same on every machine, and with no zone file
// read again for each conversion, which would cost more than the code
// under test.
inline void UseFixedTimeZone() {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
}

// A fuzz input cut into chunks of line text. 0xFF followed by another byte
// ends a chunk, that byte being the command for the next chunk; 0xFF 0xFF
// stands for one 0xFF byte, so every byte can still reach the code under
// test and a seed is mostly the text a station sends.
struct Chunk {
    QByteArray bytes;
    std::uint8_t command = 0;  // the command that came before it (0 for the first)
};

inline std::vector<Chunk> Chunks(const std::uint8_t* data, size_t size) {
    std::vector<Chunk> chunks(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0xFF || i + 1 == size) {
            chunks.back().bytes += char(data[i]);
        } else if (data[i + 1] == 0xFF) {
            chunks.back().bytes += char(0xFF);
            ++i;
        } else {
            chunks.push_back({{}, data[++i]});
        }
    }
    return chunks;
}

}  // namespace kelvane::fuzz
