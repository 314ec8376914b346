/*
 * Uses one EventTickWaiter for several waits in a row: a set event is reported before the timer's
 * tick, the next wait gets the tick, and with neither the wait times out.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Sync.h"

using namespace plat;

TEST(EventTickWaiter, EventWinsThenTheTickThenTimeOut) {
    Event ev;
    PeriodicTimer timer;
    EventTickWaiter waiter(ev, timer);
    EXPECT_EQ(waiter.Wait(0), WaitResult::Timeout);
    ASSERT_TRUE(timer.Start(1000));
    ev.Set();
    EXPECT_EQ(waiter.Wait(1000), WaitResult::Event);
    EXPECT_EQ(waiter.Wait(1000), WaitResult::Timer);
    timer.Stop();
    EXPECT_EQ(waiter.Wait(5), WaitResult::Timeout);
    std::thread setter([&] { ev.Set(); });
    EXPECT_EQ(waiter.Wait(5000), WaitResult::Event);
    setter.join();
}
