// The program dryer-sim as its own process, on the real clock, with the machine's set-up booted
// against it as the program boots it: the bring-up of the whole dryer completes, and the Autom key
// pressed on the simulator's console puts the line into Automatic.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/GatewayRig.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "machine/Machine.h"
#include "platform/Process.h"
#include "support/MachineParameters.h"
#include "support/TempFolder.h"

namespace {

class QuietApp final : public KXFapp {
public:
    bool SetError(ErrorRecord* r) override {
        alarms.fetch_add(r ? 1 : 0);
        return false;
    }
    std::atomic<int> alarms{0};
};

template <class Pred> bool WaitReal(Pred pred, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(DryerSimProgram, TheSetUpBringsTheWholeSimulatedDryerUpAndTheConsoleRunsIt) {
    QuietApp app;
    plat::RecordingProcessRunner runner;
    plat::InstallProcessRunner(&runner);
    TempFolder folder("dryersim");
    ASSERT_TRUE(folder.Made());
    std::error_code ec;
    std::filesystem::copy(std::filesystem::path(DRYER_SOURCE_DIR) / "data", folder.Path(),
                          std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    ScopedChdir inside(folder.Path());
    GatewayRig::ResetBus();

    // The simulator reads its console from our pipe; its answers go to the test's output.
    const std::string address = GatewayRig::FreeTemplate(2);
    const std::string command = std::string("'") + DRYER_SIM + "' '-gateway_ip=" + address + "'";
    FILE* console = popen(command.c_str(), "w");
    ASSERT_NE(console, nullptr);
    auto say = [&](const char* line) {
        fprintf(console, "%s\n", line);
        fflush(console);
    };

    const std::string gatewayOption = "-gateway_ip=" + address;
    const char* argv[] = {"dryer-panel", gatewayOption.c_str()};
    plat::SetCommandLine(2, argv);
    auto machine = std::make_unique<MACHINE>();
    support::MachineBoot boot;
    bool started = false;
    // The simulator may still be binding its ports: the start's own attempts wait for it.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt) {
            machine->Stop();
            boot.TearDown(*machine);
            machine = std::make_unique<MACHINE>();
            GatewayRig::ResetBus();
        }
        boot.SetUp(*machine);
        started = machine->Start();
    }
    ASSERT_TRUE(started) << theFieldBus.GetError().code;
    EXPECT_EQ(machine->m_DriveCount.load(), 8);
    app.m_AppState = APP_READY;
    EXPECT_TRUE(machine->StartAxisReset());
    EXPECT_TRUE(WaitReal([&] { return !machine->AxisResetRunning(); }, 10000));

    say("plant key autom on");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    say("plant key autom off");
    EXPECT_TRUE(WaitReal([&] { return machine->m_State.load() == MS_AUTOMATIC; }, 5000));
    EXPECT_TRUE(WaitReal([&] { return machine->m_pBelt->m_Axis[0].ActualSpeed.load() > 100; }, 10000))
        << machine->m_pBelt->m_Axis[0].ActualSpeed.load();
    say("plant show");
    EXPECT_EQ(app.alarms.load(), 0);

    machine->WaitAxisReset();
    machine->Stop();
    boot.TearDown(*machine);
    machine.reset();
    say("quit");
    EXPECT_EQ(pclose(console), 0);
    plat::InstallProcessRunner(nullptr);
    ClearErrorRegistry();
}

} // namespace
