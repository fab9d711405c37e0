// The vault file reader: reading never misbehaves, and an accepted file
// written out reads back to a file that writes out byte for byte the same.
#include "fuzz.h"
#include "vault/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vl;
    auto file = decodeVaultFile(fuzz::text(data, size));
    if (!file.ok()) return 0;
    std::string written = encodeVaultFile(*file);
    auto back = decodeVaultFile(written);
    VL_FUZZ_CHECK(back.ok());
    VL_FUZZ_CHECK(back->header == file->header);
    VL_FUZZ_CHECK(back->Versions.size() == file->Versions.size());
    VL_FUZZ_CHECK(encodeVaultFile(*back) == written);
    return 0;
}
