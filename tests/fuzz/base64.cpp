// Base64: decoding never misbehaves, and bytes survive encode then decode.
// The input is read both as Base64 text and as bytes to encode.
#include "fuzz.h"
#include "vault/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vl;
    auto decoded = base64Decode(fuzz::text(data, size));
    if (decoded.ok()) {
        // Whatever was accepted encodes to a text that decodes to the same bytes.
        std::string again = base64Encode(*decoded);
        auto twice = base64Decode(again);
        VL_FUZZ_CHECK(twice.ok());
        VL_FUZZ_CHECK(*twice == *decoded);
    }
    Bytes bytes(data, data + size);
    std::string encoded = base64Encode(bytes);
    VL_FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    auto back = base64Decode(encoded);
    VL_FUZZ_CHECK(back.ok());
    VL_FUZZ_CHECK(*back == bytes);
    return 0;
}
