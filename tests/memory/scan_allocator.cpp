/*
 * Replaces malloc, free, realloc, the aligned allocators and the C++ new and delete operators with
 * thin wrappers over glibc's __libc_* entry points, so that every free first hands its block to
 * scanBlock. watch and watchHexRun fill shared atomic state (slot texts, a hex-run length), and
 * scanBlock reads that state on whichever thread frees. A match goes to report, which counts it,
 * keeps the first hit's size and name, and prints a backtrace for the first few hits. hits,
 * firstHitSize and firstHitName read those results until reset clears them. When VL_SCAN_ALLOCATOR
 * is 0, only this bookkeeping is built and active returns false.
 */
#include "scan_allocator.h"

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef VL_SCAN_ALLOCATOR
// The allocator is replaced by default; a build that defines VL_SCAN_ALLOCATOR as 0 keeps the
// system allocator.
#define VL_SCAN_ALLOCATOR 1
#endif

namespace vl::test::scan {
namespace {

// Watched texts live in static slots: a slot is filled before its size is
// published, and the flows' threads only ever read them.
struct Slot {
    const char* name = nullptr;
    // Fixed capacity: watch aborts on a marker longer than this array rather than truncating it.
    char text[128] = {};
    // Zero marks a slot as empty, and scanBlock skips such slots; so stopWatching disarms every
    // slot even for a thread that read the old count.
    std::atomic<std::size_t> size{0};
};
Slot gSlots[kMaxMarkers];
std::atomic<std::size_t> gSlotCount{0};
std::atomic<const char*> gHexName{nullptr};
std::atomic<std::size_t> gHexDigits{0};
std::atomic<std::size_t> gHits{0};
// Zero means no hit yet; report swaps in a size only from zero, so later hits never overwrite the
// first.
std::atomic<std::size_t> gFirstSize{0};
std::atomic<const char*> gFirstName{nullptr};
// reset does not clear this, so at most kMaxTraces backtraces are printed in the whole process.
std::atomic<int> gTraces{0};
// Backtraces printed for the first few hits: the frame that freed the block
// is the one that forgot to wipe it.
constexpr int kMaxTraces = 4;
// Set while a block is being scanned; a free made during the scan or report on the same thread is
// then not scanned, which keeps scanBlock from re-entering itself.
[[maybe_unused]] thread_local bool tInside = false;

}  // namespace

void watch(const char* name, std::string_view marker) {
    std::size_t i = gSlotCount.load();
    // The slot is filled in this order: text, then size, then count. A thread that reads the new
    // count therefore finds a complete slot.
    if (i == kMaxMarkers || marker.empty() || marker.size() > sizeof gSlots[i].text) std::abort();
    gSlots[i].name = name;
    std::memcpy(gSlots[i].text, marker.data(), marker.size());
    gSlots[i].size.store(marker.size());
    gSlotCount.store(i + 1);
}

// Only one hex watch exists; a second call replaces both the name and the length.
void watchHexRun(const char* name, std::size_t digits) {
    gHexName.store(name);
    gHexDigits.store(digits);
}

// The texts stay in their slots, but with their sizes at zero they are never compared again.
void stopWatching() {
    gHexDigits.store(0);
    gSlotCount.store(0);
    for (Slot& s : gSlots) s.size.store(0);
}

std::size_t hits() {
    return gHits.load();
}

std::size_t firstHitSize() {
    return gFirstSize.load();
}

const char* firstHitName() {
    const char* n = gFirstName.load();
    // Returns an empty string before any hit, so callers can print the result without a null
    // check.
    return n != nullptr ? n : "";
}

// Watched texts and the trace budget are left as they are; only the results are cleared.
void reset() {
    gHits.store(0);
    gFirstSize.store(0);
    gFirstName.store(nullptr);
}

#if VL_SCAN_ALLOCATOR
bool active() {
    return true;
}

namespace {

void report(std::size_t size, const char* name) {
    std::size_t expected = 0;
    if (gFirstSize.compare_exchange_strong(expected, size)) gFirstName.store(name);
    gHits.fetch_add(1);
    // Counting goes on after the trace budget is spent, and it also goes on when VL_SCAN_QUIET
    // silences the traces.
    if (gTraces.fetch_add(1) >= kMaxTraces || std::getenv("VL_SCAN_QUIET") != nullptr) return;
    char line[160];
    int n =
        std::snprintf(line, sizeof line,
                      "scan allocator: freed a block of %zu bytes holding %s, at:\n", size, name);
    (void)!::write(2, line, static_cast<std::size_t>(n));
    // Output goes through write and backtrace_symbols_fd straight to descriptor 2, with no stdio
    // buffer in between.
    void* frames[40];
    int depth = backtrace(frames, 40);
    backtrace_symbols_fd(frames, depth, 2);
}

bool isHex(unsigned char c) {
    // Lower case only: an upper-case letter ends a run.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A maximal run of exactly `digits` hex digits somewhere in the block.
bool holdsHexRun(const unsigned char* p, std::size_t size, std::size_t digits) {
    std::size_t run = 0;
    // The loop runs one step past the end, so a run that reaches the block's end is still checked.
    // With digits 4, "xabcd" matches at i == 5, while "abcde1" (a run of 6) does not match.
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && isHex(p[i])) {
            ++run;
            continue;
        }
        if (run == digits) return true;
        run = 0;
    }
    return false;
}

void scanBlock(void* p) {
    if (p == nullptr || tInside) return;
    std::size_t count = gSlotCount.load();
    std::size_t digits = gHexDigits.load();
    if (count == 0 && digits == 0) return;
    // The whole usable size is scanned, which can exceed the size that was requested.
    std::size_t size = malloc_usable_size(p);
    tInside = true;
    const char* found = nullptr;
    // The first matching slot in watch order wins. The hex check below runs only when no literal
    // text matched, so each block is reported at most once.
    for (std::size_t i = 0; i < count && found == nullptr; ++i) {
        std::size_t m = gSlots[i].size.load();
        if (m != 0 && size >= m && memmem(p, size, gSlots[i].text, m) != nullptr)
            found = gSlots[i].name;
    }
    if (found == nullptr && digits != 0 &&
        holdsHexRun(static_cast<const unsigned char*>(p), size, digits))
        found = gHexName.load();
    if (found != nullptr) report(size, found);
    tInside = false;
}

// backtrace() loads its unwinder on first use, which allocates: do that
// before any block is scanned.
[[maybe_unused]] const int kWarm = [] {
    void* frames[2];
    return backtrace(frames, 2);
}();

}  // namespace
#else
bool active() {
    return false;
}
#endif

}  // namespace vl::test::scan

