// Containers for secrets that wipe their memory when they go away. Keys,
// master passwords, tokens and the password and notes of an item live in
// these; none has a printing operator, so a secret reaches a log or a message
// only on purpose.
//
// The rule they keep: a block that ever held a secret is wiped whole (its
// capacity, not just the bytes in use) before it goes back to the allocator,
// whether the container is destroyed, grows, is cleared or is moved from.
// SecretString never keeps its text inside the object (no small-string
// buffer), so a move leaves nothing behind in the moved-from object.
//
// Keys sit in pages of their own that are left out of core dumps and, where
// the locked-memory limit allows, locked into memory so they never reach
// swap. Both are best effort: a refusal is not an error.
//
// Thread-safety: as for the standard containers; keys may be made and dropped
// on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vl {

// Overwrites memory in a way the optimiser may not drop.
void wipe(void* p, std::size_t n) noexcept;

// A standard allocator that wipes every block before giving it back.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// Secret bytes; as std::vector, wiped whenever a block goes back.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

// A growable secret text.
class SecretString {
  public:
    SecretString() = default;
    template <TextLike T>
    SecretString(const T& s) {  // NOLINT: implicit, as std::string is from a literal
        append(std::string_view(s));
    }
    SecretString(const SecretString& o) { append(o.view()); }
    SecretString(SecretString&& o) noexcept = default;  // takes the block; o is left empty
    SecretString& operator=(const SecretString& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            clear();
            buf_ = std::move(o.buf_);  // our old block goes back wiped
        }
        return *this;
    }
    template <TextLike T>
    SecretString& operator=(const T& s) {
        assign(std::string_view(s));
        return *this;
    }
    ~SecretString() = default;  // the allocator wipes the block

    // Replaces the text; the old bytes are wiped first.
    void assign(std::string_view s);
    void append(std::string_view s) { buf_.insert(buf_.end(), s.begin(), s.end()); }
    void append(const char* p, std::size_t n) { append(std::string_view(p, n)); }
    void append(std::size_t n, char c) { buf_.insert(buf_.end(), n, c); }
    void push_back(char c) { buf_.push_back(c); }
    SecretString& operator+=(char c) {
        push_back(c);
        return *this;
    }
    SecretString& operator+=(std::string_view s) {
        append(s);
        return *this;
    }
    // Wipes the text and empties it; the block is kept for reuse. Bytes past
    // the text never hold any (growth copies only the text, cuts are wiped),
    // so only the text needs wiping.
    void clear() noexcept;
    void reserve(std::size_t n) { buf_.reserve(n); }
    // Grows with zero bytes or cuts the text (cut bytes are wiped).
    void resize(std::size_t n);

    std::string_view view() const { return {buf_.data(), buf_.size()}; }
    const char* data() const { return buf_.data(); }
    char* data() { return buf_.data(); }
    std::size_t size() const { return buf_.size(); }
    std::size_t capacity() const { return buf_.capacity(); }
    bool empty() const { return buf_.empty(); }
    char* begin() { return buf_.data(); }
    char* end() { return buf_.data() + buf_.size(); }
    const char* begin() const { return buf_.data(); }
    const char* end() const { return buf_.data() + buf_.size(); }

    bool operator==(const SecretString& o) const { return view() == o.view(); }
    template <TextLike T>
    bool operator==(const T& s) const {
        return view() == std::string_view(s);
    }

  private:
    std::vector<char, WipingAllocator<char>> buf_;
};

// A 32-byte key. Move-only: every key has one holder, and a second image of
// it exists only through clone(). Its bytes are written in place by a factory
// and never pass through an ordinary buffer.
class Key {
  public:
    static constexpr std::size_t kSize = 32;
    Key() noexcept = default;  // no key
    // A copy of 32 bytes; aborts on any other length (a programmer error).
    explicit Key(std::span<const std::uint8_t> bytes);
    // A key whose bytes `fill(std::span<std::uint8_t, kSize>)` writes in
    // place; fill returns false on failure, which gives no key.
    template <class Fill>
    static Key make(Fill&& fill) {
        Key k;
        k.p_ = acquire();
        if (!fill(std::span<std::uint8_t, kSize>(k.p_, kSize))) k.release();
        return k;
    }
    // 32 bytes from the secure random source.
    static Key random();

    Key(Key&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Key& operator=(Key&& o) noexcept {
        if (this != &o) {
            release();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { release(); }

    // A second, independent holder of the same bytes.
    Key clone() const;

    // The bytes; 32 zero bytes for no key.
    const std::uint8_t* data() const;
    static constexpr std::size_t size() { return kSize; }
    std::span<const std::uint8_t> bytes() const { return {data(), kSize}; }
    bool empty() const { return p_ == nullptr; }
    bool operator==(const Key& o) const;  // constant time over the bytes

  private:
    static std::uint8_t* acquire();  // a slot in locked, undumpable pages
    void release() noexcept;
    std::uint8_t* p_ = nullptr;
};

}  // namespace vl
