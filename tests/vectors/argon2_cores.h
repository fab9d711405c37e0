// The Argon2 compression cores a test can run on this CPU, and a guard that
// forces one for the length of a scope.
#pragma once

#include <string>
#include <vector>

#include "vault/argon2.h"

namespace vl::test {

inline std::string coreName(Argon2Core core) {
    switch (core) {
        case Argon2Core::Avx512:
            return "avx512";
        case Argon2Core::Avx2:
            return "avx2";
        case Argon2Core::Sse2:
            return "sse2";
        case Argon2Core::Portable:
            return "portable";
    }
    return "?";
}

class ForcedCore {
  public:
    explicit ForcedCore(Argon2Core core) : ok_(forceArgon2Core(core)) {}
    ~ForcedCore() { forceArgon2Core(std::nullopt); }
    ForcedCore(const ForcedCore&) = delete;
    ForcedCore& operator=(const ForcedCore&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// Every core this CPU runs; the portable one always.
inline std::vector<Argon2Core> runnableCores() {
    std::vector<Argon2Core> out;
    for (Argon2Core c :
         {Argon2Core::Portable, Argon2Core::Sse2, Argon2Core::Avx2, Argon2Core::Avx512}) {
        if (ForcedCore(c).ok()) out.push_back(c);
    }
    return out;
}

}  // namespace vl::test