#if VL_SCAN_ALLOCATOR
extern "C" {
// glibc's internal entry points: the wrappers below reach the real allocator through them without
// calling themselves.
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) {
    return __libc_malloc(n);
}

void free(void* p) {
    // The scan runs before the block goes back, while its contents are still intact.
    vl::test::scan::scanBlock(p);
    __libc_free(p);
}

void* calloc(std::size_t a, std::size_t b) {
    return __libc_calloc(a, b);
}

void* realloc(void* p, std::size_t n) {
    // A null pointer acts as malloc. A size of zero releases the block through the scanning free
    // and returns nullptr.
    if (p == nullptr) return __libc_malloc(n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    // Always a new block, so the old one is scanned before it goes back.
    void* q = __libc_malloc(n);
    // If the new allocation fails, the old block is left untouched and still owned by the caller.
    if (q == nullptr) return nullptr;
    std::size_t old = malloc_usable_size(p);
    // Copies the smaller of the old usable size and n. For example, with an old size of 24, a
    // request of 100 copies 24 bytes and a request of 10 copies 10.
    std::memcpy(q, p, old < n ? old : n);
    free(p);
    return q;
}

void* memalign(std::size_t align, std::size_t n) {
    return __libc_memalign(align, n);
}

void* aligned_alloc(std::size_t align, std::size_t n) {
    return __libc_memalign(align, n);
}

// Reports failure through the return value, and *out is not written in that case.
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    void* p = __libc_memalign(align, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t n) {
    return __libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), n);
}
}

void* operator new(std::size_t n) {
    // A zero-byte request asks for one byte, so the result is non-null; exhaustion throws
    // std::bad_alloc instead of returning null.
    if (void* p = malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = __libc_memalign(static_cast<std::size_t>(a), n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return operator new(n, a);
}
// Every delete form goes to free, ignoring the size and alignment arguments, so C++ releases are
// scanned like C ones.
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete[](void* p) noexcept {
    free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    free(p);
}
#endif
