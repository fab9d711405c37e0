#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>

namespace vls {

const char* const kUsage =
    "usage: vl-server [flags]              serve the synchronisation API\n"
    "       vl-server code [--data DIR] [--expires DURATION]\n"
    "                                      mint a single-use registration code\n"
    "\n"
    "flags:\n"
    "  --listen ADDR:PORT        address to listen on (default 127.0.0.1:8443);\n"
    "                            port 0 picks a free port\n"
    "  --data DIR                data directory (default $XDG_DATA_HOME/vestrel-server\n"
    "                            or ~/.local/share/vestrel-server)\n"
    "  --tls-cert FILE           TLS certificate chain (PEM); required unless\n"
    "  --tls-key FILE            the address is a loopback address\n"
    "  --open-registration       accept any registration code, empty included\n"
    "  --token-ttl DURATION      sign-in token lifetime (default 15m)\n"
    "  --threads N               request worker threads (default 64)\n"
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

vl::Result<std::size_t> parseCount(std::string_view flag, std::string_view s) {
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p != s.data() + s.size() || n == 0)
        return vl::err(std::string(flag) + ": not a positive number: " + std::string(s));
    return n;
}

}  // namespace

vl::Result<std::chrono::nanoseconds> parseDuration(std::string_view s) {
    if (s == "0") return std::chrono::nanoseconds(0);
    std::chrono::nanoseconds total{0};
    std::string_view rest = s;
    if (rest.empty()) return vl::err("empty duration");
    while (!rest.empty()) {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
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
        if (n > kMaxSeconds / unit ||
            total + std::chrono::seconds(n * unit) > std::chrono::seconds(kMaxSeconds))
            return vl::err("duration too long: " + std::string(s));
        total += std::chrono::seconds(n * unit);
        rest = rest.substr(static_cast<std::size_t>(p - rest.data()) + 1);
    }
    if (total.count() == 0) return vl::err("invalid duration: " + std::string(s));
    return total;
}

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
    if (ec != std::errc() || end != p.data() + p.size() || n < 0 || n > 65535)
        return vl::err("--listen: invalid port " + std::string(p));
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
    if (!args.empty() && args[0] == "code") {
        cmd.kind = Command::Code;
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
        if (flag == "--help" || flag == "-h") {
            cmd.kind = Command::Help;
            return cmd;
        }
        auto needValue = [&]() -> vl::Status {
            if (inlineValue) return {};
            if (i + 1 >= args.size()) return vl::err(flag + ": missing value");
            value = args[++i];
            return {};
        };
        bool code = cmd.kind == Command::Code;
        auto& s = cmd.serve;
        if (flag == "--data") {
            VL_TRY(needValue());
            (code ? cmd.code.dataDir : s.dataDir) = value;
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
            s.tlsCert = value;
        } else if (!code && flag == "--tls-key") {
            VL_TRY(needValue());
            s.tlsKey = value;
        } else if (!code && flag == "--open-registration" && !inlineValue) {
            s.openRegistration = true;
        } else if (!code && flag == "--token-ttl") {
            VL_TRY(needValue());
            auto d = parseDuration(value);
            if (!d || d->count() == 0) return vl::err("--token-ttl: invalid duration " + value);
            s.tokenTTL = *d;
        } else if (!code && flag == "--failure-window") {
            VL_TRY(needValue());
            auto d = parseDuration(value);
            if (!d || d->count() == 0)
                return vl::err("--failure-window: invalid duration " + value);
            s.failureWindow = *d;
        } else if (!code && flag == "--threads") {
            VL_TRY(needValue());
            auto n = parseCount(flag, value);
            if (!n) return n.error();
            s.threads = *n;
        } else if (!code && flag == "--max-failures") {
            VL_TRY(needValue());
            auto n = parseCount(flag, value);
            if (!n) return n.error();
            s.accountFailures = *n;
        } else if (!code && flag == "--max-address-failures") {
            VL_TRY(needValue());
            auto n = parseCount(flag, value);
            if (!n) return n.error();
            s.addressFailures = *n;
        } else if (!code && flag == "--throttle-keys") {
            VL_TRY(needValue());
            auto n = parseCount(flag, value);
            if (!n) return n.error();
            s.throttleKeys = *n;
        } else {
            return vl::err("unknown flag " + flag);
        }
    }
    auto& dir = cmd.kind == Command::Code ? cmd.code.dataDir : cmd.serve.dataDir;
    if (dir.empty()) {
        auto d = defaultDataDir();
        if (!d) return d.error();
        dir = *d;
    }
    if (cmd.kind == Command::Serve && cmd.serve.tlsCert.empty() != cmd.serve.tlsKey.empty())
        return vl::err("--tls-cert and --tls-key go together");
    return cmd;
}

}  // namespace vls
