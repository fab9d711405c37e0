#include "vault/file_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vault/json.h"

namespace vl {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void preferHugePages(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
    if (n < 2 * kHugePage) return;
    auto from = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
    auto to = (reinterpret_cast<std::uintptr_t>(p) + n) / kHugePage * kHugePage;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

FileText::FileText(std::size_t capacity) : capacity_(capacity) {
    const std::size_t bytes = capacity + json::kPadding;
    if (bytes >= 2 * kHugePage) {
        // Fresh anonymous memory is zero already and, in huge pages, faults
        // in 2 MiB at a time instead of 4 KiB.
        std::size_t len = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            // Only where the text fills whole huge pages: a partly used one
            // would be memory for nothing.
            ::madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
            data_ = static_cast<char*>(p);
            mapped_ = len;
            return;
        }
    }
    data_ = static_cast<char*>(std::malloc(bytes));
    if (data_ == nullptr) throw std::bad_alloc();
}

FileText::~FileText() {
    if (mapped_ != 0)
        ::munmap(data_, mapped_);
    else
        std::free(data_);
}

std::shared_ptr<FileText> FileText::copyOf(std::string_view text) {
    auto t = std::make_shared<FileText>(text.size());
    if (!text.empty()) std::memcpy(t->data(), text.data(), text.size());
    t->resize(text.size());
    return t;
}

std::string_view FileText::keep(std::string_view piece) {
    if (mapped_ == 0 || !contains(piece)) return piece;
    char* to = data_ + kept_;
    const std::size_t from = static_cast<std::size_t>(piece.data() - data_);
    if (from < kept_) std::abort();  // pieces come front to back
    std::memmove(to, piece.data(), piece.size());
    kept_ += piece.size();
    // Whole huge pages between the kept part and the piece's end are read
    // and moved from already.
    const std::size_t free = (kept_ + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t upTo = (from + piece.size()) / kHugePage * kHugePage;
    if (upTo > free && upTo > released_) {
        const std::size_t start = std::max(free, released_);
        ::madvise(data_ + start, upTo - start, MADV_DONTNEED);
        released_ = upTo;
    }
    return {to, piece.size()};
}

void FileText::endKeeping() {
    if (mapped_ == 0) return;
    const std::size_t page = 4096;
    const std::size_t start = (kept_ + page - 1) / page * page;
    if (start < mapped_) ::madvise(data_ + start, mapped_ - start, MADV_DONTNEED);
    size_ = kept_;
}

void FileText::resize(std::size_t n) {
    if (n > capacity_) std::abort();  // a programming fault
    size_ = n;
    std::memset(data_ + n, 0, json::kPadding);
}

}  // namespace vl
