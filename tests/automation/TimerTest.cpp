#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "automation/Timer.h"
#include "platform/Clock.h"

namespace {

struct TimerOnVirtualClock : ::testing::Test {
    plat::ScopedVirtualClock vc;
    void SetUp() override { vc.clock.AdvanceMs(1000); }   // a counter well away from 0
};

TEST_F(TimerOnVirtualClock, FirstQuestionArmsAndZeroMsThenAnswersEveryTime) {
    Timer t;
    EXPECT_FALSE(t.Armed());
    EXPECT_FALSE(t.Elapsed(0));
    EXPECT_TRUE(t.Armed());
    EXPECT_EQ(t.start.load(), vc.clock.Ticks());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.Elapsed(0));
    vc.clock.AdvanceMs(1);
    EXPECT_TRUE(t.Elapsed(0));
}

// Asked every millisecond, the timer answers true once per period, counted from its first
// question and then from each answer.
TEST_F(TimerOnVirtualClock, AskedEveryMillisecondAnswersOncePerPeriod) {
    struct Case { int32_t periodMs; int runMs; std::vector<int> expectedTrueAt; };
    const Case cases[] = {
        {5000, 16000, {5000, 10000, 15000}},
        {1, 4, {1, 2, 3, 4}},
        {3, 10, {3, 6, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.periodMs);
        Timer t;
        EXPECT_FALSE(t.Elapsed(c.periodMs));   // arms at ms 0
        std::vector<int> trueAt;
        for (int ms = 1; ms <= c.runMs; ++ms) {
            vc.clock.AdvanceMs(1);
            if (t.Elapsed(c.periodMs)) {
                trueAt.push_back(ms);
                EXPECT_EQ(t.lastPeriod.load(), int64_t(c.periodMs) * 1000);   // µs ticks
            }
        }
        EXPECT_EQ(trueAt, c.expectedTrueAt);
    }
}

TEST_F(TimerOnVirtualClock, ALateQuestionRestartsFromThatMomentAndRecordsTheSpan) {
    Timer t;
    t.Elapsed(100);
    vc.clock.AdvanceMs(99);
    EXPECT_FALSE(t.Elapsed(100));
    EXPECT_EQ(t.ElapsedMs(), 99);
    vc.clock.AdvanceMs(251);   // 350 ms after arming
    EXPECT_TRUE(t.Elapsed(100));
    EXPECT_EQ(t.lastPeriod.load(), 350000);
    EXPECT_EQ(t.start.load(), vc.clock.Ticks());
    EXPECT_EQ(t.now.load(), vc.clock.Ticks());
    // No catching up: the next answer comes a whole period after the late one.
    vc.clock.AdvanceMs(99);
    EXPECT_FALSE(t.Elapsed(100));
    vc.clock.AdvanceMs(1);
    EXPECT_TRUE(t.Elapsed(100));
}

TEST_F(TimerOnVirtualClock, AStartOfZeroIsDisarmedAndTheNextQuestionArmsAgain) {
    Timer t;
    t.Elapsed(10);
    vc.clock.AdvanceMs(10);
    ASSERT_TRUE(t.Elapsed(10));
    vc.clock.AdvanceMs(500);
    t.start = 0;                       // how the tasks restart a timer
    EXPECT_EQ(t.ElapsedMs(), 0);
    EXPECT_FALSE(t.Elapsed(10));       // arms from now, not from the old start
    vc.clock.AdvanceMs(9);
    EXPECT_FALSE(t.Elapsed(10));
    vc.clock.AdvanceMs(1);
    EXPECT_TRUE(t.Elapsed(10));

    t.Disarm();
    EXPECT_FALSE(t.Armed());
    EXPECT_FALSE(t.Elapsed(0));
}

TEST(Timer, ArmedOnACounterThatReadsZeroStaysArmed) {
    plat::ScopedVirtualClock vc;   // the counter is 0 here
    Timer t;
    EXPECT_FALSE(t.Elapsed(5));
    EXPECT_TRUE(t.Armed());
    vc.clock.AdvanceMs(4);
    EXPECT_FALSE(t.Elapsed(5));
    EXPECT_EQ(t.ElapsedMs(), 4);
    vc.clock.AdvanceMs(1);
    EXPECT_TRUE(t.Elapsed(5));   // counted from 0
    EXPECT_EQ(t.lastPeriod.load(), 5000);
}

// A nanosecond counter, as on the panel, set far from its start.
class NanosecondClock final : public plat::Clock {
public:
    int64_t ticks = 1;
    int64_t Ticks() override { return ticks; }
    int64_t TicksPerSecond() override { return 1000000000LL; }
    plat::WallTime Now() override { return {}; }
    void Sleep(unsigned ms) override { ticks += int64_t(ms) * 1000000; }
};

TEST(Timer, SpansOfMonthsOnANanosecondCounterDoNotOverflow) {
    NanosecondClock clock;
    plat::InstallClock(&clock);
    const int64_t day = 86400LL * 1000000000LL;
    Timer t;
    t.Elapsed(1000);
    clock.ticks += 200 * day;   // ticks x 1000 would pass the 64-bit range
    EXPECT_EQ(t.ElapsedMs(), 200LL * 86400 * 1000);
    EXPECT_TRUE(t.Elapsed(1000));
    EXPECT_EQ(Timer::TicksToMs(INT64_MAX), INT64_MAX / 1000000);
    EXPECT_EQ(Timer::TicksToMs(1999999), 1);
    plat::InstallClock(nullptr);
}

TEST(Timer, CopiesKeepTheirOwnState) {
    plat::ScopedVirtualClock vc;
    vc.clock.AdvanceMs(1);
    Timer a;
    a.Elapsed(10);
    Timer b = a;
    EXPECT_EQ(b.start.load(), a.start.load());
    b.Disarm();
    EXPECT_TRUE(a.Armed());
}

}  // namespace
