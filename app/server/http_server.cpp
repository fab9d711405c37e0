/*
 * Runs the HTTP(S) front on libmicrohttpd's internal epoll thread and hands each complete request
 * to a WorkerPool. The static callbacks cast their cls back to Impl: acceptPolicy and
 * notifyConnection keep ConnectionWatch's per-source counts, accessHandler routes the first call
 * for a request to onHead and later calls to onRequest, and requestCompleted frees the Request
 * with its share of the body budget. onRequest suspends the connection while a worker computes the
 * answer; the worker resumes it, and the next onRequest call queues the stored response. run()
 * needs bind() first, serves until stop(), then drains.
 */
#include "http_server.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "connection_watch.h"
#include "listen_socket.h"
#include "source.h"
#include "vault/time.h"
#include "worker_pool.h"

namespace vls {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Keeps a log line on one line and free of anything but printable ASCII.
std::string loggable(std::string_view s) {
    // Keeps at most 256 characters and turns every byte outside 0x21..0x7e into '?', including
    // space, so a path "/a b" is logged as "/a?b".
    std::string out;
    for (char c : s.substr(0, 256)) out.push_back(c > 0x20 && c < 0x7f ? c : '?');
    return out;
}

void logLine(const std::string& method, const std::string& path, int status,
             SteadyClock::time_point start) {
    double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    char line[640];
    int n = std::snprintf(line, sizeof line, "%s %s %s %d %.3fms\n",
                          vl::formatRFC3339(vl::Time::nowUTC()).c_str(), loggable(method).c_str(),
                          loggable(path).c_str(), status, ms);
    // snprintf answers the length it would have written, so the min caps the write at the 639
    // bytes that fit before the terminator when a line is cut short.
    if (n > 0)
        std::fwrite(line, 1, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1),
                    stderr);
}

vl::Result<std::string> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return vl::err("cannot read " + path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Whether GnuTLS accepts the PEM certificate chain and key as a pair.
bool validKeyPair(const std::string& cert, const std::string& key) {
    gnutls_certificate_credentials_t cred = nullptr;
    if (gnutls_certificate_allocate_credentials(&cred) != GNUTLS_E_SUCCESS) return false;
    gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
                     static_cast<unsigned>(cert.size())};
    gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                     static_cast<unsigned>(key.size())};
    int r = gnutls_certificate_set_x509_key_mem(cred, &c, &k, GNUTLS_X509_FMT_PEM);
    // The credentials are used only for this check; run() passes the PEM text to libmicrohttpd
    // again.
    gnutls_certificate_free_credentials(cred);
    // A negative value is a GnuTLS error code, such as a key that does not match the certificate.
    return r >= 0;
}

}  // namespace

// One request from its head to its answer. Owned by libmicrohttpd's
// per-request slot; freed when the request completes.
struct Request {
    std::string method, path;
    ApiRequest in;
    std::size_t reserved = 0;  // bytes of the body budget held
    // tooLarge: the body passed maxBodyBytes and is read and dropped; busy: the shared body budget
    // ran out; dispatched: handed to the pool and counted in handlingCount until requestCompleted.
    bool tooLarge = false, busy = false, dispatched = false;
    std::optional<ApiResponse> out;  // set by the worker before it resumes
    // Set when onHead creates the Request, so the logged time covers body reading and handling as
    // well as the answer.
    SteadyClock::time_point start = SteadyClock::now();
};

struct HttpServer::Impl {
    Impl(const Api& a, HttpOptions opts)
        : api(a),
          o(std::move(opts)),
          watch(ConnectionWatch::Limits{o.headTimeout, o.minBodyRate, o.maxSourceConnections}) {}

