#include "automation/Pid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <type_traits>

#include "framework/Log.h"
#include "platform/Clock.h"

constinit PidList thePidList;
// Never destroyed, so that the machine's controllers may still leave it while the program ends.
static_assert(std::is_trivially_destructible_v<PidList>);

namespace {
constexpr auto R = std::memory_order_relaxed;
} // namespace

// ---- Pid ------------------------------------------------------------------------------------

Pid::Pid(const char* pidName) {
    if (pidName) Register(pidName);
}

Pid::~Pid() { Unregister(); }

bool Pid::Register(const char* pidName) {
    if (thePidList.Contains(this)) return true;
    snprintf(name, sizeof name, "%s", pidName ? pidName : "");
    char channel[48];
    snprintf(channel, sizeof channel, "PID: %s", name);
    logChannel = theLog.RegisterChannel(channel);
    if (thePidList.Add(this)) return true;
    theLog.Printf(logChannel, "PID list full: %s not listed", name);
    return false;
}

void Pid::Unregister() { thePidList.Remove(this); }

double Pid::Compute(double processValue, double feedForward) {
    rawPv.store(processValue, R);
    pv.store(processValue * pvScale - pvOffset, R);
    rawFf.store(feedForward, R);
    ff.store(feedForward * ffScale - ffOffset, R);
    return Update();
}

double Pid::ComputePv(double processValue) {
    rawPv.store(processValue, R);
    pv.store(processValue * pvScale - pvOffset, R);
    rawFf.store(0, R);
    ff.store(0, R);
    return Update();
}

double Pid::Update() {
    if (enabled.load(R)) {
        double ffT = ff.load(R) * kff.load(R);
        double e = setPoint.load(R) - pv.load(R);
        if (std::fabs(deadBand) > std::fabs(e)) e = 0;
        double p = e * kp;
        double i = integral.load(R) + e * ki;
        i = std::max(iMin, std::min(i, iMax));
        double d = (e - prevError) * kdFactor * kd.load(R);
        double out = p + ffT + i + d;
        out = std::max(outMin, std::min(out, outMax));

        ffTerm.store(ffT, R);
        error.store(e, R);
        pTerm.store(p, R);
        integral.store(i, R);
        dTerm.store(d, R);
        output.store(out, R);
        prevError = e;
        result.store(out * outScale - outOffset, R);

        int64_t t = plat::PerfCounter();
        stepTicks.store(t - lastStep, R);
        lastStep = t;
    }
    SampleTrend();
    return result.load(R);
}

void Pid::SampleTrend() {
    int32_t period = trendPeriodMs.load(R);
    if (period == 0 || !trendTimer.Elapsed(period)) return;

    // A late step fills the missed places with the current values, but never more than the
    // whole trend: after sampling was off for a long time one pass over the ring is enough.
    int64_t n = Timer::TicksToMs(trendTimer.lastPeriod.load(R)) / period;
    n = std::clamp<int64_t>(n, 1, TREND_SIZE);
    // Samples per second; a period above 1000 ms puts every sample on a whole second.
    int32_t every = std::max(1, 1000 / period);

    const double row[TREND_COLUMNS] = {pv.load(R),    ff.load(R),       error.load(R), output.load(R),
                                       pTerm.load(R), integral.load(R), dTerm.load(R), ffTerm.load(R)};
    int64_t c = std::max(0, trendCount.load(R));
    for (int64_t k = 0; k < n; ++k) {
        int32_t place = int32_t(c % TREND_SIZE);
        for (int col = 0; col < TREND_COLUMNS; ++col) trend[place][col].store(row[col], R);
        trendTicks[place].store(c % every == 0 ? 1 : 0, R);
        ++c;
        // Fold the count back long before it could overflow into a negative place: keep its
        // place in the ring and its tick phase, and keep it at least one trend long.
        if (c >= TREND_COUNT_FOLD) c = TREND_SIZE + (c - TREND_SIZE) % std::lcm(TREND_SIZE, every);
        trendCount.store(int32_t(c), std::memory_order_release);
    }
}
