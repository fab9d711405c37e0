// The revision plaintext (Item JSON): reading never misbehaves, and what is
// read writes out as a text that reads back to the same item and writes out
// byte for byte the same again.
#include "fuzz.h"
#include "vault/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vl;
    Item item;
    if (!json::decode(fuzz::text(data, size), item).ok()) return 0;
    std::string written = json::encode(item);
    Item back;
    VL_FUZZ_CHECK(json::decode(written, back).ok());
    VL_FUZZ_CHECK(back == item);
    VL_FUZZ_CHECK(json::encode(back) == written);
    return 0;
}
