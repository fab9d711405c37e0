// A sealed revision's bytes (24-byte nonce, ciphertext, tag).
//
// A blob read from a vault file stays the file's Base64 text, shared with the
// rest of that text, until someone needs its bytes: opening a vault decodes
// nothing, and saving it copies the text back unchanged. Only Base64 in the
// exact form Base64 encoding would give (padded, no line breaks) is kept so;
// anything else is decoded when read. Copies share their storage; a change
// through a mutating call gives the changed blob bytes of its own.
//
// Thread-safety: const calls may run on several threads at once; a mutating
// call needs the blob to itself (as for std::vector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vault/bytes.h"

namespace vl {

class SealedBlob {
  public:
    SealedBlob() = default;
    SealedBlob(Bytes b);  // NOLINT: a byte string is a blob
    SealedBlob(std::initializer_list<std::uint8_t> b) : SealedBlob(Bytes(b)) {}

    // The Base64 text `text`, which must satisfy canonicalBase64 and lie in
    // storage that `owner` keeps alive.
    static SealedBlob fromBase64(std::shared_ptr<const void> owner, std::string_view text);
    // Whether `text` is exactly what base64Encode gives for some bytes.
    static bool canonicalBase64(std::string_view text);

    std::size_t size() const;
    bool empty() const { return size_ == 0; }
    // Whether the blob is still the Base64 text it was read as.
    bool isText() const { return base64_; }
    // That text; empty when the blob is bytes.
    std::string_view base64Text() const { return base64_ ? std::string_view(data_, size_) : ""; }
    // The bytes, decoded when the blob is text.
    Bytes bytes() const;
    operator Bytes() const { return bytes(); }  // NOLINT
    // The bytes without a copy where they exist as such; else decoded into scratch.
    std::span<const std::uint8_t> view(Bytes& scratch) const;
    // Appends the Base64 form (without quotes).
    void appendBase64(std::string& out) const;
    // The length of the Base64 form.
    std::size_t base64Size() const { return base64_ ? size_ : (size_ + 2) / 3 * 4; }

    bool operator==(const SealedBlob& o) const;

    // Mutating calls: the blob becomes bytes of its own first.
    std::uint8_t& operator[](std::size_t i) { return own()[i]; }
    std::uint8_t& back() { return own().back(); }
    Bytes::iterator begin() { return own().begin(); }
    Bytes::iterator end() { return own().end(); }
    void clear() { *this = SealedBlob(); }
    void resize(std::size_t n) {
        Bytes b = bytes();
        b.resize(n);
        *this = SealedBlob(std::move(b));
    }
    template <class It>
    void assign(It first, It last) {
        *this = SealedBlob(Bytes(first, last));
    }

  private:
    Bytes& own();

    std::shared_ptr<const void> owner_;  // keeps data_ alive: a Bytes, or a file's text
    const char* data_ = nullptr;         // the bytes, or the Base64 text
    std::uint32_t size_ = 0;             // of data_
    bool base64_ = false;
};

}  // namespace vl
