#include "vault/sealed_blob.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vault/json.h"

namespace vl {
namespace {

constexpr std::array<bool, 256> makeBase64Chars() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                         (c >= '0' && c <= '9') || c == '+' || c == '/';
    return t;
}
constexpr auto kBase64Char = makeBase64Chars();

// The sextet value of a Base64 character known to be valid.
unsigned sextet(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    return c == '+' ? 62u : 63u;
}

std::uint32_t checkedSize(std::size_t n) {
    // Blobs are bounded far below this (vault/limits.h, file_io.h).
    if (n > std::numeric_limits<std::uint32_t>::max()) std::abort();
    return static_cast<std::uint32_t>(n);
}

}  // namespace

SealedBlob::SealedBlob(Bytes b) {
    if (b.empty()) return;
    auto own = std::make_shared<Bytes>(std::move(b));
    data_ = reinterpret_cast<const char*>(own->data());
    size_ = checkedSize(own->size());
    owner_ = std::move(own);
}

SealedBlob SealedBlob::fromBase64(std::shared_ptr<const void> owner, std::string_view text) {
    SealedBlob b;
    if (text.empty()) return b;
    b.owner_ = std::move(owner);
    b.data_ = text.data();
    b.size_ = checkedSize(text.size());
    b.base64_ = true;
    return b;
}

bool SealedBlob::canonicalBase64(std::string_view t) {
    if (t.size() % 4 != 0) return false;
    std::size_t pad = 0;
    if (!t.empty() && t.back() == '=') pad = t[t.size() - 2] == '=' ? 2 : 1;
    const std::size_t body = t.size() - pad;
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    // Every blob of a file is checked when it is read: no early exit, so the
    // loop stays branch-free.
    bool ok = true;
    for (std::size_t i = 0; i < body; ++i) ok &= kBase64Char[p[i]];
    if (!ok) return false;
    // The bits that padding leaves over must be zero, or encoding the bytes
    // again would give another text.
    if (pad == 1) return (sextet(t[body - 1]) & 0x3) == 0;
    if (pad == 2) return (sextet(t[body - 1]) & 0xF) == 0;
    return true;
}

std::size_t SealedBlob::size() const {
    if (!base64_) return size_;
    std::size_t pad = data_[size_ - 1] == '=' ? (data_[size_ - 2] == '=' ? 2 : 1) : 0;
    return size_ / 4 * 3 - pad;
}

Bytes SealedBlob::bytes() const {
    if (!base64_) return Bytes(data_, data_ + size_);
    auto b = base64Decode(std::string_view(data_, size_));
    if (!b.ok()) std::abort();  // checked canonical when made
    return std::move(*b);
}

std::span<const std::uint8_t> SealedBlob::view(Bytes& scratch) const {
    if (!base64_) return {reinterpret_cast<const std::uint8_t*>(data_), size_};
    scratch = bytes();
    return scratch;
}

void SealedBlob::appendBase64(std::string& out) const {
    if (base64_) {
        out.append(data_, size_);
    } else {
        out += base64Encode({reinterpret_cast<const std::uint8_t*>(data_), size_});
    }
}

bool SealedBlob::operator==(const SealedBlob& o) const {
    if (base64_ == o.base64_)  // canonical texts are equal exactly when their bytes are
        return size_ == o.size_ && (size_ == 0 || std::memcmp(data_, o.data_, size_) == 0);
    if (size() != o.size()) return false;
    const SealedBlob& text = base64_ ? *this : o;
    const SealedBlob& raw = base64_ ? o : *this;
    Bytes decoded = text.bytes();
    return std::memcmp(decoded.data(), raw.data_, decoded.size()) == 0;
}

Bytes& SealedBlob::own() {
    if (base64_ || owner_.use_count() != 1) {
        Bytes copy = bytes();
        *this = SealedBlob(std::move(copy));
        if (!owner_) {  // empty: still give a place to write to
            auto empty = std::make_shared<Bytes>();
            owner_ = empty;
            return *empty;
        }
    }
    // Made here from a non-const Bytes, so changing it is allowed.
    return *const_cast<Bytes*>(static_cast<const Bytes*>(owner_.get()));
}

}  // namespace vl
