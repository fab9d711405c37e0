// Vault store benchmarks. Each prints its figures; run without arguments for
// all of them. Ratios are measured side by side in one run, since this
// machine's speed drifts. Key derivation has its own program, bench_derive.
//
//   bench_vault open     read a 100,000-revision vault in a fresh process
//   bench_vault list     List on 10,000 live entries
//   bench_vault put      Put (durable save) on a 100,000-revision vault
//   bench_vault shared   what the save lock and the change check add to Put
//                        (10,000 entries; 100,000 revisions)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "vault/file_io.h"
#include "vault/vault.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

KDF cheapKDF() {
    KDF k = NewKDF();
    k.Time = 1;
    k.MemKiB = 8;
    k.Threads = 1;
    return k;
}

std::string tempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "vl-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    return t;
}

// A vault with `entries` entries and `revisions` revisions in all.
VaultPtr makeVault(const std::string& path, int entries, int revisions) {
    KDF k = cheapKDF();
    VaultPtr v = std::move(Create(path, "bench@example.com", "master", "", &k).vault);
    std::vector<std::string> ids;
    for (int i = 0; i < revisions; ++i) {
        Item it;
        it.Name = "Entry " + std::to_string(i % entries);
        it.Username = "user" + std::to_string(i) + "@example.com";
        it.Password = "correct horse battery staple " + std::to_string(i);
        it.URL = "https://site" + std::to_string(i % entries) + ".example.com/login";
        it.Notes = "Some notes about this login, long enough to look like real ones. #" +
                   std::to_string(i);
        std::string id = i < entries ? "" : ids[static_cast<std::size_t>(i % entries)];
        auto r = v->append(id, it);
        if (!r.ok()) std::abort();
        if (i < entries) ids.push_back(r->id);
    }
    if (!v->Save().ok()) std::abort();
    return v;
}

long peakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// This process's processor time (user + system) in ms: on a shared machine
// the wall time also counts the waits for a processor.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void benchOpenChild(const std::string& path) {
    const double c0 = cpuMs();
    auto t0 = Clock::now();
    auto v = read(path);
    auto t1 = Clock::now();
    const double c1 = cpuMs();
    if (!v.ok()) std::abort();
    std::printf("%.2f %ld %zu %.2f\n", ms(t1 - t0), peakRssKiB(), (*v)->file().Versions.size(),
                c1 - c0);
}

void benchOpen(const char* self) {
    std::string dir = tempDir(), path = dir + "/vault.json";
    makeVault(path, 10000, 100000);
    auto size = std::filesystem::file_size(path);
    std::vector<double> times, cpu;
    long rss = 0;
    for (int round = 0; round < 5; ++round) {
        std::string cmd = std::string(self) + " open-child " + path;
        FILE* p = popen(cmd.c_str(), "r");
        double t, c;
        long r;
        std::size_t n;
        if (std::fscanf(p, "%lf %ld %zu %lf", &t, &r, &n, &c) != 4) std::abort();
        pclose(p);
        times.push_back(t);
        cpu.push_back(c);
        rss = std::max(rss, r);
    }
    std::printf(
        "open: %zu-byte file (100000 revisions): read %.1f ms, processor time %.1f ms (medians "
        "of 5, fresh process), peak RSS %.1f MiB = %.2fx the file\n",
        static_cast<std::size_t>(size), median(times), median(cpu), rss / 1024.0,
        rss * 1024.0 / static_cast<double>(size));
    std::filesystem::remove_all(dir);
}

void benchList() {
    std::string dir = tempDir();
    VaultPtr v = makeVault(dir + "/vault.json", 10000, 10000);
    std::vector<double> times;
    for (int round = 0; round < 7; ++round) {
        auto t0 = Clock::now();
        auto l = v->List();
        auto t1 = Clock::now();
        if (!l.ok() || l->size() != 10000) std::abort();
        times.push_back(ms(t1 - t0));
    }
    std::printf("list: 10000 live entries in %.1f ms (median of 7)\n", median(times));
    std::filesystem::remove_all(dir);
}