    const Api& api;
    HttpOptions o;
    std::string certPem, keyPem;
    ListenSocket sock;
    MHD_Daemon* daemon = nullptr;
    ConnectionWatch watch;
    std::unique_ptr<WorkerPool> pool;
    // Sum of `reserved` over all live Requests, kept at or below maxBodyMemory by reserve().
    std::atomic<std::size_t> bodyMemory{0};
    std::atomic<std::size_t> handlingCount{0};  // dispatched and not yet completed
    std::atomic<bool> stopping{false};
    std::atomic<bool> serving{false};
    // Orders each hand-over to the pool against the start of the drain, so
    // that no request reaches the pool once run() has begun to take it down.
    std::mutex dispatchMu;
    std::mutex mu;
    std::condition_variable cv;
    bool stopRequested = false;

    bool reserve(std::size_t n) {
        std::size_t cur = bodyMemory.load();
        do {
            // On failure compare_exchange_weak reloads cur, so the cap is checked again against
            // the latest total; with a 64 MiB cap and 60 MiB held, a 5 MiB request is refused and
            // nothing changes.
            if (cur + n > o.maxBodyMemory) return false;
        } while (!bodyMemory.compare_exchange_weak(cur, cur + n));
        return true;
    }
    void release(Request& r) {
        bodyMemory -= r.reserved;
        // Zeroing `reserved` makes a second call subtract nothing, as happens when onRequest drops
        // a body and requestCompleted releases again.
        r.reserved = 0;
    }

    MHD_Result answer(MHD_Connection* c, Request* r, int status, const std::string& body, bool json,
                      const std::string& allow, bool close) {
        MHD_Response* res = MHD_create_response_from_buffer(
            body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        if (!res) return MHD_NO;
        // A 204 answer carries no content, so it gets no Content-Type.
        if (status != 204)
            MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE,
                                    json ? "application/json" : "text/plain; charset=utf-8");
        if (!allow.empty()) MHD_add_response_header(res, MHD_HTTP_HEADER_ALLOW, allow.c_str());
        // refuse() always sets this, and onRequest sets it for answers given while stopping, so
        // the client does not send another request on that connection.
        if (close) MHD_add_response_header(res, MHD_HTTP_HEADER_CONNECTION, "close");
        MHD_Result q = MHD_queue_response(c, static_cast<unsigned>(status), res);
        MHD_destroy_response(res);
        if (r) logLine(r->method, r->path, status, r->start);
        return q;
    }
    MHD_Result refuse(MHD_Connection* c, Request* r, int status, const char* text) {
        return answer(c, r, status, text, false, "", true);
    }

    MHD_Result onHead(MHD_Connection* c, const char* url, const char* method, void** slot);
    MHD_Result onRequest(MHD_Connection* c, const char* url, const char* method, const char* upload,
                         std::size_t* uploadSize, void** slot);
    void reaper();
};

namespace {

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) noexcept {
    auto* r = static_cast<Request*>(cls);
    // Only Authorization is kept, matched without regard to case as header names are.
    if (key && ::strcasecmp(key, MHD_HTTP_HEADER_AUTHORIZATION) == 0)
        r->in.authorization = value ? value : "";
    return MHD_YES;
}

MHD_Result collectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) noexcept {
    // An exception must not cross into the C library; MHD_NO stops the iteration instead.
    try {
        static_cast<Request*>(cls)->in.query.emplace(key ? key : "", value ? value : "");
    } catch (...) {
        return MHD_NO;
    }
    return MHD_YES;
}

struct HeadSize {
    std::size_t lines = 0, bytes = 0;
};

MHD_Result measureHeader(void* cls, MHD_ValueKind, const char* key, const char* value) noexcept {
    auto* s = static_cast<HeadSize*>(cls);
    ++s->lines;
    // The 4 extra bytes per line stand for the ": " separator and the line end.
    s->bytes += std::strlen(key ? key : "") + std::strlen(value ? value : "") + 4;
    return MHD_YES;
}

MHD_Result acceptPolicy(void* cls, const sockaddr* addr, socklen_t) noexcept {
    try {
        auto* impl = static_cast<HttpServer::Impl*>(cls);
        // The connection is refused at accept time when its source already holds maxPerSource
        // connections.
        return impl->watch.admit(sourceKey(addr)) ? MHD_YES : MHD_NO;
    } catch (...) {
        return MHD_NO;
    }
}

