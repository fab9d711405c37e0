#include "vault/secret.h"

#include <sodium.h>

#include <cstdlib>

namespace vl {

void wipe(void* p, std::size_t n) noexcept {
    if (p != nullptr && n > 0) sodium_memzero(p, n);
}

Key::Key(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kSize) std::abort();  // programmer error
    std::copy(bytes.begin(), bytes.end(), b_.begin());
    set_ = true;
}

bool Key::operator==(const Key& o) const {
    return set_ == o.set_ && sodium_memcmp(b_.data(), o.b_.data(), kSize) == 0;
}

void SecretString::assign(std::string_view s) {
    clear();
    buf_.reserve(s.size());
    buf_.assign(s.begin(), s.end());
}

void SecretString::push_back(char c) {
    if (buf_.size() == buf_.capacity()) {
        // Grow by hand so the old buffer is wiped rather than freed as is.
        std::vector<char> bigger;
        bigger.reserve(buf_.capacity() < 32 ? 64 : buf_.capacity() * 2);
        bigger.assign(buf_.begin(), buf_.end());
        clear();
        buf_ = std::move(bigger);
    }
    buf_.push_back(c);
}

void SecretString::clear() {
    wipe(buf_.data(), buf_.capacity());
    buf_.clear();
}

}  // namespace vl
