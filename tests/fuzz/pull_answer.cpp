// The sync client's reading of a pull answer: never misbehaves, keeps its
// promise (no revision without an entry id or with a number below 1), and
// every revision it accepts reads back the same after writing.
#include "fuzz.h"
#include "sync/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vl;
    std::vector<Version> pulled;
    SecretString body(fuzz::text(data, size));
    if (!sync::intoPull(pulled)(body).ok()) return 0;
    for (const Version& v : pulled) {
        VL_FUZZ_CHECK(!v.EntryID.empty());
        VL_FUZZ_CHECK(v.N >= 1);
        std::string written = json::encode(v);
        Version back;
        VL_FUZZ_CHECK(json::decode(written, back).ok());
        VL_FUZZ_CHECK(json::encode(back) == written);
    }
    return 0;
}
