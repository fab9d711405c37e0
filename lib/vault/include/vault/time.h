// Instants with nanoseconds and the UTC offset they were written in.
// Revision creation times are UTC; server times and the cursor keep the offset
// the server sent. The zero time is 0001-01-01T00:00:00Z ("not set").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vault/result.h"

namespace vl {

struct Time {
    // Seconds since 1970-01-01T00:00:00Z; the zero time is year 1.
    static constexpr std::int64_t kZeroUnix = -62135596800;

    std::int64_t unix = kZeroUnix;
    std::int32_t nsec = 0;    // 0..999999999
    std::int32_t offset = 0;  // seconds east of UTC, used only for writing

    bool isZero() const { return unix == kZeroUnix && nsec == 0; }
    // Instant comparisons: the offset plays no part.
    bool operator==(const Time& o) const { return unix == o.unix && nsec == o.nsec; }
    auto operator<=>(const Time& o) const {
        if (unix != o.unix) return unix <=> o.unix;
        return nsec <=> o.nsec;
    }
    // Same instant, same offset.
    bool identical(const Time& o) const { return *this == o && offset == o.offset; }

    Time addSeconds(std::int64_t s) const { return Time{unix + s, nsec, offset}; }

    static Time nowUTC();
    static Time fromUnix(std::int64_t s, std::int32_t ns) { return Time{s, ns, 0}; }
};

// RFC 3339 with up to nine fraction digits, trailing zeros (and a bare point)
// dropped; "Z" for a zero offset, else +hh:mm / -hh:mm.
std::string formatRFC3339(const Time& t);
// The same to whole seconds, any fraction cut off.
std::string formatRFC3339Seconds(const Time& t);
// Accepts RFC 3339 date-times ("T" or "t", "Z"/"z" or an offset, any number of
// fraction digits up to nine).
Result<Time> parseRFC3339(std::string_view s);

}  // namespace vl