void notifyConnection(void* cls, MHD_Connection* c, void**,
                      MHD_ConnectionNotificationCode code) noexcept {
    try {
        auto* impl = static_cast<HttpServer::Impl*>(cls);
        // Every notification other than CLOSED is taken as the connection starting.
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            impl->watch.closed(c);
            return;
        }
        const MHD_ConnectionInfo* addr =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const MHD_ConnectionInfo* fd =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        // A missing descriptor is stored as -1, which the reaper's cut function skips.
        impl->watch.opened(c, sourceKey(addr ? addr->client_addr : nullptr),
                           fd ? fd->connect_fd : -1);
    } catch (...) {
    }
}

void requestCompleted(void* cls, MHD_Connection* c, void** slot,
                      MHD_RequestTerminationCode) noexcept {
    auto* impl = static_cast<HttpServer::Impl*>(cls);
    auto* r = static_cast<Request*>(*slot);
    *slot = nullptr;
    // The budget is returned and handlingCount lowered before the Request is deleted; run()'s
    // drain waits on that count.
    if (r) {
        impl->release(*r);
        if (r->dispatched) --impl->handlingCount;
        delete r;
    }
    try {
        // Restarts the head deadline for a following request on a kept-alive connection; a Cut
        // connection is left as it is.
        impl->watch.answered(c);
    } catch (...) {
    }
}

MHD_Result accessHandler(void* cls, MHD_Connection* c, const char* url, const char* method,
                         const char*, const char* upload, std::size_t* uploadSize,
                         void** slot) noexcept {
    try {
        auto* impl = static_cast<HttpServer::Impl*>(cls);
        // The first call for a request finds an empty slot; onHead stores the Request there, so
        // every later call goes to onRequest.
        if (!*slot) return impl->onHead(c, url, method, slot);
        return impl->onRequest(c, url, method, upload, uploadSize, slot);
    } catch (...) {
        return MHD_NO;  // closes the connection; nothing is left half-done
    }
}

}  // namespace

MHD_Result HttpServer::Impl::onHead(MHD_Connection* c, const char* url, const char* method,
                                    void** slot) {
    // Called before any check, so the head deadline gives way to the body-rate rule even when the
    // request is then refused.
    watch.headDone(c);
    auto* r = new Request();
    *slot = r;
    r->method = method ? method : "";
    r->path = url ? url : "";
    r->in.method = r->method;
    r->in.path = r->path;

    HeadSize head;
    MHD_get_connection_values(c, MHD_HEADER_KIND, measureHeader, &head);
    HeadSize query;
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, measureHeader, &query);
    // The query arguments and the request line are added to the header total, with 16 more bytes
    // allowed.
    head.bytes += query.bytes + r->method.size() + r->path.size() + 16;
    // Checked before any header is copied into the Request, so an oversized head costs only the
    // measuring.
    if (head.lines > o.maxHeaderLines || head.bytes > o.maxHeadBytes)
        return refuse(c, r, 431, "request header fields too large");
    if (stopping) return refuse(c, r, 503, "server stopping");

    MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, r);
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collectQuery, r);
    const MHD_ConnectionInfo* addr = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    r->in.remoteAddr = addressText(addr ? addr->client_addr : nullptr);

    if (const char* cl =
            MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(cl, cl + std::strlen(cl), n);
        // A body somewhat over the cap is read and dropped, so that a client
        // still sending it sees the 413 rather than a reset connection.
        if (ec != std::errc() || n / 4 > o.maxBodyBytes)
            return refuse(c, r, 413, "request body too large");
        if (n > o.maxBodyBytes) {
            r->tooLarge = true;
            return MHD_YES;
        }
        // The whole declared length is taken from the shared budget before any body byte is read.
        if (!reserve(n)) return refuse(c, r, 503, "server busy, try again later");
        r->reserved = n;
        r->in.body.reserve(n);
    }
    return MHD_YES;
}

