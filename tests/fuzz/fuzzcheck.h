#pragma once

#include <QByteArray>

#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // Found with memchr and copied a run at a time: a loop over the bytes
    // here would be instrumented like the code under test, and cost more
    // than some of it.
    const auto next = [&](size_t from) {
        const void* p = from < size ? std::memchr(data + from, 0xFF, size - from) : nullptr;
        return p ? size_t(static_cast<const std::uint8_t*>(p) - data) : size;
    };
    size_t markers = 0;
    for (size_t i = next(0); i < size; i = next(i + 1)) ++markers;
    std::vector<Chunk> chunks(1);
    chunks.reserve(1 + markers);

    size_t run = 0;
    const auto take = [&](size_t end) {
        chunks.back().bytes.append(reinterpret_cast<const char*>(data + run), qsizetype(end - run));
    };
    for (size_t i = next(0); i + 1 < size; i = next(i + 1)) {
        if (data[i + 1] == 0xFF) {
            take(i + 1);
        } else {
            take(i);
            chunks.push_back({{}, data[i + 1]});
        }
        run = ++i + 1;
    }
    take(size);
    return chunks;
}

}  // namespace kelvane::fuzz
