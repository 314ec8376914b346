// The automation loop: the work of one cycle with a machine-sized load (Google Benchmark), and,
// with "--lateness SECONDS", the wake-up lateness of the real loop thread at its own priority
// and period, without a fieldbus, taken as each wait returns (compare with cyclictest: bench/loop_vs_cyclictest.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <vector>

#include "automation/FieldBus.h"
#include "automation/KXFauto.h"
#include "automation/KXFdrv.h"
#include "platform/Clock.h"

namespace {

// A device with the shape of a drive: a few mapped signals and trivial hooks.
struct BenchDrive : KXFdrv {
    uint8_t status = 0, command = 0;
    uint8_t inputs = 0x5A, outputs = 0;
    int16_t word = 0;
    int32_t position = 0;
    uint8_t machineReady = 0, machinePower = 1, machineIn = 0, machineOut = 1;
    int16_t machineWord = 0;
    int32_t machinePosition = 0;
    uint32_t cycles = 0;
    BenchDrive() {
        MapPosition(0, &machinePosition);
        MapStatus(0, "Ready", &machineReady);
        MapStatus(0, "Fault", &machineReady);
        MapCommand(0, "Power", &machinePower);
        m_DigitalInLinks.Append(&machineIn, &inputs, 3);
        m_DigitalOutLinks.Append(&outputs, &machineOut, 1);
        m_AnalogInLinks.Append(&machineWord, &word);
    }
    void ReadInputs() override { m_Axis[0].ActualPosition.store(int32_t(++cycles), std::memory_order_relaxed); }
    void Cycle() override {
        if (m_Busy[0][BUSY_MOVING].load(std::memory_order_relaxed)) m_Axis[0].Ready.store(1, std::memory_order_relaxed);
    }
};

struct BenchMachine : KXFauto {
    int counter = 0;
};

void trivialTask(void* arg) { ++static_cast<BenchMachine*>(arg)->counter; }

void BM_RunCycle(benchmark::State& state) {
    BenchMachine machine;
    std::vector<BenchDrive> drives(8);
    for (BenchDrive& d : drives) machine.AddDrive(&d);
    for (int i = 0; i < 21; ++i) machine.AddTask(trivialTask, &machine);
    machine.BeginLoop();
    const KXFauto::CycleWait noWait = [] { return false; };
    for (auto _ : state) benchmark::DoNotOptimize(machine.RunCycle(noWait));
    state.counters["tasks_run"] = double(machine.counter) / double(state.iterations());
    machine.m_DriveCount = 0;
}
BENCHMARK(BM_RunCycle);

// ---- wake-up lateness of the real loop thread ------------------------------------------------

struct Lateness {
    std::vector<int64_t> samples;     // ns
    std::atomic<size_t> count{0};
    int policy = -1, priority = 0;
};
Lateness gLate;

// Runs as the loop's only task: takes the lateness that the loop's wait noted as it returned
// (before the cycle's work), for each wake-up by the timer.
void measureTask(void* arg) {
    auto* machine = static_cast<KXFauto*>(arg);
    if (gLate.policy < 0) {
        sched_param sp{};
        pthread_getschedparam(pthread_self(), &gLate.policy, &sp);
        gLate.priority = sp.sched_priority;
    }
    const int64_t late = machine->m_WakeLateNs.load(std::memory_order_relaxed);
    if (late < 0) return;
    const size_t n = gLate.count.load(std::memory_order_relaxed);
    if (n < gLate.samples.size()) {
        gLate.samples[n] = late;
        gLate.count.store(n + 1, std::memory_order_release);
    }
}

// In whole microseconds, cut as cyclictest cuts its own, so that both are read alike.
double percentileUs(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t i = size_t(p / 100.0 * double(sorted.size() - 1) + 0.5);
    return double(sorted[std::min(i, sorted.size() - 1)] / 1000);
}

int runLateness(double seconds) {
    BenchMachine machine;
    gLate.samples.assign(size_t(seconds * 1100) + 1000, 0);
    machine.AddTask(measureTask, &machine);
    if (!machine.Start()) {
        fprintf(stderr, "loop did not start\n");
        return 1;
    }
    plat::SleepMs(unsigned(seconds * 1000));
    machine.Stop();

    const size_t n = gLate.count.load(std::memory_order_acquire);
    std::vector<int64_t> v(gLate.samples.begin(), gLate.samples.begin() + long(n));
    if (v.size() > 10) v.erase(v.begin(), v.begin() + 10);   // the start-up of the thread
    std::sort(v.begin(), v.end());
    const double perUs = double(plat::PerfFrequency()) / 1e6;
    const char* policy = gLate.policy == SCHED_FIFO ? "fifo" : gLate.policy == SCHED_OTHER ? "other" : "?";
    printf("loop policy=%s priority=%d period_us=%lld samples=%zu\n", policy, gLate.priority,
           (long long)(machine.m_TimerPeriod.load() / (perUs > 0 ? perUs : 1)), v.size());
    printf("loop lateness_us p50=%.1f p99=%.1f p99.9=%.1f max=%.1f\n", percentileUs(v, 50),
           percentileUs(v, 99), percentileUs(v, 99.9), percentileUs(v, 100));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--lateness") == 0 && i + 1 < argc) return runLateness(atof(argv[i + 1]));
        if (strncmp(argv[i], "--lateness=", 11) == 0) return runLateness(atof(argv[i] + 11));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
