// Wall-clock instants as nanoseconds since the Unix epoch, and a clock the
// tests can replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

#include "vault/time.h"

namespace vls {

using UnixNanos = std::int64_t;
using WallClock = std::function<UnixNanos()>;

inline UnixNanos systemNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Saturates outside the years 1678..2262 that 64 bits of nanoseconds cover,
// so any instant a client sends compares correctly with stored ones.
inline UnixNanos toNanos(const vl::Time& t) {
    constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (t.unix > kMaxSec) return std::numeric_limits<std::int64_t>::max();
    if (t.unix < -kMaxSec) return std::numeric_limits<std::int64_t>::min();
    return t.unix * 1'000'000'000 + t.nsec;
}

inline vl::Time fromNanos(UnixNanos ns) {
    std::int64_t s = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --s;
    }
    return vl::Time::fromUnix(s, static_cast<std::int32_t>(rest));
}

}  // namespace vls
