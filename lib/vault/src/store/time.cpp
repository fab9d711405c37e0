/*
 * Converts Time values (seconds since the Unix epoch, nanoseconds, and a UTC offset in seconds) to
 * and from RFC 3339 text. Formatting shifts the instant by its offset, splits it into days and
 * seconds of the day with floor division, and turns the days into a civil date. Parsing checks the
 * fixed-width layout and checks the day against the month's length. It then converts back through
 * daysFromCivil and subtracts the offset, so the unix field of a parsed value holds the UTC
 * instant.
 */
#include "vault/time.h"

#include <chrono>
#include <cstdio>

namespace vl {
namespace {

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that the leap day falls at the end of the year. For 2000-03-01:
    // era 5, yoe 0, doy 0, so the result is 5*146097-719468 = 11017 days.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // An era is a 400-year cycle of 146097 days. Adding 719468 moves day zero to 0000-03-01, so
    // the same March-based arithmetic runs in reverse.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysIn(std::int64_t y, unsigned m) {
    static const unsigned k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; parseRFC3339 checks the month before it calls this.
    return m == 2 && leap(y) ? 29 : k[m - 1];
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division truncates toward zero, but this rounds down. For example, floorDiv(-1, 86400)
    // is -1, so one second before the epoch falls on 1969-12-31 at 23:59:59 rather than on day 0.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Hand-rolled digits: the vault file writes two times per revision, and
// printf-style formatting dominated saving large vaults.
void put2(char*& o, unsigned v) {
    *o++ = static_cast<char>('0' + v / 10);
    *o++ = static_cast<char>('0' + v % 10);
}

std::string formatBase(const Time& t, bool fraction) {
    std::int64_t local = t.unix + t.offset;
    std::int64_t days = floorDiv(local, 86400);
    std::int64_t secs = local - days * 86400;
    std::int64_t y;
    unsigned mo, d;
    civilFromDays(days, y, mo, d);
    char buf[48];
    char* o = buf;
    // Years outside 0 to 9999 fall back to snprintf, which can give more than four digits or a
    // minus sign.
    if (y < 0 || y > 9999) {
        o += std::snprintf(o, 16, "%04lld", static_cast<long long>(y));
    } else {
        unsigned yy = static_cast<unsigned>(y);
        put2(o, yy / 100);
        put2(o, yy % 100);
    }
    *o++ = '-';
    put2(o, mo);
    *o++ = '-';
    put2(o, d);
    *o++ = 'T';
    put2(o, static_cast<unsigned>(secs / 3600));
    *o++ = ':';
    put2(o, static_cast<unsigned>(secs / 60 % 60));
    *o++ = ':';
    put2(o, static_cast<unsigned>(secs % 60));
    if (fraction && t.nsec != 0) {
        char f[9];
        std::int32_t n = t.nsec;
        // The nanoseconds are laid out as nine zero-padded digits, and then trailing zeros are
        // dropped, so 120000000 gives ".12".
        for (int i = 8; i >= 0; --i) {
            f[i] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        int len = 9;
        while (len > 0 && f[len - 1] == '0') --len;
        *o++ = '.';
        for (int i = 0; i < len; ++i) *o++ = f[i];
    }
    // A zero offset is always written as Z, never as +00:00.
    if (t.offset == 0) {
        *o++ = 'Z';
    } else {
        int off = t.offset;
        *o++ = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        put2(o, static_cast<unsigned>(off / 3600));
        *o++ = ':';
        put2(o, static_cast<unsigned>(off / 60 % 60));
    }
    return std::string(buf, static_cast<std::size_t>(o - buf));
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

Time Time::nowUTC() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // Floor division keeps nsec in 0 to 999999999 for instants before the epoch as well.
    return Time{floorDiv(ns, 1000000000),
                static_cast<std::int32_t>(ns - floorDiv(ns, 1000000000) * 1000000000), 0};
}

std::string formatRFC3339(const Time& t) {
    return formatBase(t, true);
}
std::string formatRFC3339Seconds(const Time& t) {
    return formatBase(t, false);
}

Result<Time> parseRFC3339(std::string_view s) {
    auto bad = [&] {
        return err("parsing time \"" + std::string(s.substr(0, 64)) + "\": not RFC 3339");
    };
    int y, mo, d, h, mi, se;
    // The 20-character minimum covers "YYYY-MM-DDTHH:MM:SS" plus at least one zone character, so
    // indexes up to 19 can be read safely; digits() checks its own bounds.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
        !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
        !digits(s, 17, 2, se))
        return bad();
    if (mo < 1 || mo > 12 || d < 1 ||
        static_cast<unsigned>(d) > daysIn(y, static_cast<unsigned>(mo)) || h > 23 || mi > 59 ||
        se > 59)
        return bad();
    std::size_t pos = 19;
    std::int32_t nsec = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        int scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the ninth are consumed but ignored, which truncates to nanoseconds:
            // ".1234567891" gives 123456789.
            if (pos - start < 9) {
                nsec += (s[pos] - '0') * scale;
                scale /= 10;
            }
            ++pos;
        }
        if (pos == start) return bad();
    }
    int offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        // The offset must be exactly +HH:MM or -HH:MM, six characters. The pos + 3 check keeps the
        // read of the colon inside the string.
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return bad();
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad();
    }
    if (pos != s.size()) return bad();
    std::int64_t local =
        daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
        mi * 60 + se;
    // For "1970-01-01T01:00:00+01:00", local is 3600 and the offset is 3600, so unix is 0, with
    // the offset kept for formatting.
    return Time{local - offset, nsec, offset};
}

}  // namespace vl
