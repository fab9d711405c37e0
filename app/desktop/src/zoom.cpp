#include "zoom.h"

#include <array>

namespace vl::desktop {
namespace {

// The steps browsers offer, from half size to three times.
constexpr std::array kLadder{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Factors read back from the web view may differ from the step set by rounding.
constexpr double kSlack = 0.005;

}  // namespace

double nextZoom(double current, int direction) {
    if (direction > 0) {
        for (double step : kLadder) {
            if (step > current + kSlack) return step;
        }
        return kLadder.back();
    }
    if (direction < 0) {
        for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it) {
            if (*it < current - kSlack) return *it;
        }
        return kLadder.front();
    }
    return current;
}

}  // namespace vl::desktop
