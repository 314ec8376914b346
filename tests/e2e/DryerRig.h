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
#include "support/Loopback.h"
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

// The machine's named parameters, declared as the program declares them (key, type, range,
// default, bound variable), in a registry of the rig's own.
inline std::vector<std::unique_ptr<Parm>> DeclareMachineParameters(MACHINE& m, Parms* r) {
    std::vector<std::unique_ptr<Parm>> p;
    auto u8 = [&](const char* key, uint8_t min, uint8_t def, uint8_t max, uint8_t* v) {
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, nullptr, "%.0lf", r));
    };
    auto i16 = [&](const char* key, int16_t min, int16_t def, int16_t max, int16_t* v) {
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, "%.0lf", r));
    };
    auto i32 = [&](const char* key, int32_t min, int32_t def, int32_t max, int32_t* v) {
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, "%.0lf", r));
    };
    auto f32 = [&](const char* key, float min, float def, float max, float* v) {
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, "%.1lf mm", r));
    };
    auto f64 = [&](const char* key, double min, double def, double max, double* v) {
        p.push_back(std::make_unique<Parm>(key, min, def, max, v, 0, "%.3lf", r));
    };
    f32("Settings.SetPointStacco", 0, 20, 100, &m.m_SetPointStacco);
    f32("Settings.SetPointBallerino", 0, 20, 100, &m.m_SetPointBallerino);
    u8("Settings.Ciclo", 0, 0, 1, &m.m_Ciclo);
    i16("Settings.Temperatura1", 0, 50, 180, &m.m_Temperatura1);
    i16("Settings.Temperatura2", 0, 50, 180, &m.m_Temperatura2);
    u8("Settings.Tipo", 0, 0, 1, &m.m_Tipo);
    u8("Settings.Language", 0, 0, 2, &m.m_Language);
    u8("Settings.TipoUscita", 0, 0, 1, &m.m_TipoUscita);
    u8("Settings.Campo1On", 0, 0, 1, &m.m_Campo[0].On);
    u8("Settings.Campo2On", 0, 0, 1, &m.m_Campo[1].On);
    u8("Settings.DueCampi", 0, 0, 1, &m.m_DueCampi);
    i32("Settings.DelayFansOff", 0, 30, 300, &m.m_DelayFansOff);
    i16("Settings.VelVentole", 40, 70, 100, &m.m_VelVentole);
    i16("Settings.VelEsaustori", 30, 70, 100, &m.m_VelEsaustori);
    i16("Settings.VelJogTappeto", 0, 30, 100, &m.m_VelJogTappeto);
    i16("Settings.VelJogTerzoPassaggio", 0, 30, 100, &m.m_VelJogTerzoPassaggio);
    i16("Settings.VelJogFaldatore", 0, 30, 100, &m.m_VelJogFaldatore);
    i32("Settings.AccPosPendoloFaldatore", 0, 800, 100000, &m.m_AccPosPendoloFaldatore);
    i16("Settings.VelJogAvvolgitore", 0, 30, 100, &m.m_VelJogAvvolgitore);
    u8("Settings.Presence.Riq112", 0, 0, 1, &m.m_PresenceRiq112);
    u8("Settings.Presence.Tappeto", 0, 0, 1, &m.m_PresenceTappeto);
    u8("Settings.Presence.Traino", 0, 0, 1, &m.m_PresenceTraino);
    u8("Settings.Presence.Faldatore", 0, 0, 1, &m.m_PresenceFaldatore);
    u8("Settings.Presence.Pendolo", 0, 0, 1, &m.m_PresencePendolo);
    u8("Settings.Presence.Avvolgitore", 0, 0, 1, &m.m_PresenceAvvolgitore);
    u8("Settings.Presence.Ventole", 0, 0, 1, &m.m_PresenceVentole);
    u8("Settings.Presence.Esaustore", 0, 0, 1, &m.m_PresenceEsaustore);
    u8("Settings.ErrorBuz", 0, 0, 1, &m.m_ErrorBuz);
    f64("Motion.KMotTappeto", 0.1, 0.37, 1.9, &m.m_KMotTappeto);
    f64("Motion.KMotTerzoPassaggio", 1.01, 1, 1.2, &m.m_KMotTerzoPassaggio);
    f64("Motion.KMotFaldatore", 0, 0, 20, &m.m_KMotFaldatore);
    f64("Motion.KMotAvvolgitore", 0, 0, 20, &m.m_KMotAvvolgitore);
    u8("Motion.Enable.GestionePIDStacco", 0, 1, 1, &m.m_GestionePIDStacco);
    u8("Motion.Enable.GestionePIDBallerino", 0, 1, 1, &m.m_GestionePIDBallerino);
    i16("Motion.stacco.MaxRangeSensore", 1, 150, 1000, &m.m_MaxRangeSensore);
    i16("Motion.stacco.MaxRangeBallerino", 1, 150, 1000, &m.m_MaxRangeBallerino);
    f64("Motion.Pendulum.Resolution", 10, 1000, 100000, &m.m_PendulumResolution);
    f64("Motion.Pendulum.TrainoResolution", 10, 1000, 100000, &m.m_TrainoResolution);
    f64("Motion.Pendulum.KConversion", -100, 1, 100, &m.m_KConversion);
    f64("Motion.Pendulum.FoldDimension", 200, 700, 2000, &m.m_FoldDimension);
    f64("PID.stacco.kp", -100, 1.25, 100, &m.m_PidStacco.kp);
    f64("PID.stacco.ki", -100, 0, 100, &m.m_PidStacco.ki);
    f64("PID.stacco.iMin", -100, -5, 100, &m.m_PidStacco.iMin);
    f64("PID.stacco.iMax", -100, 5, 100, &m.m_PidStacco.iMax);
    f64("PID.ballerino.kp", -100, 1.3, 100, &m.m_PidBallerino.kp);
    f64("PID.ballerino.ki", -100, 0, 100, &m.m_PidBallerino.ki);
    f64("PID.ballerino.iMin", -100, -5, 100, &m.m_PidBallerino.iMin);
    f64("PID.ballerino.iMax", -100, 5, 100, &m.m_PidBallerino.iMax);
    return p;
}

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
        ResetBus();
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

        addressTemplate = LoopbackTemplate();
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
        parms = std::make_unique<Parms>(nullptr, false);
        declared = DeclareMachineParameters(*machine, parms.get());
        parmsLoaded = parms->Load();
        machine->Configure();
        machine->InitControl();
        const bool started = machine->Start();
        if (started) {
            app.m_AppState = APP_READY;
            machine->m_Ready = 1;
            machine->SetStatusText("Ready!");
            std::lock_guard<std::mutex> lock(m_PacerLock);
            m_Loop = machine.get();
        } else {
            machine->SetStatusText("Initialization failed!");
            const FieldBusError e = theFieldBus.GetError();
            std::string alarms, lines;
            for (int c : app.Codes()) alarms += " " + std::to_string(c);
            for (int32_t i = std::max(0, theLog.WriteCount() - 40); i < theLog.WriteCount(); ++i) {
                LogEntry entry;
                if (theLog.CopyEntry(i, entry)) lines += std::string(entry.text) + "\n";
            }
            ADD_FAILURE() << "the start failed: " << e.code << "," << e.sub << "," << e.value << ", alarms" << alarms
                          << "\n" << lines;
        }
        return started;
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
        KXFdrv* devices[] = {machine->m_pIO112, machine->m_pBelt,   machine->m_pThirdPass, machine->m_pPlaiterPull,
                             machine->m_pWinder, machine->m_pPlaiter, machine->m_pFan1,     machine->m_pFan2,
                             machine->m_pExauster};
        for (KXFdrv* d : devices) delete d;
        declared.clear();
        parms.reset();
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
    std::unique_ptr<Parms> parms;
    std::vector<std::unique_ptr<Parm>> declared;
    bool parmsLoaded = false;

private:
    static void ResetBus() {
        theFieldBus.DeleteAll();
        theFieldBus.~FieldBus();
        new (&theFieldBus) FieldBus();
        theFieldBus.InstallGatewayLink(RiqGatewayLink());
    }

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
                    // A step per loop cycle; when no cycle comes for 2 ms (the loop has ended
                    // after a lost connection), a step per 2 ms all the same.
                    const int32_t cycles = m_Loop->m_Stats.Cycles.load();
                    if (cycles != seen || ++idle >= 20) {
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
