// RFC 3339 times: parsing never misbehaves, and an accepted time written out
// reads back as the same instant in the same offset, written the same way.
#include "fuzz.h"
#include "vault/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vl;
    auto t = parseRFC3339(fuzz::text(data, size));
    if (!t.ok()) return 0;
    VL_FUZZ_CHECK(t->nsec >= 0 && t->nsec <= 999'999'999);
    std::string written = formatRFC3339(*t);
    auto back = parseRFC3339(written);
    VL_FUZZ_CHECK(back.ok());
    VL_FUZZ_CHECK(back->identical(*t));
    VL_FUZZ_CHECK(formatRFC3339(*back) == written);
    auto seconds = parseRFC3339(formatRFC3339Seconds(*t));
    VL_FUZZ_CHECK(seconds.ok());
    VL_FUZZ_CHECK(seconds->unix == t->unix && seconds->nsec == 0 && seconds->offset == t->offset);
    return 0;
}
