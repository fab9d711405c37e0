// Errors are values. Every fallible operation returns Result<T>: either the
// value or an Error carrying the exact lower-case text shown to users (and an
// HTTP status where a caller needs to tell answers apart).
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace vl {

struct Error {
    std::string text;
    int status = 0;  // HTTP status when the error came from an answer; 0 otherwise

    // Adds context around an inner error: "reading CSV header: " + inner.
    Error wrap(std::string_view prefix) const& { return Error{std::string(prefix) + text, status}; }
};

inline Error err(std::string text, int status = 0) {
    return Error{std::move(text), status};
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        check();
        return std::get<0>(v_);
    }
    const T& value() const& {
        check();
        return std::get<0>(v_);
    }
    T&& value() && {
        check();
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const {
        if (ok()) std::abort();  // programmer error: asked for the error of a success
        return std::get<1>(v_);
    }

  private:
    void check() const {
        if (!ok()) std::abort();  // programmer error: used the value of a failure
    }
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error e) : e_(std::move(e)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        if (!failed_) std::abort();
        return e_;
    }

  private:
    Error e_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vl

// Propagates a failed Result<...> out of the current function.
#define VL_TRY(expr)                                   \
    do {                                               \
        auto&& vl_try_r_ = (expr);                     \
        if (!vl_try_r_.ok()) return vl_try_r_.error(); \
    } while (0)
