/*
 * Checks the Pid controller: the arithmetic of a step, the trend it records and its place in the
 * global thePidList. A call to Compute, ComputePv or Update stores or reuses the inputs, takes a
 * control step if the controller is enabled, and then samples the trend if a period is set. The
 * virtual clock moves only when a test advances it, so step times and sample counts are exact. The
 * first call with a period set only arms the trend timer, which is why trend tests make one call
 * before they count samples. The last test runs a controller from two threads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation/Pid.h"
#include "framework/Log.h"
#include "platform/Clock.h"

namespace {

struct PidOnVirtualClock : ::testing::Test {
    plat::ScopedVirtualClock vc;
    void SetUp() override { vc.clock.AdvanceMs(1000); }
};

TEST_F(PidOnVirtualClock, DefaultsOfANewController) {
    Pid p;
    EXPECT_EQ(p.kp, 0);
    EXPECT_EQ(p.ki, 0);
    EXPECT_EQ(p.kd.load(), 0);
    EXPECT_EQ(p.kff.load(), 0);
    EXPECT_EQ(p.kdFactor, 0);
    // The integral may go negative by default but the output may not. Tests that expect a negative
    // output have to lower outMin first.
    EXPECT_EQ(p.outMin, 0);
    EXPECT_EQ(p.outMax, 100);
    EXPECT_EQ(p.iMin, -100);
    EXPECT_EQ(p.iMax, 100);
    EXPECT_EQ(p.pvScale, 1.0);
    EXPECT_EQ(p.ffScale, 1.0);
    EXPECT_EQ(p.outScale, 1.0);
    EXPECT_EQ(p.enabled.load(), 0);
    EXPECT_STREQ(p.name, "");
    // A period of 0 means no sampling, so the timer stays unarmed until a period is set and the
    // controller is called.
    EXPECT_FALSE(p.trendTimer.Armed());
    EXPECT_EQ(p.trendPeriodMs.load(), 0);
    EXPECT_EQ(p.trendCount.load(), 0);
    EXPECT_EQ(thePidList.Count(), 0);
}

// One configuration, a series of (raw process value, raw feed-forward input) steps and the
// figures after the last step.
struct StepCase {
    // The settings default to the same values as a new Pid, so a case names only what it changes.
    const char* what = "";
    double kp = 0, ki = 0, kd = 0, kdFactor = 0, kff = 0, deadBand = 0;
    double iMin = -100, iMax = 100, outMin = 0, outMax = 100;
    double pvScale = 1, pvOffset = 0, ffScale = 1, ffOffset = 0, outScale = 1, outOffset = 0;
    double setPoint = 0;
    std::vector<std::pair<double, double>> steps;
    // Expected figures: output is the clamped sum of the four terms, result is that value after
    // output scaling.
    double error = 0, pTerm = 0, integral = 0, dTerm = 0, ffTerm = 0, output = 0, result = 0;
};

TEST_F(PidOnVirtualClock, StepTable) {
    std::vector<StepCase> cases;
    auto add = [&](StepCase c) { cases.push_back(std::move(c)); };
    { StepCase c; c.what = "P only"; c.kp = 2; c.setPoint = 10; c.steps = {{7, 0}};
      // The error is set point minus process value: 10 - 7 = 3, times kp 2 gives 6.
      c.error = 3; c.pTerm = 6; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 6; c.result = 6; add(c); }
    { StepCase c; c.what = "output clamped high"; c.kp = 50; c.setPoint = 10; c.steps = {{0, 0}};
      // The clamp acts on the sum only; pTerm still shows the full 500.
      c.error = 10; c.pTerm = 500; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 100; c.result = 100; add(c); }
    { StepCase c; c.what = "output clamped low"; c.kp = 1; c.setPoint = 0; c.steps = {{5, 0}};
      c.error = -5; c.pTerm = -5; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 0; c.result = 0; add(c); }
    { StepCase c; c.what = "own output clamp"; c.kp = 1; c.outMin = -20; c.outMax = 20; c.setPoint = 0; c.steps = {{5, 0}};
      c.error = -5; c.pTerm = -5; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = -5; c.result = -5; add(c); }
    { StepCase c; c.what = "integral adds up to its clamp"; c.ki = 1; c.iMax = 5; c.setPoint = 2; c.steps = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
      // The sum runs 2, 4, then 6 cut to 5, and stays there.
      c.error = 2; c.pTerm = 0; c.integral = 5; c.dTerm = 0; c.ffTerm = 0; c.output = 5; c.result = 5; add(c); }
    { StepCase c; c.what = "integral clamped low"; c.ki = 3; c.iMin = -4; c.outMin = -100; c.setPoint = 0; c.steps = {{1, 0}, {1, 0}};
      // Two steps of 3 * -1 would give -6, which iMin holds at -4. outMin is lowered so that the
      // output clamp does not hide this.
      c.error = -1; c.pTerm = 0; c.integral = -4; c.dTerm = 0; c.ffTerm = 0; c.output = -4; c.result = -4; add(c); }
    { StepCase c; c.what = "dead band magnitude, error inside"; c.kp = 10; c.ki = 1; c.deadBand = -0.5; c.setPoint = 0.4; c.steps = {{0, 0}};
      // The sign of deadBand is ignored: 0.4 lies within 0.5, so the error counts as 0 and the
      // integral does not creep.
      c.error = 0; c.pTerm = 0; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 0; c.result = 0; add(c); }
    { StepCase c; c.what = "dead band, negative error inside"; c.kp = 10; c.deadBand = 0.5; c.setPoint = 0; c.steps = {{0.4, 0}};
      c.error = 0; c.pTerm = 0; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 0; c.result = 0; add(c); }
    { StepCase c; c.what = "dead band, error outside counts whole"; c.kp = 10; c.deadBand = 0.5; c.setPoint = 0.75; c.steps = {{0, 0}};
      // Outside the band the width is not subtracted: the error stays 0.75 and not 0.25, so P is
      // 7.5.
      c.error = 0.75; c.pTerm = 7.5; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 7.5; c.result = 7.5; add(c); }
    { StepCase c; c.what = "derivative of the error change"; c.kd = 2; c.kdFactor = 0.5; c.outMin = -100; c.setPoint = 10; c.steps = {{6, 0}, {9, 0}};
      // The error goes from 4 to 1, so D = (1 - 4) * 2 * 0.5 = -3.
      c.error = 1; c.pTerm = 0; c.integral = 0; c.dTerm = -3; c.ffTerm = 0; c.output = -3; c.result = -3; add(c); }
    { StepCase c; c.what = "derivative on the first step"; c.kd = 2; c.kdFactor = 0.5; c.setPoint = 10; c.steps = {{6, 0}};
      // The previous error starts at 0, so the first step sees the whole error as a change: (4 -
      // 0) * 2 * 0.5 = 4.
      c.error = 4; c.pTerm = 0; c.integral = 0; c.dTerm = 4; c.ffTerm = 0; c.output = 4; c.result = 4; add(c); }
    { StepCase c; c.what = "no derivative factor, no derivative"; c.kd = 5; c.setPoint = 10; c.steps = {{6, 0}, {1, 0}};
      // kdFactor multiplies the term and defaults to 0, so setting kd alone has no effect even
      // though the error moves from 4 to 9.
      c.error = 9; c.pTerm = 0; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 0; c.result = 0; add(c); }
    { StepCase c; c.what = "feed-forward scaled"; c.kff = 0.5; c.ffScale = 2; c.ffOffset = 10; c.setPoint = 0; c.steps = {{0, 40}};
      // The offset is subtracted after scaling: 40 * 2 - 10 = 70, times kff 0.5 gives 35.
      c.error = 0; c.pTerm = 0; c.integral = 0; c.dTerm = 0; c.ffTerm = 35; c.output = 35; c.result = 35; add(c); }
    { StepCase c; c.what = "process value scaled"; c.kp = 1; c.pvScale = 0.1; c.pvOffset = 2; c.setPoint = 10; c.steps = {{100, 0}};
      // Same order as for the feed-forward: 100 * 0.1 - 2 = 8, which leaves an error of 2.
      c.error = 2; c.pTerm = 2; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 2; c.result = 2; add(c); }
    { StepCase c; c.what = "output scaled after the clamp"; c.kp = 1; c.outMax = 10; c.outScale = 2; c.outOffset = 5; c.setPoint = 30; c.steps = {{0, 0}};
      // The sum 30 is clamped to 10, then 10 * 2 - 5 = 15. The result can therefore lie outside
      // outMin and outMax, which limit the unscaled output.
      c.error = 30; c.pTerm = 30; c.integral = 0; c.dTerm = 0; c.ffTerm = 0; c.output = 10; c.result = 15; add(c); }
    { StepCase c; c.what = "all parts together"; c.kp = 1; c.ki = 0.5; c.kd = 1; c.kdFactor = 1; c.kff = 1; c.setPoint = 20; c.steps = {{10, 5}, {14, 6}};
      // error 10 then 6; integral 5 + 3; derivative -4; ff term 6
      c.error = 6; c.pTerm = 6; c.integral = 8; c.dTerm = -4; c.ffTerm = 6; c.output = 16; c.result = 16; add(c); }

    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pid p;
        p.kp = c.kp; p.ki = c.ki; p.kd = c.kd; p.kdFactor = c.kdFactor; p.kff = c.kff;
        p.deadBand = c.deadBand; p.iMin = c.iMin; p.iMax = c.iMax; p.outMin = c.outMin; p.outMax = c.outMax;
        p.pvScale = c.pvScale; p.pvOffset = c.pvOffset; p.ffScale = c.ffScale; p.ffOffset = c.ffOffset;
        p.outScale = c.outScale; p.outOffset = c.outOffset; p.setPoint = c.setPoint;
        p.Enable(true);
        double r = 0;
        for (auto [pv, ff] : c.steps) {
            vc.clock.AdvanceMs(5);
            r = p.Compute(pv, ff);
        }
        EXPECT_DOUBLE_EQ(p.error.load(), c.error);
        EXPECT_DOUBLE_EQ(p.pTerm.load(), c.pTerm);
        EXPECT_DOUBLE_EQ(p.integral.load(), c.integral);
        EXPECT_DOUBLE_EQ(p.dTerm.load(), c.dTerm);
        EXPECT_DOUBLE_EQ(p.ffTerm.load(), c.ffTerm);
        EXPECT_DOUBLE_EQ(p.output.load(), c.output);
        EXPECT_DOUBLE_EQ(p.result.load(), c.result);
        EXPECT_DOUBLE_EQ(r, c.result);
    }
}

TEST_F(PidOnVirtualClock, IntegralReadsTwoFourFiveFive) {
    Pid p;
    p.ki = 1;
    p.iMax = 5;
    p.setPoint = 2;
    p.Enable(true);
    std::vector<double> seen;
    for (int i = 0; i < 4; ++i) {
        // No time passes between these calls, yet each adds ki * error = 2 until the clamp. The
        // integral counts steps and not elapsed time, so a change of cycle time changes its
        // effect.
        p.ComputePv(0);
        seen.push_back(p.integral);
    }
    EXPECT_EQ(seen, (std::vector<double>{2, 4, 5, 5}));
    // The step adds to whatever integral holds, so a value written from outside takes effect at
    // the next call: 0 + 2 = 2.
    p.integral = 0;   // the Pids page's reset
    p.ComputePv(0);
    EXPECT_EQ(p.integral.load(), 2);
}

TEST_F(PidOnVirtualClock, ComputePvClearsTheFeedForwardInput) {
    Pid p;
    p.kff = 1;
    p.ffOffset = 3;
    p.Enable(true);
    p.Compute(0, 40);
    EXPECT_EQ(p.rawFf.load(), 40);
    // 40 * 1 - 3 = 37, times kff 1.
    EXPECT_EQ(p.ffTerm.load(), 37);
    p.ComputePv(1);
    EXPECT_EQ(p.rawPv.load(), 1);
    EXPECT_EQ(p.rawFf.load(), 0);
    // The scaled value is set to 0 directly. Passing a raw 0 through the scaling would give 0 - 3
    // = -3 and a feed-forward nobody asked for.
    EXPECT_EQ(p.ff.load(), 0);
    EXPECT_EQ(p.ffTerm.load(), 0);
}

TEST_F(PidOnVirtualClock, ADisabledControllerKeepsItsLastResultAndStillSamplesItsTrend) {
    Pid p;
    p.kp = 1;
    p.setPoint = 50;
    p.Enable(true);
    EXPECT_EQ(p.ComputePv(20), 30);
    p.Enable(false);
    p.trendPeriodMs = 10;
    p.ComputePv(0);   // arms the trend timer
    for (int i = 0; i < 4; ++i) {
        vc.clock.AdvanceMs(10);
        // An enabled step would return 50 here, as the process value is now 0. The held 30 shows
        // that no step ran.
        EXPECT_EQ(p.ComputePv(0), 30);
    }
    EXPECT_EQ(p.error.load(), 30);     // no step was taken
    EXPECT_EQ(p.pv.load(), 0);         // but the input was stored
    EXPECT_EQ(p.trendCount.load(), 4);
    // A sample taken while disabled pairs the held output with the fresh process value.
    EXPECT_EQ(p.trend[3][Pid::TREND_OUTPUT].load(), 30);
    EXPECT_EQ(p.trend[3][Pid::TREND_PV].load(), 0);
}

TEST_F(PidOnVirtualClock, StepTicksAreTheTimeBetweenTheLastTwoSteps) {
    Pid p;
    p.Enable(true);
    // The first step only gives the starting time; an interval exists from the second step on.
    p.Update();
    vc.clock.AdvanceMs(5);
    p.Update();
    EXPECT_EQ(p.stepTicks.load(), 5000);   // µs on the virtual clock
    vc.clock.AdvanceUs(7250);
    p.Update();
    EXPECT_EQ(p.stepTicks.load(), 7250);
    p.Enable(false);
    vc.clock.AdvanceMs(100);
    p.Update();
    EXPECT_EQ(p.stepTicks.load(), 7250);   // only steps are measured
}

TEST(PidList, RegistrationOrderChannelsAndRemoval) {
    ASSERT_EQ(thePidList.Count(), 0);
    auto a = std::make_unique<Pid>("PID stacco");
    Pid b;
    EXPECT_EQ(thePidList.Count(), 1);
    EXPECT_TRUE(b.Register("PID ballerino"));
    // Returns true because the controller is listed, not because the new name was taken.
    EXPECT_TRUE(b.Register("other"));   // already listed: nothing changes
    EXPECT_STREQ(b.name, "PID ballerino");
    auto c = std::make_unique<Pid>("third");
    ASSERT_EQ(thePidList.Count(), 3);
    EXPECT_EQ(thePidList.At(0), a.get());
    EXPECT_EQ(thePidList.At(1), &b);
    EXPECT_EQ(thePidList.At(2), c.get());
    // Registration gives the controller its own log channel, named "PID: " followed by its name.
    EXPECT_STREQ(theLog.ChannelName(a->logChannel), "PID: PID stacco");
    EXPECT_STREQ(theLog.ChannelName(c->logChannel), "PID: third");
    EXPECT_NE(a->logChannel, c->logChannel);

    a->Unregister();
    EXPECT_EQ(thePidList.At(0), &b);
    EXPECT_EQ(thePidList.At(1), c.get());
    // a is already off the list, so destroying it must not remove another entry. Only c leaves
    // here, and b remains.
    a.reset();
    c.reset();                           // destruction unregisters
    EXPECT_EQ(thePidList.Count(), 1);
    b.Unregister();
    EXPECT_EQ(thePidList.Count(), 0);
}

TEST(PidList, ANameIsCutToThirtyFourCharactersAndAFullListRefuses) {
    Pid longName("0123456789012345678901234567890123456789");
    EXPECT_STREQ(longName.name, "0123456789012345678901234567890123");
    std::vector<std::unique_ptr<Pid>> more;
    // Starts at 1 because longName holds the first place. Equal names do not replace one another
    // here as they do in the phase list: each "p" takes a place of its own.
    for (int i = 1; i < PidList::CAPACITY; ++i) more.push_back(std::make_unique<Pid>("p"));
    EXPECT_EQ(thePidList.Count(), PidList::CAPACITY);
    Pid extra;
    EXPECT_FALSE(extra.Register("extra"));
    EXPECT_FALSE(thePidList.Contains(&extra));
    more.clear();
    EXPECT_EQ(thePidList.Count(), 1);
}

// ---- trend -----------------------------------------------------------------------------

struct Trend : PidOnVirtualClock {
    // The base fixture is built first and destroyed last, so the virtual clock is in place for the
    // whole life of p.
    Pid p;
    // Steps every 5 ms for ms milliseconds; the process value is the ms since the start of the
    // run, so each sample tells when it was taken.
    void Run(int ms) {
        for (int t = 5; t <= ms; t += 5) {
            vc.clock.AdvanceMs(5);
            elapsed += 5;
            p.ComputePv(elapsed);
        }
    }
    int elapsed = 0;
};

TEST_F(Trend, SamplesGoToConsecutivePlacesWithATickEachWholeSecond) {
    p.kp = 0.5;
    p.Enable(true);
    p.trendPeriodMs = 100;
    // Arms the timer at elapsed time 0, so sample k falls due at 100 * (k + 1) ms and carries that
    // number as its process value.
    p.ComputePv(0);   // arms the trend timer
    Run(2000);
    ASSERT_EQ(p.trendCount.load(), 20);
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(p.trend[k][Pid::TREND_PV].load(), 100 * (k + 1));
        EXPECT_EQ(p.trend[k][Pid::TREND_ERROR].load(), -100 * (k + 1));
        EXPECT_EQ(p.trend[k][Pid::TREND_P].load(), -50 * (k + 1));
        // At 100 ms there are 10 samples to a second, so samples 0 and 10 get the mark. Counting
        // starts at the first sample, not at a second of the clock.
        EXPECT_EQ(p.trendTicks[k].load(), k % 10 == 0 ? 1 : 0);
    }
    EXPECT_EQ(p.trend[20][Pid::TREND_PV].load(), 0);
}

TEST_F(Trend, AllEightFiguresAreSampledInTheirOrder) {
    p.kp = 1; p.ki = 0.25; p.kd = 1; p.kdFactor = 1; p.kff = 2;
    p.setPoint = 10;
    p.Enable(true);
    p.trendPeriodMs = 10;
    // Arms the timer without sampling, but it is a full step: it leaves the integral at 2.5 and
    // the previous error at 10 for the next one.
    p.Compute(0, 1);
    vc.clock.AdvanceMs(10);
    p.Compute(4, 3);
    ASSERT_EQ(p.trendCount.load(), 1);
    // pv, ff, error, output = P + I + D + FF, P, I (2.5 + 1.5), D (6 - 10), FF term
    const double expected[Pid::TREND_COLUMNS] = {4, 3, 6, 12, 6, 4, -4, 6};
    const double actual[Pid::TREND_COLUMNS] = {p.pv, p.ff, p.error, p.output, p.pTerm, p.integral, p.dTerm, p.ffTerm};
    for (int col = 0; col < Pid::TREND_COLUMNS; ++col) {
        SCOPED_TRACE(col);
        EXPECT_EQ(actual[col], expected[col]);
        // The sample holds the figures of the step just taken, so sampling has to follow the
        // calculation within the same call.
        EXPECT_EQ(p.trend[0][col].load(), expected[col]);
    }
}

TEST_F(Trend, ALateStepFillsTheMissedPlacesWithTheCurrentValues) {
    p.Enable(true);
    p.trendPeriodMs = 100;
    p.ComputePv(0);
    vc.clock.AdvanceMs(100);
    p.ComputePv(1);
    ASSERT_EQ(p.trendCount.load(), 1);
    // Two whole periods fit into 250 ms, so the count goes from 1 to 3. Filling both places keeps
    // the distance between places equal to one period.
    vc.clock.AdvanceMs(250);
    p.ComputePv(2);
    ASSERT_EQ(p.trendCount.load(), 3);
    EXPECT_EQ(p.trend[1][Pid::TREND_PV].load(), 2);
    EXPECT_EQ(p.trend[2][Pid::TREND_PV].load(), 2);
}

TEST_F(Trend, TheRingWrapsAfterThreeHundredAndFiftySamples) {
    p.Enable(true);
    p.trendPeriodMs = 10;
    p.ComputePv(0);
    for (int i = 1; i <= 360; ++i) {
        vc.clock.AdvanceMs(10);
        p.ComputePv(i);
    }
    EXPECT_EQ(p.trendCount.load(), 360);
    // Sample 359 goes to place 359 - 350 = 9. Sample k was given the value k + 1, hence 360.
    EXPECT_EQ(p.trend[9][Pid::TREND_PV].load(), 360);    // sample 359
    EXPECT_EQ(p.trend[10][Pid::TREND_PV].load(), 11);    // sample 10, not yet overwritten
    // At 10 ms every hundredth sample is marked. Sample 0 had set this mark, so an overwrite has
    // to clear old marks as well as set new ones.
    EXPECT_EQ(p.trendTicks[0].load(), 0);                // sample 350 is not on a whole second
    EXPECT_EQ(p.trendTicks[100].load(), 1);              // sample 100 is
}

// After sampling was off for an hour, the first sample writes one trend's worth, not the
// hour's worth of places.
TEST_F(Trend, CatchUpAfterALongPauseWritesAtMostOneTrend) {
    p.Enable(true);
    p.trendPeriodMs = 10;
    p.ComputePv(0);
    vc.clock.AdvanceMs(10);
    p.ComputePv(1);
    ASSERT_EQ(p.trendCount.load(), 1);
    p.trendPeriodMs = 0;   // the monitor stops sampling
    for (int i = 0; i < 100; ++i) {
        // 100 calls of 36 s make up the hour. With the period at 0 they leave the count alone.
        vc.clock.AdvanceMs(36000);
        p.ComputePv(2);
    }
    EXPECT_EQ(p.trendCount.load(), 1);
    p.trendPeriodMs = 10;  // and starts again an hour later
    p.ComputePv(7);
    // About 360000 periods were missed, but the catch-up stops at 350. That still overwrites the
    // whole ring, including the sample from before the pause.
    EXPECT_EQ(p.trendCount.load(), 1 + Pid::TREND_SIZE);
    for (int k = 0; k < Pid::TREND_SIZE; ++k) EXPECT_EQ(p.trend[k][Pid::TREND_PV].load(), 7);
}

TEST_F(Trend, PeriodsAboveOneSecondMarkEverySample) {
    for (int period : {1500, 2000, 5000}) {
        SCOPED_TRACE(period);
        Pid q;
        q.trendPeriodMs = period;
        // The controller is never enabled here; Update samples the trend all the same.
        q.Update();
        for (int i = 0; i < 3; ++i) {
            vc.clock.AdvanceMs(period);
            q.Update();
        }
        ASSERT_EQ(q.trendCount.load(), 3);
        // 1000 / 1500 is 0 in whole numbers and cannot serve as a divisor, so for long periods the
        // spacing of the marks is held at 1.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(q.trendTicks[k].load(), 1);
    }
}

// A count that has run for the life of the program is folded back: it never turns negative,
// and the next places and tick marks go on as if it had not been folded.
TEST_F(Trend, TheSampleCountNeverWrapsNegative) {
    struct Case { int periodMs; int32_t startCount; };
    // The periods give marks every 10, 100, 3 and 20 samples. With 3, which does not divide 350,
    // folding must keep the remainder for both the ring and the marks, so taking off a multiple of
    // 350 alone is not enough.
    const Case cases[] = {{100, Pid::TREND_COUNT_FOLD - 3}, {10, 2147483000}, {333, Pid::TREND_COUNT_FOLD - 1},
                          {50, 2147483647}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startCount);
        Pid q;
        q.trendPeriodMs = c.periodMs;
        q.trendCount = c.startCount;
        q.Update();
        int every = c.periodMs < 1000 ? 1000 / c.periodMs : 1;
        // 64 bits wide, because it has to go on past 2147483647, where one of the cases starts.
        int64_t ideal = c.startCount;   // the count without folding
        for (int i = 0; i < 2 * Pid::TREND_SIZE; ++i) {
            vc.clock.AdvanceMs(c.periodMs);
            q.Update();
            int32_t place = int32_t(ideal % Pid::TREND_SIZE);
            EXPECT_EQ(q.trendTicks[place].load(), ideal % every == 0 ? 1 : 0);
            ++ideal;
            int32_t n = q.trendCount.load();
            // A folded count below 350 would look like a ring that is not yet full, so the fold
            // must leave at least one full ring.
            ASSERT_GE(n, Pid::TREND_SIZE);
            ASSERT_LT(n, Pid::TREND_COUNT_FOLD);
            ASSERT_EQ(n % Pid::TREND_SIZE, ideal % Pid::TREND_SIZE);
        }
    }
}

// The loop steps and samples while the screens write the set point, zero the integral and read
// the trend: every figure read is a whole value.
TEST_F(Trend, ScreensAndLoopShareTheControllerSafely) {
    p.kp = 1;
    p.ki = 0.1;
    p.outMin = -1000;
    p.outMax = 1000;
    p.Enable(true);
    p.trendPeriodMs = 10;
    std::atomic<bool> done{false};
    std::thread loop([&] {
        for (int i = 0; i < 20000; ++i) {
            vc.clock.AdvanceMs(5);
            p.ComputePv(i % 50);
        }
        done = true;
    });
    int32_t lastCount = 0;
    for (int i = 0; !done; ++i) {
        p.setPoint = i % 100;
        if (i % 7 == 0) p.integral = 0;
        int32_t c = p.trendCount;
        // Holds because this run ends at 9999 samples, far too few to be folded back.
        EXPECT_GE(c, lastCount);
        lastCount = c;
        // Reads the newest sample, at place (c + 349) % 350. Adding the ring size first keeps the
        // index from going negative while c is still 0.
        for (int col = 0; col < Pid::TREND_COLUMNS; ++col)
            ASSERT_TRUE(std::isfinite(p.trend[(c + Pid::TREND_SIZE - 1) % Pid::TREND_SIZE][col].load()));
    }
    loop.join();
    // 20000 steps of 5 ms span 100000 ms. The timer is armed at 5 ms, and the remaining 99995 ms
    // hold 9999 whole periods of 10 ms.
    EXPECT_EQ(p.trendCount.load(), 9999);   // the first step arms the trend timer
}

}  // namespace
