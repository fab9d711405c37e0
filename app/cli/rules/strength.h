// The password strength estimate of the desktop page's meter, ported exactly
// so that `vl audit` calls weak what the page calls weak: a naive estimate
// from length and character classes, with no dictionary check.
#pragma once

#include <string>
#include <string_view>

namespace vl::cli {

struct Strength {
    int score = 0;      // 0 for the empty text, else 1 to 4
    std::string label;  // "", "Weak", "Fair", "Good", "Strong"
    double bits = 0;
};

// `password` is UTF-8; an invalid byte counts as one character of its own.
// Length is counted in UTF-16 code units and distinct characters by code
// point, as the page does.
Strength strength(std::string_view password);

}  // namespace vl::cli
