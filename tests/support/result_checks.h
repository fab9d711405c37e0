// Reading a result in a test without aborting the test binary: Result's
// value() and error() abort when asked for the side that is not there, so a
// regression would stop every later test. Check ok() with ASSERT before
// using a value; compare errors through these.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vault/result.h"

namespace vl::test {

// The error's text, or "(no error)" when the result succeeded.
template <class T>
std::string errorText(const Result<T>& r) {
    return r.ok() ? "(no error)" : r.error().text;
}

// The error's status, or -1 when the result succeeded.
template <class T>
int errorStatus(const Result<T>& r) {
    return r.ok() ? -1 : r.error().status;
}

// A text result's value, or "error: " and the error's text: one comparison
// shows either side.
inline std::string textOrError(const Result<std::string>& r) {
    return r.ok() ? *r : "error: " + r.error().text;
}

}  // namespace vl::test

// Declares `var` as a reference to the value of the Result `expr`; when it
// holds an error the test fails with the error's text and returns.
#define VL_ASSERT_OK(var, expr)                                  \
    auto var##Result_ = (expr);                                  \
    ASSERT_TRUE(var##Result_.ok()) << var##Result_.error().text; \
    auto& var = *var##Result_
