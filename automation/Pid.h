#pragma once
// A PID controller with feed-forward, dead band, clamps, scaling of its inputs and output, a
// measured step time and a 350-sample trend for the PID monitor.
#include <atomic>
#include <cstdint>

#include "automation/PointerList.h"
#include "automation/Timer.h"

// The automation loop steps a controller; the screens read its figures and trend and write the
// set point and the integral. Those fields are atomic (relaxed), so each value is read or written
// whole. kp, ki, iMin and iMax are parameter-bound program variables and stay plain doubles like
// every bound variable; the scalings, dead band, derivative factor and output clamp are set up
// before the loop runs.
class Pid {
public:
    static constexpr int TREND_SIZE = 350;
    // The columns of a trend sample.
    enum TrendColumn : int {
        TREND_PV, TREND_FF, TREND_ERROR, TREND_OUTPUT, TREND_P, TREND_I, TREND_D, TREND_FF_TERM,
        TREND_COLUMNS
    };

    // Defaults: gains 0, output clamp 0 to 100, integral clamp -100 to 100, scales 1, disabled,
    // no trend. With a name the controller registers itself.
    explicit Pid(const char* name = nullptr);
    ~Pid();   // leaves thePidList
    Pid(const Pid&) = delete;
    Pid& operator=(const Pid&) = delete;

    // Names the controller (at most 34 characters), gives it the log channel "PID: <name>" and
    // appends it to thePidList; a controller already listed is left alone. False when the list
    // is full (the controller is then named but not listed).
    bool Register(const char* name);
    void Unregister();
    void Enable(bool on) { enabled.store(on ? 1 : 0, std::memory_order_relaxed); }

    // Stores both raw inputs, scales them, then Update.
    double Compute(double processValue, double feedForward);
    // Stores the raw process value, scales it, zeroes the feed-forward input, then Update.
    double ComputePv(double processValue);
    // One step while enabled, then the trend sampling; returns the result (the last one when
    // disabled).
    double Update();

    // ---- fields, in the controller's order ----------------------------------------------
    double kp = 0, ki = 0;                     // bound to parameters
    std::atomic<double> kd{0}, kff{0};
    double deadBand = 0;                       // |error| below |deadBand| counts as 0
    std::atomic<uint8_t> enabled{0};
    char name[35] = {};
    int32_t logChannel = 0;
    double outMin = 0, outMax = 100;
    std::atomic<double> setPoint{0};
    std::atomic<double> rawPv{0}, pv{0};       // pv := rawPv x pvScale - pvOffset
    double pvScale = 1.0, pvOffset = 0;
    std::atomic<double> rawFf{0}, ff{0};       // ff := rawFf x ffScale - ffOffset
    double ffScale = 1.0, ffOffset = 0;
    std::atomic<double> result{0};             // output x outScale - outOffset
    std::atomic<double> output{0};             // the clamped controller output
    double outScale = 1.0, outOffset = 0;
    double iMin = -100, iMax = 100;            // bound to parameters
    std::atomic<double> error{0};
    double prevError = 0;
    double kdFactor = 0;                       // 0: no derivative term whatever kd holds
    std::atomic<double> pTerm{0}, integral{0}, dTerm{0}, ffTerm{0};
    int64_t lastStep = 0;                      // counter value of the last step
    std::atomic<int64_t> stepTicks{0};         // ticks between the last two steps

    // Sample k of the trend is trend[k][column]; a row being written may be read half-updated.
    std::atomic<double> trend[TREND_SIZE][TREND_COLUMNS]{};
    std::atomic<uint8_t> trendTicks[TREND_SIZE]{};   // 1 for a sample on a whole second
    Timer trendTimer;
    std::atomic<int32_t> trendPeriodMs{0};     // 0: no samples
    // Samples taken; the next goes to place trendCount mod TREND_SIZE. It is folded back before
    // it could overflow, keeping its place and tick phase and staying at least TREND_SIZE.
    std::atomic<int32_t> trendCount{0};
    // The count at which trendCount is folded back.
    static constexpr int32_t TREND_COUNT_FOLD = 1 << 30;

private:
    void SampleTrend();
};

// The registered controllers in registration order. Readers (the monitors) take count and
// entries without a lock.
struct PidList : PointerList<Pid, 32> {};

extern PidList thePidList;
