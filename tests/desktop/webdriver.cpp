/*
 * Implements a small WebDriver client and the process helpers it needs. spawn starts a program
 * with a given environment and its standard error on a pipe. descendants and processName walk
 * /proc so that programPid can find vl-desktop below the driver. WebDriverSession::start launches
 * WebKitWebDriver on a loopback port, polls it until it answers, and opens a session whose
 * capabilities name the binary with --automation. executeAsync and screenshot post to that
 * session; quit or the destructor deletes it before the driver is terminated and reaped.
 */
#include "webdriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <simdjson.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Declared here so environmentWithout can read this process's environment.
extern char** environ;

namespace vl::desktop::test {

Spawned spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    Spawned s;
    int err[2];
    // If the pipe fails, the result keeps pid -1 and stderrFd -1.
    if (pipe(err) != 0) return s;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's fd 2 becomes the pipe's write end, and the parent closes its own write end
    // below. readAll thus sees end of file once every process holding that end has closed it.
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    // Copies give argv and envp writable char pointers that stay valid until posix_spawnp returns.
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    for (auto& x : e) envp.push_back(x.data());
    envp.push_back(nullptr);
    // posix_spawnp searches PATH for a[0], so a bare program name works; the child gets env, not
    // this process's environment.
    if (posix_spawnp(&s.pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
        s.pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    s.stderrFd = err[0];
    return s;
}

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    // Reads until end of file or an error, then closes fd, so the caller must not close it again.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view kv(*e);
        bool drop = false;
        // Matches NAME= as a prefix, so dropping DISPLAY leaves DISPLAY_X alone.
        for (auto n : names) drop |= kv.substr(0, n.size() + 1) == std::string(n) + "=";
        if (!drop) out.emplace_back(kv);
    }
    return out;
}

std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name in stat is parenthesised and may hold spaces or ')'. The fields after
        // the last ')' are the state, then the parent's pid.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        all.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> out{root};
    // out grows while it is walked, so each found pid is searched for its own children: root 10
    // with child 11 and grandchild 12 yields 11, then 12.
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (auto [pid, parent] : all) {
            if (parent == out[i]) out.push_back(pid);
        }
    }
    // Removes root itself, leaving only the processes below it.
    out.erase(out.begin());
    return out;
}

std::string processName(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(f, s);
    return s;
}

pid_t WebDriverSession::programPid() const {
    for (pid_t p : descendants(driver_.pid)) {
        if (processName(p) == "vl-desktop") return p;
    }
    return -1;
}

namespace {

// Binds port 0 to learn a free port, then closes the socket so WebKitWebDriver can take that port.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Returns "" when the body is not JSON, has no value, or the value or its member is not a string;
// start treats that as failure.
std::string valueString(const std::string& body, const char* member) {
    simdjson::dom::parser p;
    simdjson::dom::element value;
    if (p.parse(body)["value"].get(value)) return "";
    std::string_view s;
    if (member != nullptr ? value[member].get(s) : value.get(s)) return "";
    return std::string(s);
}

}  // namespace

Result<std::unique_ptr<WebDriverSession>> WebDriverSession::start(
    const std::string& binary, const std::vector<std::string>& env) {
    std::unique_ptr<WebDriverSession> s(new WebDriverSession);
    const int port = freeLoopbackPort();
    s->driver_ =
        spawn({"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port)}, env);
    if (s->driver_.pid <= 0) return err("cannot start WebKitWebDriver");
    s->http_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    // Each request may wait up to 120 s for an answer.
    s->http_->set_read_timeout(120, 0);
    // The driver is another process with no readiness signal: poll it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A failed request gives an empty result, so this retries every 50 ms until any answer arrives
    // or 20 s pass.
    while (!s->http_->Get("/status")) {
        if (std::chrono::steady_clock::now() > until) return err("WebKitWebDriver did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The binary is quoted as a JSON string: for /bin/x the body becomes
    // {"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"/bin/x","args":["--automation"]}}}}.
    std::string caps = R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":)";
    json::appendQuoted(caps, binary);
    caps += R"(,"args":["--automation"]}}}})";
    auto r = s->http_->Post("/session", caps, "application/json");
    if (!r) return err("no answer to the new session");
    if (r->status != 200) return err("new session: " + r->body);
    s->session_ = valueString(r->body, "sessionId");
    // A 200 answer without a string sessionId still fails here.
    if (s->session_.empty()) return err("new session: " + r->body);
    return s;
}

WebDriverSession::~WebDriverSession() {
    // quit comes first, so the session closes the window before the driver gets SIGTERM; waitpid
    // then reaps the driver.
    quit();
    if (driver_.pid > 0) {
        kill(driver_.pid, SIGTERM);
        waitpid(driver_.pid, nullptr, 0);
        close(driver_.stderrFd);
    }
}

void WebDriverSession::quit() {
    if (session_.empty()) return;
    http_->Delete("/session/" + session_);
    // Clearing session_ makes a second quit, such as the destructor's after a test's own, do
    // nothing.
    session_.clear();
}

std::string WebDriverSession::executeAsync(const std::string& script) {
    std::string body = R"({"script":)";
    json::appendQuoted(body, script);
    body += R"(,"args":[]})";
    auto r = http_->Post("/session/" + session_ + "/execute/async", body, "application/json");
    // Failures come back as text: "<no answer>" without an HTTP answer, the raw body when it has
    // no value, and otherwise the value.
    if (!r) return "<no answer>";
    simdjson::dom::parser p;
    simdjson::dom::element value;
    if (p.parse(r->body)["value"].get(value)) return r->body;
    // Minifying gives compact JSON such as [true,true], which the tests compare as text.
    return simdjson::minify(value);
}

Result<Bytes> WebDriverSession::screenshot() {
    auto r = http_->Get("/session/" + session_ + "/screenshot");
    if (!r) return err("no answer to the screenshot");
    // The value is the screenshot as base64 text.
    return base64Decode(valueString(r->body, nullptr));
}

}  // namespace vl::desktop::test
