// The pieces around App: which addresses may open, path cleaning, timers.
#include <gtest/gtest.h>

#include <future>

#include "open_address.h"
#include "platform.h"
#include "result_checks.h"
#include "zoom.h"

namespace vl::desktop {
namespace {

using namespace std::chrono_literals;

// The cases show steps near 1 of 0.8, 0.9, 1.0, 1.1 and 1.25, with ends at 0.5 and 3.0. A factor
// between steps moves to the neighbouring step, a factor outside the range is brought back inside,
// and direction 0 returns the factor unchanged.
TEST(Zoom, WalksTheLadderAndStopsAtItsEnds) {
    struct Case {
        double from;
        int direction;
        double to;
    };
    // 1.1004: a factor read back with rounding counts as its step.
    const Case cases[] = {
        {1.0, +1, 1.1},     {1.1, +1, 1.25}, {1.0, -1, 0.9}, {0.9, -1, 0.8}, {3.0, +1, 3.0},
        {0.5, -1, 0.5},     {1.2, +1, 1.25}, {1.2, -1, 1.1}, {0.6, -1, 0.5}, {4.0, -1, 3.0},
        {1.1004, +1, 1.25}, {0.1, +1, 0.5},  {1.5, 0, 1.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(nextZoom(c.from, c.direction), c.to) << c.from << " " << c.direction;
    }
}

// Accepted: http, https and mailto in any letter case, with user info, IPv6 literals and valid
// percent escapes. Refused: a missing or empty scheme, other schemes, http(s) without a host,
// whitespace and control characters, shell metacharacters, broken escapes and a non-numeric port.
TEST(OpenAddress, RefusesWhatMustNotReachTheBrowser) {
    struct Case {
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com", true},
        {"HTTPS://Example.com/a/b?q=1#frag", true},
        {"http://127.0.0.1:8080/", true},
        {"https://[::1]:443/x", true},
        {"mailto:me@example.com", true},
        {"https://user@host.example/", true},
        {"https://example.com/%41", true},
        {"", false},
        {"example.com", false},     // no scheme
        {"://example.com", false},  // empty scheme
        {"javascript:alert(1)", false},
        {"JavaScript:void 0", false},
        {"data:text/html,hi", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com", false},
        {"http://", false},
        {"https:///path", false},
        {"https:example.com", false},  // http(s) without a host
        {"https://example.com/a b", false},
        {"https://example.com/\t", false},
        {"https://example.com/\n", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/;rm", false},
        {"https://example.com/`id`", false},
        {"https://example.com/$(id)", false},
        {"https://example.com/?a=1&b=2", false},  // & is a shell metacharacter
        {"https://example.com/a|b", false},
        {"https://example.com/<x>", false},
        {"https://example.com/%zz", false},  // a broken escape does not parse
        {"https://exa mple.com", false},
        {"https://example.com:80a/", false},
        {"1http://example.com", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mayOpenInBrowser(c.address), c.opens) << c.address;
}

// Each advance runs the functions that fall due, in due order. At 2 s, b arms d for 1 s later, so
// d is due at 3 s together with c and runs after c, which was armed earlier.
TEST(Timers, ManualTimerRunsDueFunctionsInOrder) {
    ManualTimer timer;
    std::string order;
    timer.after(3s, [&] { order += 'c'; });
    timer.after(1s, [&] { order += 'a'; });
    timer.after(2s, [&] {
        order += 'b';
        timer.after(1s, [&] { order += 'd'; });  // armed from inside: due at 3 s
    });
    timer.advance(2s);
    EXPECT_EQ(order, "ab");
    timer.advance(1s);
    EXPECT_EQ(order, "abcd");
    EXPECT_EQ(timer.pending(), 0u);
}

// Destroying the timer at the closing brace must not run the 1 h function; the 10 s wait only
// bounds a timer that never fires.
TEST(Timers, ThreadTimerFiresAndDropsWhatIsPendingAtTheEnd) {
    std::promise<void> fired;
    bool late = false;
    {
        ThreadTimer timer;
        timer.after(1ms, [&] { fired.set_value(); });
        timer.after(1h, [&] { late = true; });
        EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
    }
    EXPECT_FALSE(late);
}

// setText's third argument sets the secret mark. putFromElsewhere replaces the text as another
// writer would, and clears that mark.
TEST(MemoryClipboardTest, HoldsTextAndSecretMark) {
    MemoryClipboard c;
    const Context ctx = Context::background();
    // An empty clipboard reads as an empty text, not an error.
    EXPECT_EQ(vl::test::textOrError(c.text(ctx)), "");
    ASSERT_TRUE(c.setText(ctx, "pw", true).ok());
    EXPECT_TRUE(c.secret());
    c.putFromElsewhere("other");
    EXPECT_FALSE(c.secret());
    EXPECT_EQ(vl::test::textOrError(c.text(ctx)), "other");
}

}  // namespace
}  // namespace vl::desktop
