/*
 * Turns the command line into a Command. An optional first word chooses the code or
 * copy-to-postgres command, and each later flag is matched against the set that command accepts,
 * with its value checked as it is read. Counts go through parseCount, durations through
 * parseDuration and the listen address through parseListen. After the loop, the rules that span
 * flags are applied: the default data directory, the required --db for copy and the paired TLS
 * files for serving.
 */
#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>

namespace vls {

const char* const kUsage =
    "usage: vl-server [flags]              serve the synchronisation API\n"
    "       vl-server code [--data DIR | --db URL] [--expires DURATION]\n"
    "                                      mint a single-use registration code\n"
    "       vl-server copy-to-postgres [--data DIR] --db URL\n"
    "                                      copy the SQLite data of DIR into an empty\n"
    "                                      PostgreSQL database\n"
    "\n"
    "flags:\n"
    "  --listen ADDR:PORT        address to listen on (default 127.0.0.1:8443);\n"
    "                            port 0 picks a free port\n"
    "  --data DIR                data directory (default $XDG_DATA_HOME/vestrel-server\n"
    "                            or ~/.local/share/vestrel-server)\n"
    "  --db URL                  keep the data in PostgreSQL instead of SQLite, e.g.\n"
    "                            postgresql://vl@db.example.org/vestrel; several\n"
    "                            servers may share one database\n"
    "  --db-connections N        PostgreSQL connections held at most (default 16)\n"
    "  --tls-cert FILE           TLS certificate chain (PEM); required unless\n"
    "  --tls-key FILE            the address is a loopback address\n"
    "  --open-registration       accept any registration code, empty included\n"
    "  --token-ttl DURATION      sign-in token lifetime (default 15m)\n"
    "  --threads N               request worker threads (default 16)\n"
    "\n"
    "limits on clients (a source is an IPv4 address or an IPv6 /64):\n"
    "  --max-connections N       open connections in all (default 4096; lowered to\n"
    "                            fit the open-file limit)\n"
    "  --max-source-connections N  open connections per source (default 64)\n"
    "  --max-header-lines N      header lines per request (default 64; 431 beyond)\n"
    "  --max-head-bytes N        bytes of request line and headers (default 16384;\n"
    "                            431 beyond)\n"
    "  --head-timeout DURATION   time for a request's head to arrive, from the\n"
    "                            connection or the previous answer (default 10s)\n"
    "  --idle-timeout DURATION   an idle connection, or one whose peer stops reading,\n"
    "                            is closed after this (default 5s)\n"
    "  --max-body-bytes N        request body size (default 2097152; 413 beyond)\n"
    "  --min-body-rate N         bytes per second a body must average after a grace\n"
    "                            of the head timeout (default 4096)\n"
    "  --max-body-memory N       bytes of all bodies being received at once\n"
    "                            (default 67108864; 503 beyond)\n"
    "  --max-queued N            complete requests waiting for a worker\n"
    "                            (default 1024; 503 beyond)\n"
    "  --backlog N               listen backlog (default: the system's maximum)\n"
    "\n"
    "sign-in throttling:\n"
    "  --max-failures N          failed sign-ins per account from one source per window\n"
    "                            (default 10); a source is an IPv4 address or an IPv6 /64\n"
    "  --max-address-failures N  failed sign-ins per source per window (default 100)\n"
    "  --failure-window DURATION throttling window (default 15m)\n"
    "  --throttle-keys N         sources and (account, source) pairs each throttle\n"
    "                            remembers (default 100000)\n"
    "  --expires DURATION        code: lifetime of the code (default 7d; 0 never expires)\n"
    "  --help                    show this text\n"
    "\n"
    "durations: whole numbers with units s, m, h, d, e.g. 90s, 1h30m, 7d\n";

namespace {

// Accepts only a string made wholly of decimal digits whose value is above zero: from_chars
// refuses a sign, a space or an empty string for an unsigned type, and it sets ec on overflow, so
// "0", "-1", "12k" and "" all fail.
vl::Result<std::size_t> parseCount(std::string_view flag, std::string_view s) {
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p != s.data() + s.size() || n == 0)
        return vl::err(std::string(flag) + ": not a positive number: " + std::string(s));
    return n;
}

// Maps a count flag to the field it sets, or gives null for any other flag; a flag written twice
// simply overwrites its field.
std::size_t* countFlag(ServeOptions& s, std::string_view flag) {
    auto& h = s.http;
    const std::pair<std::string_view, std::size_t*> flags[] = {
        {"--threads", &h.threads},
        {"--max-connections", &h.maxConnections},
        {"--max-source-connections", &h.maxSourceConnections},
        {"--max-header-lines", &h.maxHeaderLines},
        {"--max-head-bytes", &h.maxHeadBytes},
        {"--max-body-bytes", &h.maxBodyBytes},
        {"--min-body-rate", &h.minBodyRate},
        {"--max-body-memory", &h.maxBodyMemory},
        {"--max-queued", &h.maxQueued},
        {"--max-failures", &s.accountFailures},
        {"--max-address-failures", &s.addressFailures},
        {"--throttle-keys", &s.throttleKeys},
        {"--db-connections", &s.dbConnections},
    };
    for (const auto& [name, field] : flags)
        if (name == flag) return field;
    return nullptr;
}

// Only these two flags are kept in whole seconds; parseCommand bounds them to the range 1s to 24h
// before storing them.
std::chrono::seconds* secondsFlag(ServeOptions& s, std::string_view flag) {
    if (flag == "--head-timeout") return &s.http.headTimeout;
    if (flag == "--idle-timeout") return &s.http.idleTimeout;
    return nullptr;
}

}  // namespace