MHD_Result HttpServer::Impl::onRequest(MHD_Connection* c, const char*, const char*,
                                       const char* upload, std::size_t* uploadSize, void** slot) {
    auto* r = static_cast<Request*>(*slot);
    // `out` is set only by the worker or by a refused submit, just before the connection is
    // resumed.
    if (r->out) {  // resumed: the worker has the answer
        const ApiResponse& out = *r->out;
        // The internal detail goes only to stderr; the client sees status and body alone.
        if (!out.internal.empty()) {
            std::string line = "error: " + loggable(r->method) + " " + loggable(r->path) + ": " +
                               out.internal + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        return answer(c, r, out.status, out.body, out.json, out.allow, stopping);
    }
    if (*uploadSize > 0) {
        std::size_t n = *uploadSize;
        *uploadSize = 0;
        // Dropped bytes count toward the body rate too, so a client still sending a rejected body
        // is not cut as slow.
        watch.bodyBytes(c, n);
        if (r->tooLarge || r->busy) return MHD_YES;  // drained and dropped
        auto& body = r->in.body;
        if (body.size() + n > o.maxBodyBytes) {
            r->tooLarge = true;
        } else if (body.size() + n > r->reserved) {
            // A chunked body: its budget grows as it comes.
            std::size_t more = body.size() + n - r->reserved;
            if (reserve(more))
                r->reserved += more;
            else
                r->busy = true;
        }
        if (r->tooLarge || r->busy) {
            release(*r);
            // Swapping with an empty string also frees the buffer's capacity; the rest of the body
            // takes the early return above.
            std::string().swap(body);
            return MHD_YES;
        }
        body.append(upload, n);
        return MHD_YES;
    }
    if (r->dispatched) return MHD_YES;  // still with a worker
    if (r->tooLarge) return refuse(c, r, 413, "request body too large");
    if (r->busy) return refuse(c, r, 503, "server busy, try again later");
    // The lock is held until the job is submitted, so run() cannot set stopping between this check
    // and the hand-over.
    std::lock_guard dispatching(dispatchMu);
    if (stopping) return refuse(c, r, 503, "server stopping");
    // The watch sets no deadline while a worker holds the request.
    watch.handling(c);
    r->dispatched = true;
    ++handlingCount;
    // Suspending before submitting means the worker's resume can never come before the suspend.
    MHD_suspend_connection(c);
    bool queued = pool->submit([this, r, c] {
        try {
            // The answer is stored before the resume, so the onRequest call that follows the
            // resume finds it.
            r->out = api.handle(r->in);
        } catch (...) {
            ApiResponse e;
            e.status = 500;
            e.body = "internal error";
            r->out = std::move(e);
        }
        MHD_resume_connection(c);
    });
    // A job the pool refuses keeps dispatched set, so requestCompleted still lowers handlingCount;
    // the 503 is answered through the same resume path.
    if (!queued) {
        ApiResponse e;
        e.status = 503;
        e.body = "server busy, try again later";
        r->out = std::move(e);
        MHD_resume_connection(c);
    }
    return MHD_YES;
}

void HttpServer::Impl::reaper() {
    std::unique_lock lk(mu);
    while (!stopRequested) {
        // Wakes every 200 ms or on stop(), so a deadline is enforced up to about 200 ms late.
        cv.wait_for(lk, std::chrono::milliseconds(200));
        // shutdown() makes the connection thread see the end of the stream
        // and close it; the descriptor stays libmicrohttpd's to close.
        watch.expire([](int fd) {
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        });
    }
}

HttpServer::~HttpServer() {
    // After run() has finished, daemon is null and sock.fd is -1, so this closes nothing twice; it
    // covers a server that was bound but never run or whose run failed.
    if (!impl_) return;
    if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
    if (impl_->sock.fd >= 0) ::close(impl_->sock.fd);
}

vl::Result<std::unique_ptr<HttpServer>> HttpServer::create(const Api& api, const HttpOptions& o) {
    std::unique_ptr<HttpServer> s(new HttpServer());
    s->impl_ = std::make_unique<Impl>(api, o);
    if (!o.tlsCert.empty()) {
        auto cert = readFile(o.tlsCert);
        auto key = readFile(o.tlsKey);
        // The files are read and the pair checked here, so a bad certificate fails before anything
        // is bound.
        if (!cert || !key || !validKeyPair(*cert, *key))
            return vl::err("cannot load the TLS certificate or key");
        s->impl_->certPem = std::move(*cert);
        s->impl_->keyPem = std::move(*key);
    }
    return s;
}

vl::Result<int> HttpServer::bind(const std::string& host, int port) {
    // A backlog of 0 or less asks systemBacklog() for the value.
    int backlog = impl_->o.backlog > 0 ? impl_->o.backlog : systemBacklog();
    auto sock = openListenSocket(host, port, backlog);
    if (!sock) return sock.error();
    impl_->sock = *sock;
    return sock->port;
}

vl::Status HttpServer::run() {
    Impl& im = *impl_;
    if (im.sock.fd < 0) return vl::err("listening failed: not bound");
    im.pool = std::make_unique<WorkerPool>(im.o.threads, im.o.maxQueued);
    // MHD_ALLOW_SUSPEND_RESUME is what lets onRequest suspend a connection while a worker runs.
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (!im.certPem.empty()) flags |= MHD_USE_TLS;
    // The pool holds the head, the read buffer and the answer's headers.
    std::size_t memory = im.o.maxHeadBytes + (16 << 10);
    std::vector<MHD_OptionItem> opts = {
        {MHD_OPTION_LISTEN_SOCKET, im.sock.fd, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(im.o.maxConnections), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(im.o.idleTimeout.count()), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(memory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&notifyConnection), &im},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&requestCompleted), &im},
    };
    if (!im.certPem.empty()) {
        // certPem and keyPem live in Impl, which outlives the daemon stopped at the end of run();
        // std::string data() is NUL-terminated.
        opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, im.certPem.data()});
        opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, im.keyPem.data()});
        opts.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                        const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    opts.push_back({MHD_OPTION_END, 0, nullptr});
    im.daemon = MHD_start_daemon(flags, 0, &acceptPolicy, &im, &accessHandler, &im,
                                 MHD_OPTION_ARRAY, opts.data(), MHD_OPTION_END);
    if (!im.daemon) return vl::err("listening failed");
    std::thread reaper([&im] { im.reaper(); });
    // Set only once the daemon is up; running() reports it.
    im.serving = true;
    {
        std::unique_lock lk(im.mu);
        // The predicate catches a stop() that came before this wait began.
        im.cv.wait(lk, [&] { return im.stopRequested; });
    }
    // The reaper ends before the drain, so no deadline cuts a connection while stopping; the idle
    // timeout still applies.
    reaper.join();
    // No new connections; requests already with a worker are answered, new
    // requests on open connections are refused, for at most 10 seconds.
    {
        std::lock_guard lk(im.dispatchMu);
        im.stopping = true;
    }
    // The quiesced socket is ours to close, but only once the daemon has
    // stopped: its thread may still be taking it out of its epoll set.
    MHD_socket listen = MHD_quiesce_daemon(im.daemon);
    auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    // handlingCount drops in requestCompleted, after the answer has gone out, not when the worker
    // returns.
    while (im.handlingCount > 0 && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    im.pool.reset();  // every job has resumed its connection
    MHD_stop_daemon(im.daemon);
    im.daemon = nullptr;
    if (listen != MHD_INVALID_SOCKET) ::close(listen);
    // Cleared so the destructor does not close the socket again.
    im.sock.fd = -1;
    im.serving = false;
    return {};
}

void HttpServer::stop() {
    {
        std::lock_guard lk(impl_->mu);
        // Set under the mutex so neither the reaper nor run()'s wait can miss it between checking
        // and sleeping.
        impl_->stopRequested = true;
    }
    impl_->cv.notify_all();
}

bool HttpServer::running() const {
    return impl_->serving;
}

}  // namespace vls
