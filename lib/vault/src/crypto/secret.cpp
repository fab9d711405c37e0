#include "vault/secret.h"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "vault/crypto.h"

namespace vl {
namespace {

// Keys are few and small, so they share pages: each page is excluded from
// core dumps and locked once, and its 32-byte slots are handed out and taken
// back. Pages are never returned; a slot is wiped when its key goes.
class KeyPages {
  public:
    std::uint8_t* take() {
        std::lock_guard lock(mu_);
        if (free_.empty()) grow();
        std::uint8_t* p = free_.back();
        free_.pop_back();
        return p;
    }
    void give(std::uint8_t* p) noexcept {
        wipe(p, Key::kSize);
        std::lock_guard lock(mu_);
        free_.push_back(p);  // capacity reserved by grow(): never allocates
    }

  private:
    void grow() {
        const long sys = sysconf(_SC_PAGESIZE);
        const std::size_t page = sys > 0 ? static_cast<std::size_t>(sys) : 4096;
        void* m = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();  // out of memory
        // Best effort: an old kernel may not know the advice, and the
        // locked-memory limit may be spent. Neither stops the program.
        (void)madvise(m, page, MADV_DONTDUMP);
        (void)mlock(m, page);
        auto* base = static_cast<std::uint8_t*>(m);
        const std::size_t slots = page / Key::kSize;
        total_ += slots;
        free_.reserve(total_);
        for (std::size_t i = slots; i-- > 0;) free_.push_back(base + i * Key::kSize);
    }

    std::mutex mu_;
    std::vector<std::uint8_t*> free_;
    std::size_t total_ = 0;
};

KeyPages& keyPages() {
    static KeyPages* pages = new KeyPages;  // outlives every static Key
    return *pages;
}

constexpr std::uint8_t kNoKey[Key::kSize] = {};

}  // namespace

void wipe(void* p, std::size_t n) noexcept {
    if (p != nullptr && n > 0) sodium_memzero(p, n);
}

void SecretString::assign(std::string_view s) {
    if (!s.empty() && s.data() >= buf_.data() && s.data() < buf_.data() + buf_.size()) {
        // A part of our own text: keep it, wipe the rest.
        SecretString part(s);
        *this = std::move(part);
        return;
    }
    clear();
    append(s);
}

void SecretString::clear() noexcept {
    wipe(buf_.data(), buf_.size());
    buf_.clear();
}

void SecretString::resize(std::size_t n) {
    // As std::string: a length no memory can hold is refused before any
    // allocation is asked for (the vector's own bound is the whole range).
    if (n > static_cast<std::size_t>(PTRDIFF_MAX) / 2)
        throw std::length_error("SecretString::resize");
    if (n < buf_.size()) wipe(buf_.data() + n, buf_.size() - n);
    buf_.resize(n);
}

Key::Key(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kSize) std::abort();  // programmer error
    p_ = acquire();
    std::copy(bytes.begin(), bytes.end(), p_);
}

Key Key::random() {
    return make([](std::span<std::uint8_t, kSize> out) {
        randomBytes(out);
        return true;
    });
}

Key Key::clone() const {
    if (empty()) return Key();
    return Key(bytes());
}

const std::uint8_t* Key::data() const {
    return p_ != nullptr ? p_ : kNoKey;
}

bool Key::operator==(const Key& o) const {
    return empty() == o.empty() && sodium_memcmp(data(), o.data(), kSize) == 0;
}

std::uint8_t* Key::acquire() {
    return keyPages().take();
}

void Key::release() noexcept {
    if (p_ != nullptr) keyPages().give(std::exchange(p_, nullptr));
}

}  // namespace vl
