// Shared by the fuzz targets: the libFuzzer entry point, and a check that
// aborts with a message (so a broken property is a crash the fuzzer keeps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vl::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

}  // namespace vl::fuzz

#define VL_FUZZ_CHECK(cond) ((cond) ? (void)0 : ::vl::fuzz::fail(#cond, __FILE__, __LINE__))
