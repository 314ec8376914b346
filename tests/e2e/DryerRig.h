// The whole automation booted as the program boots it, against the simulated dryer in-process:
// a program folder of the test's own with the program-folder data (dictionary files, demo
// parameter files), the machine's parameters declared and loaded, MACHINE::Configure,
// MACHINE::InitControl and KXFauto::Start with "-gateway_ip=" pointing at the simulator on a
// loopback address of the test's own; then the automation loop runs on its own thread.
//
// Time: the program runs on a virtual clock. The boot's pauses move it by themselves; once the
// loop runs, the pacer moves it by a fixed step per loop cycle, and the simulator's clock (with
// its plant) follows the virtual clock, so a 70 s purge takes seconds and every time the plant
// records is the program's time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "automation/FieldBus.h"
#include "automation/RIQ204.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "machine/Machine.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "sim/Dryer.h"
#include "sim/Plant.h"
#include "sim/SimGateway.h"
#include "e2e/GatewayRig.h"
#include "support/MachineParameters.h"
#include "support/TempFolder.h"

namespace e2e {

// The application's error road: every alarm record is noted, then dropped (no panel here).
class RecordingApp : public KXFapp {
public:
    bool SetError(ErrorRecord* r) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Codes.push_back(r ? r->head.code : -1);
        return false;
    }
    std::vector<int> Codes() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Codes;
    }
    int Count(int code) {
        int n = 0;
        for (int c : Codes()) n += c == code;
        return n;
    }

private:
    std::mutex m_Lock;
    std::vector<int> m_Codes;
};

class DryerRig {
public:
    // No wait of a test lasts longer than this in real time.
    static constexpr int kRealLimitS = 120;

