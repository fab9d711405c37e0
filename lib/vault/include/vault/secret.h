// Containers for secrets that wipe their memory when they go away. Keys,
// master passwords and decrypted items live in these; none has a printing
// operator, so a secret reaches a log or a message only on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// Overwrites memory in a way the optimiser may not drop.
void wipe(void* p, std::size_t n) noexcept;

// A 32-byte key.
class Key {
  public:
    static constexpr std::size_t kSize = 32;
    Key() = default;
    explicit Key(std::span<const std::uint8_t> bytes);  // aborts unless 32 bytes
    Key(const Key& o) : b_(o.b_), set_(o.set_) {}
    Key& operator=(const Key& o) {
        b_ = o.b_;
        set_ = o.set_;
        return *this;
    }
    ~Key() { wipe(b_.data(), b_.size()); }

    std::uint8_t* data() { return b_.data(); }
    const std::uint8_t* data() const { return b_.data(); }
    static constexpr std::size_t size() { return kSize; }
    std::span<const std::uint8_t> bytes() const { return {b_.data(), b_.size()}; }
    bool empty() const { return !set_; }
    void markSet() { set_ = true; }
    bool operator==(const Key& o) const;  // constant time

  private:
    std::array<std::uint8_t, kSize> b_{};
    bool set_ = false;
};

// A growable secret byte or text buffer, wiped on destruction and before any
// reallocation (it never lets the vector move the bytes behind its back).
class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string_view s) { assign(s); }
    SecretString(const SecretString& o) { assign(o.view()); }
    SecretString(SecretString&& o) noexcept : buf_(std::move(o.buf_)) {}
    SecretString& operator=(const SecretString& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            clear();
            buf_ = std::move(o.buf_);
        }
        return *this;
    }
    ~SecretString() { clear(); }

    void assign(std::string_view s);
    void push_back(char c);
    void clear();
    std::string_view view() const { return {buf_.data(), buf_.size()}; }
    const char* data() const { return buf_.data(); }
    std::size_t size() const { return buf_.size(); }
    bool empty() const { return buf_.empty(); }
    bool operator==(const SecretString& o) const { return view() == o.view(); }

  private:
    std::vector<char> buf_;
};

}  // namespace vl