void benchPut() {
    std::string dir = tempDir(), path = dir + "/vault.json", twin = dir + "/twin.json";
    makeVault(path, 10000, 100000);
    // As a user meets it: opened from the file, not made in this process.
    auto opened = Open(path, "master");
    if (!opened.ok()) std::abort();
    VaultPtr v = std::move(*opened);
    std::vector<double> total, encode, write;
    for (int round = 0; round < 5; ++round) {
        // Whole strings, not bare literals: GCC 12 at -O3 warns falsely
        // (-Wmaybe-uninitialized) when a short literal is assigned here.
        Item it;
        it.Name = std::string("New");
        it.Password = std::string("pw");
        auto t0 = Clock::now();
        auto r = v->Put("", it);
        auto t1 = Clock::now();
        if (!r.ok()) std::abort();
        total.push_back(ms(t1 - t0));
        // The same work split in two: the text, then the durable write (of
        // a twin file: the vault's own would look changed by another program).
        auto e0 = Clock::now();
        std::string text = encodeVaultFile(v->file());
        auto e1 = Clock::now();
        if (!writeFileDurably(twin, text).ok()) std::abort();
        auto e2 = Clock::now();
        encode.push_back(ms(e1 - e0));
        write.push_back(ms(e2 - e1));
    }
    std::printf(
        "put: on 100000 revisions %.1f ms (median of 5): text %.1f ms, write+flush %.1f ms\n",
        median(total), median(encode), median(write));
    std::filesystem::remove_all(dir);
}

// Put against the same work without the lock and the check of the file's
// identity (append, text, durable write of a twin file in the same folder),
// in alternating order round by round, since a flush pays for whatever the
// machine wrote meanwhile; plus the lock and the check timed alone.
void benchShared() {
    struct Size {
        int entries, revisions;
    } sizes[] = {{10000, 10000}, {10000, 100000}};
    for (const Size& z : sizes) {
        std::string dir = tempDir(), path = dir + "/vault.json", twin = dir + "/twin.json";
        VaultPtr v = makeVault(path, z.entries, z.revisions);
        std::vector<double> put, bare, check;
        Item it;
        it.Name = "New";
        it.Password = "pw";
        auto timePut = [&] {
            auto t0 = Clock::now();
            if (!v->Put("", it).ok()) std::abort();
            put.push_back(ms(Clock::now() - t0));
        };
        auto timeBare = [&] {
            auto t0 = Clock::now();
            if (!v->append("", it).ok()) std::abort();
            if (!writeFileDurably(twin, encodeVaultFile(v->file())).ok()) std::abort();
            bare.push_back(ms(Clock::now() - t0));
        };
        for (int round = 0; round < 10; ++round) {
            if (round % 2 == 0) {
                timePut();
                timeBare();
            } else {
                timeBare();
                timePut();
            }
            auto t0 = Clock::now();
            {
                auto lock = SaveLock::acquire(path);
                if (!lock.ok()) std::abort();
                volatile bool same = stampOf(path) == stampOf(path);
                (void)same;
            }
            check.push_back(ms(Clock::now() - t0));
        }
        std::printf(
            "shared: %d entries, %d revisions: Put %.2f ms, without lock and check %.2f ms "
            "(median of 10, alternating): %+.1f%%; lock + check alone %.3f ms = %.2f%% of Put\n",
            z.entries, z.revisions, median(put), median(bare),
            100.0 * (median(put) / median(bare) - 1.0), median(check),
            100.0 * median(check) / median(put));
        std::filesystem::remove_all(dir);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "all";
    if (what == "open-child" && argc > 2) {
        benchOpenChild(argv[2]);
        return 0;
    }
    if (what == "encode" && argc > 2) {  // the text of a saved vault alone, to profile
        auto v = read(argv[2]);
        if (!v.ok()) std::abort();
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            std::string text = encodeVaultFile((*v)->file());
            std::printf("encode %.1f ms, %zu bytes\n", ms(Clock::now() - t0), text.size());
        }
        return 0;
    }
    if (what == "make" && argc > 2) {  // a 100,000-revision vault to profile with
        makeVault(argv[2], 10000, 100000);
        return 0;
    }
    if (what == "open" || what == "all") benchOpen(argv[0]);
    if (what == "list" || what == "all") benchList();
    if (what == "put" || what == "all") benchPut();
    if (what == "shared" || what == "all") benchShared();
    return 0;
}
