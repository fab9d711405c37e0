#include "vault/file_text.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "vault/json.h"

namespace vl {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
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
            ::madvise(p, len, MADV_HUGEPAGE);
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

void FileText::resize(std::size_t n) {
    if (n > capacity_) std::abort();  // a programming fault
    size_ = n;
    std::memset(data_ + n, 0, json::kPadding);
}

}  // namespace vl