// Reads repeated number-and-unit pairs and sums them as seconds. For "1h30m", 1 with h adds 3600 s
// and 30 with m adds 1800 s, giving 5400 s. A bare "0" means zero and returns before the loop,
// while any other sum of zero, such as "0s", is refused at the end.
vl::Result<std::chrono::nanoseconds> parseDuration(std::string_view s) {
    if (s == "0") return std::chrono::nanoseconds(0);
    std::chrono::nanoseconds total{0};
    std::string_view rest = s;
    if (rest.empty()) return vl::err("empty duration");
    while (!rest.empty()) {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        // A number with nothing after it has no unit, so p reaching the end is an error.
        // from_chars also fails on a remainder that starts with a letter, and the signed parse
        // lets "-5m" through to the n < 0 test.
        if (ec != std::errc() || p == rest.data() + rest.size() || n < 0)
            return vl::err("invalid duration: " + std::string(s));
        std::int64_t unit = 0;
        switch (*p) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            default:
                return vl::err("invalid duration: " + std::string(s));
        }
        // A century is plenty and keeps the nanosecond sum far from overflow.
        constexpr std::int64_t kMaxSeconds = 100LL * 366 * 86400;
        // The first test keeps n * unit from overflowing and the second keeps the running total
        // within a century of 3162240000 s. For example, "36601d" fails the first test because the
        // cap is 36600 days, and "36600d1s" fails the second.
        if (n > kMaxSeconds / unit ||
            total + std::chrono::seconds(n * unit) > std::chrono::seconds(kMaxSeconds))
            return vl::err("duration too long: " + std::string(s));
        total += std::chrono::seconds(n * unit);
        // Skips the digits and the single unit letter. Unit order is not checked, so "30m1h" and
        // "1h1h" are both accepted and summed.
        rest = rest.substr(static_cast<std::size_t>(p - rest.data()) + 1);
    }
    if (total.count() == 0) return vl::err("invalid duration: " + std::string(s));
    return total;
}

// Splits at the last colon, so the colons of an IPv6 literal stay in the host, which must then be
// in brackets. "[::1]:0" gives host ::1 and port 0. "::1:80" fails the bracket test, ":80" fails
// because the colon is at 0, and "[]:80" fails the size test.
vl::Status parseListen(std::string_view s, std::string& host, int& port) {
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return vl::err("--listen: expected ADDR:PORT, got " + std::string(s));
    std::string_view h = s.substr(0, colon), p = s.substr(colon + 1);
    if (h.front() == '[') {
        if (h.size() < 3 || h.back() != ']')
            return vl::err("--listen: expected [IPV6]:PORT, got " + std::string(s));
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string_view::npos) {
        return vl::err("--listen: write an IPv6 address in brackets, as [::1]:8443");
    }
    int n = -1;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    // The port must be all digits from 0 to 65535. Port 0 is allowed and means a free port is
    // picked.
    if (ec != std::errc() || end != p.data() + p.size() || n < 0 || n > 65535)
        return vl::err("--listen: invalid port " + std::string(p));
    // host and port are written only after both parts are valid, so a failure leaves the caller's
    // defaults untouched.
    host = std::string(h);
    port = n;
    return {};
}

bool isLoopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// XDG_DATA_HOME is used only when it holds an absolute path. An empty or relative value falls back
// to HOME, and when HOME is also missing or empty the caller must give --data.
vl::Result<std::string> defaultDataDir() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
        return std::string(x) + "/vestrel-server";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return vl::err("no home directory: give --data DIR");
    return std::string(home) + "/.local/share/vestrel-server";
}

