// The log append against a bare formatted write of the same line into a fixed buffer.
//
// Counters: ns_per_line (each thread's own time per append; with 4 threads all append at once),
// bare_ns (snprintf of the same line into a fixed buffer, measured in the same run on the same
// thread), ratio (ns_per_line / bare_ns), the same three as processor time of the thread
// (cpu_ns_per_line, cpu_bare_ns, cpu_ratio) and allocs (operator new calls made by the timed
// loop's thread, in all). The log is a private one without a file. Target: with 4 threads, ratio
// at most 2.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <mutex>
#include <new>

#include "framework/Log.h"

namespace {
thread_local long tAllocs = 0;
}

// Every allocation of the process goes through here, counted per thread.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++tAllocs;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// A typical line of about 60 characters.
#define LINE_FORMAT "Tappeto: speed %6.2f%% target %6.2f%% pos %8d state %s"
#define LINE_ARGS(i) 42.5 + double((i) & 7), 43.0, int(i), "RUNNING"

// A private log without a file: the benchmark measures the append alone.
LogRing& BenchLog() {
    static LogRing* log = new LogRing;
    return *log;
}

// The calling thread's processor time in ns. On a shared machine a thread's wall time also holds
// the time it was not running; its processor time holds only its own work (an append that slept
// in the kernel would hide its wait here, which is why both figures are shown).
double ThreadCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

struct Bare {
    double ns;      // wall time per line
    double cpuNs;   // processor time per line
};

// The bare formatted write per line, on the calling thread.
Bare BareNs() {
    char buf[120];
    const int n = 200000;
    double c0 = ThreadCpuNs();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, LINE_FORMAT, LINE_ARGS(i));
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    auto t1 = std::chrono::steady_clock::now();
    return Bare{std::chrono::duration<double, std::nano>(t1 - t0).count() / n, (ThreadCpuNs() - c0) / n};
}

void Report(benchmark::State& state, Bare bare, std::chrono::steady_clock::duration spent, double cpuSpent,
            long allocs) {
    double perLine = std::chrono::duration<double, std::nano>(spent).count() / double(state.iterations());
    double cpuPerLine = cpuSpent / double(state.iterations());
    state.counters["ns_per_line"] = benchmark::Counter(perLine, benchmark::Counter::kAvgThreads);
    state.counters["bare_ns"] = benchmark::Counter(bare.ns, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(perLine / bare.ns, benchmark::Counter::kAvgThreads);
    state.counters["cpu_ns_per_line"] = benchmark::Counter(cpuPerLine, benchmark::Counter::kAvgThreads);
    state.counters["cpu_bare_ns"] = benchmark::Counter(bare.cpuNs, benchmark::Counter::kAvgThreads);
    state.counters["cpu_ratio"] = benchmark::Counter(cpuPerLine / bare.cpuNs, benchmark::Counter::kAvgThreads);
    state.counters["allocs"] = benchmark::Counter(double(allocs), benchmark::Counter::kDefaults);
}

void BM_BareSnprintf(benchmark::State& state) {
    char buf[120];
    long i = 0;
    long allocs0 = tAllocs;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        snprintf(buf, sizeof buf, LINE_FORMAT, LINE_ARGS(i));
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        ++i;
    }
    auto spent = std::chrono::steady_clock::now() - t0;
    long allocs = tAllocs - allocs0;
    state.counters["ns_per_line"] = benchmark::Counter(
        std::chrono::duration<double, std::nano>(spent).count() / double(state.iterations()),
        benchmark::Counter::kAvgThreads);
    state.counters["allocs"] = benchmark::Counter(double(allocs), benchmark::Counter::kDefaults);
}
BENCHMARK(BM_BareSnprintf);
BENCHMARK(BM_BareSnprintf)->Threads(4)->UseRealTime();

// Times `append(i)` for each iteration on the calling thread, beside the bare write.
template <class Append>
void TimeAppends(benchmark::State& state, Append append) {
    Bare bare = BareNs();
    long i = 0;
    long allocs0 = tAllocs;
    double c0 = ThreadCpuNs();
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) append(i++);
    auto spent = std::chrono::steady_clock::now() - t0;
    Report(state, bare, spent, ThreadCpuNs() - c0, tAllocs - allocs0);
}

void BM_LogPrintf(benchmark::State& state) {
    LogRing& log = BenchLog();
    TimeAppends(state, [&log](long i) { benchmark::DoNotOptimize(log.Printf(0, LINE_FORMAT, LINE_ARGS(i))); });
}

// The reference for contention: the same append under one plain mutex (the text formatted before
// it, the clock, a 128-byte copy and the counter inside), as a log without lock-free appends does.
void BM_MutexAppend(benchmark::State& state) {
    static std::mutex mutex;
    static LogEntry* ring = new LogEntry[LogRing::RING_SIZE];
    static int32_t count = 0;
    TimeAppends(state, [](long i) {
        LogEntry line;
        snprintf(line.text, sizeof line.text, LINE_FORMAT, LINE_ARGS(i));
        {
            std::lock_guard<std::mutex> lock(mutex);
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            line.time = uint32_t(now.tv_sec);
            line.milliseconds = uint16_t(now.tv_nsec / 1000000);
            line.channel = 0;
            ring[uint32_t(count) % LogRing::RING_SIZE] = line;
            ++count;
        }
        benchmark::DoNotOptimize(ring);
    });
}
BENCHMARK(BM_MutexAppend)->Threads(4)->UseRealTime();

BENCHMARK(BM_LogPrintf);
BENCHMARK(BM_LogPrintf)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
