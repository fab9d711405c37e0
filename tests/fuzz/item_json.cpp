// The revision plaintext (Item JSON), read and written the way decrypt and
// seal do it, in wiping buffers: reading never misbehaves, and what is read
// writes out as a text that reads back to the same item and writes out byte
// for byte the same again.
#include "fuzz.h"
#include "vault/records.h"

namespace {

vl::Status readItem(vl::SecretString text, vl::Item& item) {
    return vl::json::parseInPlace(text, [&](vl::json::Value root) { return vl::read(root, item); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vl;
    Item item;
    if (!readItem(SecretString(fuzz::text(data, size)), item).ok()) return 0;
    SecretString written = json::encodeSecret(item);
    Item back;
    VL_FUZZ_CHECK(readItem(written, back).ok());
    VL_FUZZ_CHECK(back == item);
    VL_FUZZ_CHECK(json::encodeSecret(back) == written);
    return 0;
}
