// Key derivation with the default parameters (Argon2id, 64 MiB, 3 passes,
// 4 lanes) in a fresh process, against Debian's argon2 tool with the same
// parameters, as an unlocking `vl` pays it.
//
//   bench_derive                 30 rounds side by side (after one warm-up):
//                                medians and the median of the pairs' ratios
//   bench_derive once [CORE]     one Derive, the process the above times;
//                                CORE (avx512, avx2, sse2, portable) forces that
//                                compression core
//
// The program links only what Derive needs, so its start-up is not that of
// the whole library.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vault/argon2.h"
#include "vault/crypto.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "correct horse battery staple";
constexpr const char* kSalt = "0123456789abcdef";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int once(const char* core) {
    if (core != nullptr) {
        std::string c = core;
        Argon2Core want = c == "avx512" ? Argon2Core::Avx512
                          : c == "avx2" ? Argon2Core::Avx2
                          : c == "sse2" ? Argon2Core::Sse2
                                        : Argon2Core::Portable;
        if (!forceArgon2Core(want)) {
            std::fprintf(stderr, "this CPU cannot run the %s core\n", core);
            return 2;
        }
    }
    KDF k = NewKDF();
    k.Salt.assign(kSalt, kSalt + 16);
    return Derive(kPassword, k).ok() ? 0 : 1;
}

// Each command runs through one shell, so both sides pay the same for it.
bool timed(const std::string& cmd, double& ms) {
    auto t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return rc == 0;
}

// Our side's time swings more than the tool's on a shared machine (it is
// bound by memory, the tool by arithmetic): enough rounds for a steady median.
constexpr int kRounds = 30;

int sideBySide(const char* self) {
    const std::string ours = std::string("'") + self + "' once";
    const std::string tool = std::string("printf '%s' '") + kPassword + "' | argon2 " + kSalt +
                             " -id -t 3 -k 65536 -p 4 -l 32 -r >/dev/null";
    std::vector<double> a, b, ratio;
    for (int round = 0; round <= kRounds; ++round) {
        double x = 0, y = 0;
        if (!timed(ours, x)) {
            std::printf("derive: %s failed\n", ours.c_str());
            return 1;
        }
        if (!timed(tool, y)) {
            std::printf("derive: Debian's argon2 tool is missing (apt-get install argon2)\n");
            return 1;
        }
        if (round == 0) continue;  // warm-up
        a.push_back(x);
        b.push_back(y);
        ratio.push_back(x / y);
    }
    const char* names[] = {"portable", "sse2", "avx2", "avx512"};
    std::printf(
        "derive (fresh process, %s core): ours %.1f ms, argon2 tool %.1f ms (medians of %d), "
        "ratio %.2f (median of the pairs)\n",
        names[static_cast<int>(argon2Core())], median(a), median(b), kRounds, median(ratio));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "once") return once(argc > 2 ? argv[2] : nullptr);
    return sideBySide(argv[0]);
}
