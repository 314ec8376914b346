#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Sync.h"

using namespace plat;

namespace {
constexpr int LONG_MS = 10000;   // a wait that only a fault lets run out
}

TEST(Event, SetWhileSetAddsNothingAndAWaitConsumes) {
    Event ev;
    EXPECT_FALSE(ev.IsSet());
    ev.Set();
    ev.Set();
    ev.Set();
    EXPECT_TRUE(ev.IsSet());
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.IsSet());
    EXPECT_FALSE(ev.Wait(0));
    EXPECT_FALSE(ev.TryConsume());
    ev.Set();   // a set after the consume counts again
    EXPECT_TRUE(ev.TryConsume());
    ev.Set();
    ev.Reset();
    EXPECT_FALSE(ev.Wait(1));
}

TEST(Event, ASetAfterTheConsumeWakesTheSleepingWaiter) {
    Event ev, slept;
    std::atomic<int> woke{0};
    ev.Set();
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i) {
            if (ev.Wait(LONG_MS)) woke.fetch_add(1);
            slept.Set();
        }
    });
    // The first wait takes the set from before the thread started; each later one needs a new set.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(slept.Wait(LONG_MS));
        ev.Set();
    }
    waiter.join();
    EXPECT_EQ(woke.load(), 3);
}

TEST(Event, ManualResetWakesEveryWaiterAndStaysSet) {
    Event ev(true, false);
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { woke.fetch_add(ev.Wait(LONG_MS) ? 1 : 0); });
    ev.Set();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 4);
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_TRUE(ev.IsSet());
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
}

// What a setter wrote before its set is seen by the waiter that the set woke (ThreadSanitizer
// reports the plain field otherwise).
TEST(Event, TheWaiterSeesWhatTheSetterWroteBefore) {
    Event ready, taken;
    int plainValue = 0;
    std::atomic<int> wrong{0};
    std::thread waiter([&] {
        for (int i = 1; i <= 200; ++i) {
            if (!ready.Wait(LONG_MS) || plainValue != i) wrong.fetch_add(1);
            taken.Set();
        }
    });
    for (int i = 1; i <= 200; ++i) {
        plainValue = i;
        ready.Set();
        if (!taken.Wait(LONG_MS)) wrong.fetch_add(1);
    }
    waiter.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Setters racing one waiter, as the gateways' receive threads and the loop: each setter
// publishes an item, sets the event and waits until the waiter has seen it, so the sets keep
// meeting a waiter on its way to sleep. A set lost meanwhile leaves the waiter asleep with items
// to take, and its wait runs out.
TEST(Event, RacingSettersNeverLeaveTheWaiterAsleep) {
    constexpr int SETTERS = 4, ITEMS = 3000, WAIT_MS = 2000;
    Event ev;
    std::atomic<int> published{0}, seen{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> setters;
    for (int s = 0; s < SETTERS; ++s)
        setters.emplace_back([&] {
            for (int i = 0; i < ITEMS && !stop.load(); ++i) {
                const int mine = published.fetch_add(1) + 1;
                ev.Set();
                while (seen.load() < mine && !stop.load()) std::this_thread::yield();
            }
        });
    bool timedOut = false;
    while (seen.load() < SETTERS * ITEMS) {
        if (!ev.Wait(WAIT_MS)) {
            timedOut = true;
            break;
        }
        seen.store(published.load());
    }
    stop = true;
    for (std::thread& t : setters) t.join();
    EXPECT_FALSE(timedOut) << "seen " << seen.load() << " of " << published.load();
}

// ---- the event or the timer's tick ------------------------------------------------------------

TEST(WaitEventOrTick, TheEventWinsThenTheTickThenTheTimeOut) {
    Event ev;
    PeriodicTimer timer;
    EXPECT_EQ(WaitEventOrTick(ev, timer, 0), WaitResult::Timeout);
    ASSERT_TRUE(timer.Start(1000));
    ev.Set();
    EXPECT_EQ(WaitEventOrTick(ev, timer, LONG_MS), WaitResult::Event);
    EXPECT_EQ(WaitEventOrTick(ev, timer, LONG_MS), WaitResult::Timer);
    EXPECT_GE(timer.LastLateNs(), 0);
    timer.Stop();
    EXPECT_EQ(WaitEventOrTick(ev, timer, 5), WaitResult::Timeout);
}

// A set from another thread ends the wait at once, long before the timer's next expiry.
TEST(WaitEventOrTick, AnEventCutsTheWaitForTheTickShort) {
    Event ev, started;
    PeriodicTimer timer;
    ASSERT_TRUE(timer.Start(60u * 1000000u));   // next expiry a minute away
    std::thread setter([&] {
        started.Wait(LONG_MS);
        ev.Set();
    });
    started.Set();
    EXPECT_EQ(WaitEventOrTick(ev, timer), WaitResult::Event);
    setter.join();
    EXPECT_EQ(timer.Consume(), 0u);   // the tick is still to come
}

// The expiries fall on the start's grid: a late look takes every expiry missed, says how late it
// came after the first, and the next one stays on the grid. 5 ms is the loop's timer-only period.
TEST(PeriodicTimer, ExpiriesKeepTheGridAndCountTheMissedOnes) {
    PeriodicTimer timer;
    const int64_t before = MonotonicNs();
    ASSERT_TRUE(timer.Start(5000));
    const int64_t first = timer.NextDueNs();
    EXPECT_GE(first - before, 5000000);
    EXPECT_LE(first - MonotonicNs(), 5000000);
    EXPECT_EQ(timer.ConsumeAt(first - 1), 0u);
    EXPECT_EQ(timer.ConsumeAt(first + 12500000), 3u);   // 2.5 periods after the first expiry
    EXPECT_EQ(timer.LastLateNs(), 12500000);
    EXPECT_EQ(timer.NextDueNs(), first + 3 * 5000000);
    EXPECT_EQ(timer.ConsumeAt(first + 3 * 5000000), 1u);
    EXPECT_EQ(timer.LastLateNs(), 0);
    EXPECT_FALSE(PeriodicTimer().Start(0));
    timer.Stop();
    EXPECT_FALSE(timer.Running());
    EXPECT_EQ(timer.ConsumeAt(first + 100 * 5000000), 0u);
}
