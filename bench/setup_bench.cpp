// The machine against the simulated dryer on loopback, on the real clock:
// - the boot to "ready" (parameters, set-up, controllers, the runtime's start with the bring-up of
//   all eight devices), beside the sum of the waits the bring-up itself prescribes on that road
//   (every pause and poll period the boot thread sleeps); the difference is the boot's own cost;
// - one automation cycle of the full dryer (eight devices, 21 tasks) without its wait, beside the
//   bare receive and send of the same bus and beside the 21 tasks alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "automation/FieldBus.h"
#include "automation/RIQ204.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "machine/Machine.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "sim/Dryer.h"
#include "sim/SimGateway.h"
#include "support/MachineParameters.h"

namespace {

// The real clock, with the time slept on it added up.
class CountingClock final : public plat::Clock {
public:
    int64_t Ticks() override { return m_Real.Ticks(); }
    int64_t TicksPerSecond() override { return m_Real.TicksPerSecond(); }
    plat::WallTime Now() override { return m_Real.Now(); }
    void Sleep(unsigned ms) override {
        m_SleptMs.fetch_add(ms);
        m_Real.Sleep(ms);
    }
    std::atomic<int64_t> m_SleptMs{0};

private:
    plat::RealClock m_Real;
};

class QuietApp final : public KXFapp {
public:
    bool SetError(ErrorRecord*) override { return false; }
};

// A program folder of the benchmark's own with the program-folder data, entered for the run.
struct ProgramFolder {
    ProgramFolder() {
        char pattern[] = "/tmp/setupbenchXXXXXX";
        if (mkdtemp(pattern)) path = pattern;
        std::error_code ec;
        std::filesystem::copy(std::filesystem::path(DRYER_SOURCE_DIR) / "data", path,
                              std::filesystem::copy_options::recursive, ec);
        if (ec || chdir(path.c_str()) != 0) fprintf(stderr, "setup_bench: no program folder\n");
    }
    ~ProgramFolder() {
        if (chdir("/tmp") != 0) { /* the folder goes all the same */ }
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// The simulated dryer as gateway 2 on 127.0.77.2 (tests never take 127.0.x.y), on real time.
std::unique_ptr<sim::SimGateway> StartDryer() {
    sim::GatewayOptions o;
    o.number = 2;
    o.addressTemplate = "127.0.77.%d";
    auto g = std::make_unique<sim::SimGateway>(o);
    sim::AddDefaultDryer(*g);
    if (!g->Start()) fprintf(stderr, "setup_bench: the simulator did not start\n");
    return g;
}

void FreshBus() {
    theFieldBus.DeleteAll();
    theFieldBus.~FieldBus();
    new (&theFieldBus) FieldBus();
    theFieldBus.InstallGatewayLink(RiqGatewayLink());
}

void SetCommandLine() {
    const char* argv[] = {"dryer-panel", "-gateway_ip=127.0.77.%d"};
    plat::SetCommandLine(2, argv);
}

void BM_BootToReady(benchmark::State& state) {
    QuietApp app;
    ProgramFolder folder;
    plat::RecordingProcessRunner runner;
    plat::InstallProcessRunner(&runner);
    CountingClock clock;
    plat::InstallClock(&clock);
    SetCommandLine();
    double bootMs = 0, waitsMs = 0;
    for (auto _ : state) {
        auto gateway = StartDryer();
        FreshBus();
        auto machine = std::make_unique<MACHINE>();
        support::MachineBoot boot;
        const int64_t slept = clock.m_SleptMs.load();
        const auto t0 = std::chrono::steady_clock::now();
        boot.SetUp(*machine);
        const bool ok = machine->Start();
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.SetIterationTime(ms / 1000.0);
        bootMs += ms;
        waitsMs += double(clock.m_SleptMs.load() - slept);
        if (!ok) state.SkipWithError("the start failed");
        machine->Stop();
        boot.TearDown(*machine);
        machine.reset();
        gateway->Stop();
        ClearErrorRegistry();
    }
    const double n = double(state.iterations());
    state.counters["boot_ms"] = bootMs / n;
    state.counters["waits_ms"] = waitsMs / n;
    state.counters["overhead_ms"] = (bootMs - waitsMs) / n;
    plat::InstallClock(nullptr);
    plat::InstallProcessRunner(nullptr);
}
BENCHMARK(BM_BootToReady)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The full dryer brought up without the loop thread: the benchmark runs the cycles itself.
struct CycleRig {
    CycleRig() {
        plat::InstallProcessRunner(&runner);
        SetCommandLine();
        gateway = StartDryer();
        FreshBus();
        machine = std::make_unique<MACHINE>();
        boot.SetUp(*machine);
        connected = theFieldBus.Connect(nullptr);
        app.m_AppState = APP_READY;
        machine->BeginLoop();
        for (int i = 0; i < 200; ++i) machine->RunCycle(nullptr);   // settle the drives
    }
    ~CycleRig() {
        machine->EndLoop();
        theFieldBus.Stop();
        theFieldBus.DeleteAll();
        boot.TearDown(*machine);
        machine.reset();
        gateway->Stop();
        ClearErrorRegistry();
        plat::InstallProcessRunner(nullptr);
    }
    QuietApp app;
    ProgramFolder folder;
    plat::RecordingProcessRunner runner;
    std::unique_ptr<sim::SimGateway> gateway;
    std::unique_ptr<MACHINE> machine;
    support::MachineBoot boot;
    bool connected = false;
};

void BM_CycleFullDryer(benchmark::State& state) {
    CycleRig rig;
    if (!rig.connected) state.SkipWithError("no bring-up");
    for (auto _ : state) benchmark::DoNotOptimize(rig.machine->RunCycle(nullptr));
    state.counters["devices"] = rig.machine->m_DriveCount.load();
}
BENCHMARK(BM_CycleFullDryer)->Unit(benchmark::kMicrosecond);

void BM_BareBusRxTx(benchmark::State& state) {
    CycleRig rig;
    if (!rig.connected) state.SkipWithError("no bring-up");
    for (auto _ : state) {
        benchmark::DoNotOptimize(theFieldBus.CycleRx());
        benchmark::DoNotOptimize(theFieldBus.CycleTx());
    }
}
BENCHMARK(BM_BareBusRxTx)->Unit(benchmark::kMicrosecond);

void BM_TheTasksAlone(benchmark::State& state) {
    CycleRig rig;
    if (!rig.connected) state.SkipWithError("no bring-up");
    int tasks = 0;
    for (auto _ : state) {
        tasks = 0;
        for (const KXFtask& t : rig.machine->m_Tasks) {
            if (!t.fn) break;
            t.fn(t.arg);
            ++tasks;
        }
    }
    state.counters["tasks"] = tasks;
}
BENCHMARK(BM_TheTasksAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