vl::Result<Command> parseCommand(const std::vector<std::string>& args) {
    Command cmd;
    std::size_t i = 0;
    // Only the first argument can select a command; "code" anywhere else is read as a flag and
    // refused as unknown.
    if (!args.empty() && args[0] == "code") {
        cmd.kind = Command::Code;
        i = 1;
    } else if (!args.empty() && args[0] == "copy-to-postgres") {
        cmd.kind = Command::Copy;
        i = 1;
    }
    for (; i < args.size(); ++i) {
        std::string flag = args[i], value;
        bool inlineValue = false;
        if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = flag.substr(eq + 1);
            flag = flag.substr(0, eq);
            inlineValue = true;
        }
        // Help returns at once, so any arguments after it are never read or checked.
        if (flag == "--help" || flag == "-h") {
            cmd.kind = Command::Help;
            return cmd;
        }
        // Takes the inline value if there is one; otherwise it uses the next argument and advances
        // i, so the loop does not read that argument as a flag. A next argument that itself starts
        // with -- is still taken as the value.
        auto needValue = [&]() -> vl::Status {
            if (inlineValue) return {};
            if (i + 1 >= args.size()) return vl::err(flag + ": missing value");
            value = args[++i];
            return {};
        };
        bool code = cmd.kind == Command::Code;
        bool copy = cmd.kind == Command::Copy;
        auto& s = cmd.serve;
        // --data and --db are accepted by all three commands and go to the options of whichever
        // command is being parsed.
        if (flag == "--data") {
            VL_TRY(needValue());
            (code ? cmd.code.dataDir : copy ? cmd.copy.dataDir : s.dataDir) = value;
        } else if (flag == "--db") {
            VL_TRY(needValue());
            // Only the scheme prefix is checked here; the rest of the URL is passed on unchanged.
            if (value.rfind("postgresql://", 0) != 0 && value.rfind("postgres://", 0) != 0)
                return vl::err("--db: expected a postgresql:// URL");
            (code ? cmd.code.db : copy ? cmd.copy.db : s.db) = value;
        } else if (copy) {
            // copy-to-postgres accepts no flags other than --data and --db.
            return vl::err("unknown flag " + flag);
        } else if (code && flag == "--expires") {
            VL_TRY(needValue());
            auto d = parseDuration(value);
            if (!d) return d.error().wrap("--expires: ");
            cmd.code.expires = *d;
        } else if (!code && flag == "--listen") {
            VL_TRY(needValue());
            VL_TRY(parseListen(value, s.host, s.port));
        } else if (!code && flag == "--tls-cert") {
            VL_TRY(needValue());
            s.http.tlsCert = value;
        } else if (!code && flag == "--tls-key") {
            VL_TRY(needValue());
            s.http.tlsKey = value;
        } else if (!code && flag == "--open-registration" && !inlineValue) {
            s.openRegistration = true;
        } else if (!code && flag == "--token-ttl") {
            VL_TRY(needValue());
            auto d = parseDuration(value);
            // parseDuration accepts a bare "0", and this test refuses it, because a token lifetime
            // must be positive.
            if (!d || d->count() == 0) return vl::err("--token-ttl: invalid duration " + value);
            s.tokenTTL = *d;
        } else if (!code && flag == "--failure-window") {
            VL_TRY(needValue());
            auto d = parseDuration(value);
            if (!d || d->count() == 0)
                return vl::err("--failure-window: invalid duration " + value);
            s.failureWindow = *d;
        } else if (std::size_t* count = code ? nullptr : countFlag(s, flag)) {
            // This branch is reached for any flag that countFlag knows while serving. For the code
            // command count is null, so these flags fall through to the unknown-flag error.
            VL_TRY(needValue());
            auto n = parseCount(flag, value);
            if (!n) return n.error();
            *count = *n;
        } else if (std::chrono::seconds* secs = code ? nullptr : secondsFlag(s, flag)) {
            VL_TRY(needValue());
            auto d = parseDuration(value);
            // Timeouts must lie from 1s to 24h; the cast then stores whole seconds, which is all
            // parseDuration produces.
            if (!d || *d < std::chrono::seconds(1) || *d > std::chrono::hours(24))
                return vl::err(flag + ": invalid duration " + value + " (1s to 24h)");
            *secs = std::chrono::duration_cast<std::chrono::seconds>(*d);
        } else if (!code && flag == "--backlog") {
            VL_TRY(needValue());
            auto n = parseCount(flag, value);
            // 1 << 20 is 1048576, the limit the message names, and the cap keeps the cast to int
            // in range.
            if (!n || *n > 1 << 20)
                return vl::err("--backlog: not a number from 1 to 1048576: " + value);
            s.http.backlog = static_cast<int>(*n);
        } else {
            return vl::err("unknown flag " + flag);
        }
    }
    // This check runs after the loop, so --db may appear anywhere among the arguments.
    if (cmd.kind == Command::Copy && cmd.copy.db.empty())
        return vl::err("copy-to-postgres: --db is required");
    // The running command gets the default data directory when --data was not given. This happens
    // even for code or copy with --db, so a missing HOME still fails them.
    auto& dir = cmd.kind == Command::Code   ? cmd.code.dataDir
                : cmd.kind == Command::Copy ? cmd.copy.dataDir
                                            : cmd.serve.dataDir;
    if (dir.empty()) {
        auto d = defaultDataDir();
        if (!d) return d.error();
        dir = *d;
    }
    // Giving exactly one of the two TLS files is refused. Giving neither means plain HTTP, which
    // serve allows only on a loopback address.
    if (cmd.kind == Command::Serve &&
        cmd.serve.http.tlsCert.empty() != cmd.serve.http.tlsKey.empty())
        return vl::err("--tls-cert and --tls-key go together");
    return cmd;
}

}  // namespace vls
