// The barrier Argon2's lane workers meet at: each phase's completion step
// runs once and is seen by every thread before it goes on, whether the
// waiters caught it spinning or asleep, and a thread that leaves is no
// longer waited for. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "crypto/spin_barrier.h"

namespace vl {
namespace {

using std::chrono::microseconds;

struct Spin {
    const char* name;
    microseconds spinFor;
};

class SpinBarrierTest : public ::testing::TestWithParam<Spin> {};

TEST_P(SpinBarrierTest, EveryThreadSeesEachPhaseCompletedBeforeItGoesOn) {
    // No more threads than this machine has cores, as the lane workers.
    constexpr std::uint32_t kThreads = 2, kPhases = 200;
    std::uint32_t completed = 0;  // plain: the barrier alone must order it
    auto done = [&]() noexcept { ++completed; };
    SpinBarrier meet(kThreads, done, GetParam().spinFor);
    std::vector<std::vector<std::uint32_t>> seen(kThreads);
    auto work = [&](std::uint32_t t) {
        for (std::uint32_t p = 0; p < kPhases; ++p) {
            meet.arriveAndWait();
            seen[t].push_back(completed);
            meet.arriveAndWait();  // nobody completes the next phase while others read
        }
    };
    std::vector<std::thread> threads;
    for (std::uint32_t t = 1; t < kThreads; ++t) threads.emplace_back(work, t);
    work(0);
    for (auto& t : threads) t.join();

    std::vector<std::uint32_t> expected;
    for (std::uint32_t p = 0; p < kPhases; ++p) expected.push_back(2 * p + 1);
    for (std::uint32_t t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << "thread " << t;
    EXPECT_EQ(completed, 2 * kPhases);
}

TEST_P(SpinBarrierTest, AThreadThatLeavesIsNoLongerWaitedFor) {
    std::uint32_t completed = 0;
    auto done = [&]() noexcept { ++completed; };
    SpinBarrier meet(3, done, GetParam().spinFor);
    std::thread leaver([&] {
        meet.arriveAndWait();
        meet.arriveAndDrop();  // leaves during the second phase
    });
    std::thread stayer([&] {
        for (int p = 0; p < 5; ++p) meet.arriveAndWait();
    });
    for (int p = 0; p < 5; ++p) meet.arriveAndWait();
    leaver.join();
    stayer.join();
    EXPECT_EQ(completed, 5u);
}

INSTANTIATE_TEST_SUITE_P(Waiters, SpinBarrierTest,
                         ::testing::Values(Spin{"Asleep", microseconds(0)},
                                           Spin{"Spinning", microseconds(10'000'000)}),
                         [](const ::testing::TestParamInfo<Spin>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace vl
