#include "http_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>

#include "vault/time.h"

namespace vls {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Set when a request's headers have been read, on the thread that serves it;
// read by the logger on the same thread after the answer has been written.
thread_local SteadyClock::time_point tRequestStart{};

// Keeps a log line on one line and free of anything but printable ASCII.
std::string loggablePath(const std::string& path) {
    std::string out;
    for (char c : path.substr(0, 256)) out.push_back(c > 0x20 && c < 0x7f ? c : '?');
    return out;
}

void logRequest(const httplib::Request& req, const httplib::Response& res) {
    double ms = 0;
    if (tRequestStart != SteadyClock::time_point{})
        ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - tRequestStart).count();
    tRequestStart = {};
    char line[512];
    int n = std::snprintf(
        line, sizeof line, "%s %s %s %d %.3fms\n", vl::formatRFC3339(vl::Time::nowUTC()).c_str(),
        loggablePath(req.method).c_str(), loggablePath(req.path).c_str(), res.status, ms);
    if (n > 0)
        std::fwrite(line, 1, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1),
                    stderr);
}

const char* defaultErrorText(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 413:
            return "request body too large";
        case 414:
            return "uri too long";
        case 416:
            return "range not satisfiable";
        case 503:
            return "service unavailable";
        default:
            return status >= 500 ? "internal error" : "request refused";
    }
}

void serve(const Api& api, const httplib::Request& req, httplib::Response& res, std::string body) {
    ApiRequest in;
    in.method = req.method;
    in.path = req.path;
    for (const auto& [k, v] : req.params) in.query.emplace(k, v);
    in.authorization = req.get_header_value("Authorization");
    in.remoteAddr = req.remote_addr;
    in.body = std::move(body);
    ApiResponse out = api.handle(in);
    if (!out.internal.empty()) {
        std::string line = "error: " + loggablePath(req.method) + " " + loggablePath(req.path) +
                           ": " + out.internal + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    res.status = out.status;
    if (!out.allow.empty()) res.set_header("Allow", out.allow);
    if (out.status == 204) return;
    res.set_content(std::move(out.body),
                    out.json ? "application/json" : "text/plain; charset=utf-8");
}

}  // namespace

HttpServer::~HttpServer() = default;

vl::Result<std::unique_ptr<HttpServer>> HttpServer::create(const Api& api, const HttpOptions& o) {
    std::unique_ptr<HttpServer> s(new HttpServer());
    if (!o.tlsCert.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
        if (!tls->is_valid()) return vl::err("cannot load the TLS certificate or key");
        SSL_CTX_set_min_proto_version(tls->ssl_context(), TLS1_2_VERSION);
        s->svr_ = std::move(tls);
    } else {
        s->svr_ = std::make_unique<httplib::Server>();
    }
    auto& svr = *s->svr_;
    // Without TCP_NODELAY small answers wait for the peer's delayed ACK.
    svr.set_tcp_nodelay(true);
    // A synchronisation is a burst of requests on one connection.
    svr.set_keep_alive_max_count(100000);
    svr.set_keep_alive_timeout(5);
    svr.set_read_timeout(10);
    svr.set_write_timeout(10);
    svr.set_payload_max_length(o.maxBodyBytes);
    std::size_t threads = o.threads;
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };

    svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        tRequestStart = SteadyClock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handler = [&api](const httplib::Request& req, httplib::Response& res) {
        serve(api, req, res, req.body);
    };
    // Bodies are read raw, whatever their Content-Type says: httplib would
    // otherwise parse a form-encoded body into the query parameters.
    auto withBody = [&api](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) {
        std::string body;
        bool complete = reader([&](const char* data, std::size_t n) {
            body.append(data, n);
            return true;
        });
        if (!complete) {
            if (res.status == -1) res.status = 400;  // 413 is set by httplib
            return;
        }
        serve(api, req, res, std::move(body));
    };
    // Every method and path reaches the router, which tells 404 from 405.
    svr.Get(".*", handler);
    svr.Post(".*", withBody);
    svr.Put(".*", withBody);
    svr.Patch(".*", withBody);
    svr.Delete(".*", withBody);
    svr.Options(".*", handler);
    svr.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            res.set_content(defaultErrorText(res.status), "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));
    svr.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content("internal error", "text/plain; charset=utf-8");
        });
    svr.set_logger(logRequest);
    return s;
}

vl::Result<int> HttpServer::bind(const std::string& host, int port) {
    if (port == 0) {
        int got = svr_->bind_to_any_port(host);
        if (got <= 0) return vl::err("cannot listen on " + host + ": address unavailable");
        return got;
    }
    if (!svr_->bind_to_port(host, port))
        return vl::err("cannot listen on " + host + ":" + std::to_string(port) +
                       ": address in use or unavailable");
    return port;
}

vl::Status HttpServer::run() {
    if (!svr_->listen_after_bind()) return vl::err("listening failed");
    return {};
}

void HttpServer::stop() {
    svr_->stop();
}

bool HttpServer::running() const {
    return svr_->is_running();
}

}  // namespace vls