    // variant: "" the full dryer of data/, else a folder under data/variants whose Settings.par
    // replaces it. extraSettings: lines appended to Settings.par (a later line wins).
    explicit DryerRig(const std::string& variant = "", const std::vector<std::string>& extraSettings = {}) {
        clock.clock.AdvanceMs(1000);   // away from tick 0, which reads as a disarmed timer
        RIQ204::s_CommandTimeoutMs = 2000;
        RIQ204::s_ConnectTimeoutMs = 2000;
        GatewayRig::ResetBus();
        plat::InstallProcessRunner(&runner);
        m_SavedAutomation = theAutomation;

        EXPECT_TRUE(folder.Made());
        namespace fs = std::filesystem;
        const fs::path data = fs::path(DRYER_SOURCE_DIR) / "data";
        std::error_code ec;
        fs::copy(data, folder.Path(), fs::copy_options::recursive, ec);
        EXPECT_FALSE(ec) << ec.message();
        if (!variant.empty())
            fs::copy_file(data / "variants" / variant / "Settings.par", folder.File("Settings.par"),
                          fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
        if (!extraSettings.empty()) {
            FILE* f = fopen(folder.File("Settings.par").c_str(), "a");
            for (const std::string& line : extraSettings) fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
        EXPECT_TRUE(inside.Enter(folder.Path()));

        addressTemplate = GatewayRig::FreeTemplate(2);
        sim::GatewayOptions o;
        o.number = 2;
        o.addressTemplate = addressTemplate;
        o.stepUs = 0;   // the simulator's clock follows the program's
        m_SimBase = plat::PerfCounter();
        gateway = std::make_unique<sim::SimGateway>(o);
        gateway->FollowClock([base = m_SimBase] { return plat::PerfCounter() - base; });
        plant = sim::AddDefaultDryer(*gateway);
        EXPECT_TRUE(gateway->Start());
        m_Pacer = std::thread([this] { PacerLoop(); });
    }

    ~DryerRig() {
        Shutdown();
        m_StopPacer = true;
        m_Pacer.join();
        gateway->Stop();
        plat::InstallProcessRunner(nullptr);
        theAutomation = m_SavedAutomation;
        ClearErrorRegistry();
        while (ErrorRecord* r = TakeQueuedErrorRecord()) FreeErrorRecord(r);
        RIQ204::s_CommandTimeoutMs = 5000;
        RIQ204::s_ConnectTimeoutMs = 3000;
        EXPECT_TRUE(inside.Leave());
    }

    // The boot: parameters declared and loaded, the set-up, the controllers, the runtime's start;
    // on success the machine is ready as the program's boot leaves it. switches: extra
    // command-line options ("-Release2").
    bool Boot(const std::vector<std::string>& switches = {}) {
        std::vector<std::string> args = {"dryer-panel", "-gateway_ip=" + addressTemplate};
        args.insert(args.end(), switches.begin(), switches.end());
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        plat::SetCommandLine(int(argv.size()), argv.data());

        machine = std::make_unique<MACHINE>();
        boot.SetUp(*machine);
        parmsLoaded = boot.parmsLoaded;
        const bool started = machine->Start();
        if (started) {
            app.m_AppState = APP_READY;
            machine->m_Ready = 1;
            machine->SetStatusText("Ready!");
            std::lock_guard<std::mutex> lock(m_PacerLock);
            m_Loop = machine.get();
        } else {
            machine->SetStatusText("Initialization failed!");
            ADD_FAILURE() << "the start failed: " << Explain();
        }
        return started;
    }

    // For a failure's message: the fieldbus fault, the alarms raised and the last 40 log lines.
    std::string Explain() {
        const FieldBusError e = theFieldBus.GetError();
        std::string text = "fieldbus fault " + std::to_string(e.code) + "," + std::to_string(e.sub) + "," +
                           std::to_string(e.value) + ", alarms";
        for (int c : app.Codes()) text += " " + std::to_string(c);
        text += "\n";
        for (int32_t i = std::max(0, theLog.WriteCount() - 40); i < theLog.WriteCount(); ++i) {
            LogEntry entry;
            if (theLog.CopyEntry(i, entry)) text += std::string(entry.text) + "\n";
        }
        return text;
    }

    // The program's end of the automation, and the devices freed (the program leaves them to the
    // process's end).
    void Shutdown() {
        if (!machine) return;
        {
            std::lock_guard<std::mutex> lock(m_PacerLock);
            m_Loop = nullptr;
        }
        machine->WaitAxisReset();
        machine->Stop();
        boot.TearDown(*machine);
        machine.reset();
    }

    // Program time passes: the pacer gives the loop `ms` of the virtual clock.
    void RunMs(int64_t ms) {
        RunUntil([] { return false; }, ms);
    }
    // Runs until pred() holds, at most maxMs of program time; true when it held.
    template <class Pred> bool RunUntil(Pred pred, int64_t maxMs) {
        const int64_t until = plat::PerfCounter() + maxMs * 1000;
        const auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(kRealLimitS);
        while (!pred()) {
            if (plat::PerfCounter() >= until) return pred();
            if (std::chrono::steady_clock::now() > realLimit) {
                ADD_FAILURE() << "program time stands still";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // The pacer follows the loop of a machine booted by other code (an application's boot).
    void Pace(MACHINE* booted) {
        std::lock_guard<std::mutex> lock(m_PacerLock);
        m_Loop = booted;
    }
    // Program milliseconds moved per loop cycle.
    void SetStepMs(int ms) { m_StepUs = ms * 1000; }

    // Under the gateway's model lock.
    template <class F> auto OnPlant(F f) {
        auto lock = gateway->Lock();
        return f(*plant);
    }
    bool Output(const char* point) {
        return OnPlant([&](sim::Plant& p) { return p.Output(point); });
    }
    double Speed(const char* drive) {
        return OnPlant([&](sim::Plant& p) { return p.DriveSpeed(drive); });
    }
    int64_t SimNowUs() { return gateway->NowUs(); }

    // The axis initialisation of the start page, to its end.
    bool InitializeAxes() {
        if (!machine->StartAxisReset()) return false;
        return RunUntil([&] { return !machine->AxisResetRunning() && app.m_AppState.load() == APP_RUNNING; }, 10000);
    }
    // A short press of the Autom key, and Automatic.
    bool GoAutomatic() {
        OnPlant([](sim::Plant& p) { p.PressAutom(true); });
        RunMs(300);
        OnPlant([](sim::Plant& p) { p.PressAutom(false); });
        return RunUntil([&] { return machine->m_State.load() == MS_AUTOMATIC; }, 2000);
    }

    plat::ScopedVirtualClock clock;
    RecordingApp app;
    plat::RecordingProcessRunner runner;
    TempFolder folder{"dryere2e"};
    ScopedChdir inside;
    std::string addressTemplate;
    std::unique_ptr<sim::SimGateway> gateway;
    sim::Plant* plant = nullptr;
    std::unique_ptr<MACHINE> machine;
    support::MachineBoot boot;
    bool parmsLoaded = false;

private:
    // Moves the virtual clock one step per loop cycle while the loop runs, and the simulator's
    // clock after the virtual one at all times.
    void PacerLoop() {
        int32_t seen = 0;
        int idle = 0;
        while (!m_StopPacer.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            {
                std::lock_guard<std::mutex> lock(m_PacerLock);
                if (m_Loop) {
                    // A step per loop cycle; when no cycle comes for 20 ms (the loop has ended
                    // after a lost connection), a step per 20 ms all the same.
                    const int32_t cycles = m_Loop->m_Stats.Cycles.load();
                    if (cycles != seen || ++idle >= 200) {
                        seen = cycles;
                        idle = 0;
                        clock.clock.AdvanceUs(m_StepUs.load());
                    }
                }
            }
            gateway->Follow();
        }
    }

    KXFauto* m_SavedAutomation = nullptr;
    int64_t m_SimBase = 0;
    std::thread m_Pacer;
    std::atomic<bool> m_StopPacer{false};
    std::mutex m_PacerLock;
    MACHINE* m_Loop = nullptr;                 // the machine whose loop runs; under m_PacerLock
    std::atomic<int64_t> m_StepUs{4000};
};

} // namespace e2e
