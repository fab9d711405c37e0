/*
 * Serves a LoopbackServer front and forwards each request to the upstream port on 127.0.0.1.
 * handle logs method, target and body and copies the hook and rewrite under mu_, then calls them
 * without holding it, so a test can swap them while requests are in flight. Only Authorization is
 * forwarded upstream; an upstream failure becomes 502, and the upstream status and body are
 * relabelled application/json before rewrite runs.
 */
#include "support/proxy.h"

namespace vl::test {

Proxy::Proxy(int upstreamPort) : upstream_(upstreamPort) {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    front_.http.Get(".*", h);
    front_.http.Post(".*", h);
    front_.http.Put(".*", h);
    front_.start();
}

void Proxy::setHook(Hook h) {
    std::lock_guard lock(mu_);
    hook_ = std::move(h);
}

void Proxy::setRewrite(Rewrite r) {
    std::lock_guard lock(mu_);
    rewrite_ = std::move(r);
}

std::vector<std::string> Proxy::requests() {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<std::string> Proxy::bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
}

void Proxy::clearLog() {
    std::lock_guard lock(mu_);
    requests_.clear();
    bodies_.clear();
}

void Proxy::handle(const httplib::Request& req, httplib::Response& res) {
    Hook hook;
    Rewrite rewrite;
    {
        std::lock_guard lock(mu_);
        requests_.push_back(req.method + " " + req.target);
        bodies_.push_back(req.body);
        hook = hook_;
        rewrite = rewrite_;
    }
    // A hook that returns true answers on its own, skipping both upstream and rewrite.
    if (hook && hook(req, res)) return;

    // A new client is made for each request.
    httplib::Client up("127.0.0.1", upstream_);
    up.set_tcp_nodelay(true);
    httplib::Request fwd;
    fwd.method = req.method;
    fwd.path = req.target;
    fwd.body = req.body;
    if (req.has_header("Authorization"))
        fwd.set_header("Authorization", req.get_header_value("Authorization"));
    auto got = up.send(fwd);
    if (!got) {
        res.status = 502;
        res.set_content("proxy: upstream failed", "text/plain");
        return;
    }
    res.status = got->status;
    res.set_content(got->body, "application/json");
    if (rewrite) rewrite(req, res);
}

}  // namespace vl::test
