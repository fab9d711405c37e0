// Command-line flags of vl-server and its "code" command.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http_options.h"
#include "vault/result.h"

namespace vls {

struct ServeOptions {
    std::string host = "127.0.0.1";  // without the brackets of an IPv6 literal
    int port = 8443;                 // 0 picks a free port
    std::string dataDir;
    std::string db;                  // postgresql://...; empty: SQLite in dataDir
    std::size_t dbConnections = 16;  // PostgreSQL connections held at most
    HttpOptions http;                // with the TLS files
    bool openRegistration = false;
    std::chrono::nanoseconds tokenTTL = std::chrono::minutes(15);
    std::size_t accountFailures = 10;   // per (account, source)
    std::size_t addressFailures = 100;  // per source
    std::chrono::nanoseconds failureWindow = std::chrono::minutes(15);
    std::size_t throttleKeys = 100000;  // per throttle
};

struct CodeOptions {
    std::string dataDir;
    std::string db;
    std::chrono::nanoseconds expires = std::chrono::hours(24 * 7);  // 0: never
};

// Copies the SQLite database of dataDir into the PostgreSQL database db.
struct CopyOptions {
    std::string dataDir;
    std::string db;
};

struct Command {
    enum Kind { Serve, Code, Copy, Help } kind = Serve;
    ServeOptions serve;
    CodeOptions code;
    CopyOptions copy;
};

// Parses the arguments after the program name.
vl::Result<Command> parseCommand(const std::vector<std::string>& args);

// "90s", "15m", "1h30m", "7d": a positive sum of whole units.
vl::Result<std::chrono::nanoseconds> parseDuration(std::string_view s);

// "127.0.0.1:8443", "[::1]:0", "localhost:8443".
vl::Status parseListen(std::string_view s, std::string& host, int& port);

// True for 127.0.0.0/8, ::1 and "localhost": where plain HTTP may be served.
bool isLoopback(const std::string& host);

// The default data directory: $XDG_DATA_HOME/vestrel-server, else
// ~/.local/share/vestrel-server.
vl::Result<std::string> defaultDataDir();

extern const char* const kUsage;

}  // namespace vls
