// A replacement for the process's allocator that, on every free, looks for a
// watched text in the block being freed. A secret that is wiped before its
// memory goes back leaves nothing to find; a forgotten copy (a parser buffer,
// a moved-from string, a grown vector's old block) is counted.
//
// malloc, calloc, realloc, the aligned forms, free and the C++ operators new
// and delete all pass through it, so every library in the process is
// covered. realloc always moves, so the old block is scanned too.
//
// Not available under AddressSanitizer, which owns malloc itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace vl::test::scan {

// False in a build where the allocator is not replaced.
bool active();

// Starts counting freed blocks that contain `marker`, which must stay valid
// and must not itself live in heap memory. An empty marker stops watching.
void watch(std::string_view marker);

// Freed blocks that held the marker since the last reset().
std::size_t hits();
// The size of the first such block (0 if none).
std::size_t firstHitSize();
void reset();

}  // namespace vl::test::scan
