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

// Starts counting freed blocks that contain `marker` as well as any texts
// watched already (at most kMaxMarkers). The text is copied into static
// storage; `name` (a literal) says in reports which one was found.
inline constexpr std::size_t kMaxMarkers = 4;
void watch(const char* name, std::string_view marker);
// Also counts freed blocks that hold a run of exactly `digits` lower-case hex
// digits: a text of that shape that the test cannot know in advance (0: off).
void watchHexRun(const char* name, std::size_t digits);
// Stops watching anything.
void stopWatching();

// Freed blocks that held a watched text since the last reset().
std::size_t hits();
// The size of the first such block (0 if none) and the name of what it held.
std::size_t firstHitSize();
const char* firstHitName();
void reset();

}  // namespace vl::test::scan
