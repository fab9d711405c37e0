// Sync client figures, each against a fresh vl-server on 127.0.0.1:
//   join: a new device joins an account of 10,000 revisions (cheap KDF
//         parameters, so the figure is the join beyond its two derivations);
//   push: one sync pushing 1,000 new revisions;
//   no-change sync of a 100,000-revision vault (target: under 300 ms of
//         client time). Its revisions carry server times, as after earlier
//         syncs, so nothing is exchanged; the server holds none of them.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server_process.h"
#include "test_vault.h"
#include "vault/sync.h"
#include "vault/vault.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kMaster = "benchmark master password";

// User plus system CPU time of the whole process, every thread included, in milliseconds; seconds
// and microseconds are summed separately and then scaled.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Wall clock and CPU time are both read at construction, so report gives the cost since the Timer
// was made and can be called more than once.
struct Timer {
    Clock::time_point wall = Clock::now();
    double cpu = cpuMs();
    void report(const char* what) const {
        double w = std::chrono::duration<double, std::milli>(Clock::now() - wall).count();
        std::printf("%-44s %10.1f ms wall %10.1f ms client cpu\n", what, w, cpuMs() - cpu);
    }
};

// Deterministic for each index. i % 500 repeats 500 URLs, and i * 7919 stays within int for every
// i used here, at most 99,999 × 7919 = 791,892,081.
Item sample(int i) {
    Item it;
    it.Name = "entry " + std::to_string(i);
    it.Username = "user" + std::to_string(i) + "@example.com";
    it.Password = "correct-horse-" + std::to_string(i * 7919);
    it.URL = "https://site" + std::to_string(i % 500) + ".example.com/login";
    return it;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "sync_bench: %s\n", what.c_str());
    std::exit(1);
}

// Creates the vault with the fast test KDF and registers it with an empty code; any error ends the
// process through die.
VaultPtr account(test::ServerProcess& srv, const std::string& path) {
    KDF kdf = test::fastKDF();
    VaultResult v = Create(path, "bench@example.com", kMaster, srv.base(), &kdf);
    if (v.error) die(v.error->text);
    if (auto s = Register(*v.vault, Context::background(), ""); !s.ok()) die(s.error().text);
    return std::move(v.vault);
}

void benchJoinAndPush(const test::TempDir& dir) {
    test::ServerProcess srv(dir.file("server-join"), test::openServerFlags());
    VaultPtr a = account(srv, dir.file("a.json"));
    for (int i = 0; i < 10'000; ++i)
        if (!a->append("", sample(i)).ok()) std::abort();
    {
        Timer t;
        SyncCounts c = Sync(*a, Context::background());
        if (c.error) die(c.error->text);
        t.report("push 10,000 revisions (setting up)");
    }
    {
        Timer t;
        VaultResult b = Join(Context::background(), dir.file("b.json"), srv.base(),
                             "bench@example.com", kMaster);
        if (b.error) die(b.error->text);
        // The count check makes sure the timed join pulled everything.
        if (b.vault->file().Versions.size() != 10'000) die("join pulled too little");
        t.report("join an account of 10,000 revisions");
    }
    // Indices from 20,000 upward keep the new items distinct from the first 10,000.
    for (int i = 0; i < 1'000; ++i)
        if (!a->append("", sample(20'000 + i)).ok()) std::abort();
    {
        Timer t;
        SyncCounts c = Sync(*a, Context::background());
        // Any error, or a pushed count other than exactly 1,000, ends the run.
        if (c.error || c.pushed != 1'000) die("push of 1,000 failed");
        t.report("sync pushing 1,000 new revisions");
    }
}

void benchNoChange(const test::TempDir& dir) {
    test::ServerProcess srv(dir.file("server-quiet"), test::openServerFlags());
    VaultPtr v = account(srv, dir.file("big.json"));
    Time recorded = Time::nowUTC().addSeconds(-3600);
    for (int i = 0; i < 100'000; ++i)
        if (!v->append("", sample(i)).ok()) std::abort();
    if (auto s = v->Save(); !s.ok()) die(s.error().text);
    // As if every revision had been pushed an hour ago.
    v = test::reopenEdited(*v, kMaster, [&](File& f) {
        for (Version& r : f.Versions) r.ServerTime = recorded;
        f.Cursor = recorded;
    });
    // Each of three runs is timed on its own and must exchange nothing.
    for (int run = 0; run < 3; ++run) {
        Timer t;
        SyncCounts c = Sync(*v, Context::background());
        if (c.error || c.pushed || c.pulled) die("the no-change sync exchanged something");
        t.report("no-change sync, 100,000 revisions");
    }
    {
        Timer t;
        // Encoding is timed apart from the write; the size is printed in decimal megabytes.
        std::string text = encodeVaultFile(v->file());
        t.report("  of which encoding the vault file text");
        std::printf("%-44s %10.1f MB\n", "  vault file size", text.size() / 1e6);
    }
    // A fresh Timer, declared after the inner scope ends, so this figure covers the whole Save,
    // encoding included.
    Timer t;
    if (auto s = v->Save(); !s.ok()) die(s.error().text);
    t.report("  of which the whole vault file write");
}

}  // namespace

int main() {
    // One temporary directory holds the files of both benchmarks; each starts its own server in
    // its own subfolder.
    test::TempDir dir;
    benchJoinAndPush(dir);
    benchNoChange(dir);
    return 0;
}
