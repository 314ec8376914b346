// The whole dryer against the simulator: the automation booted as the program boots it, the
// operator's keys and the plant's faults, and what the line, the heat and the drives do.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/DryerRig.h"
#include "sim/Atv340Model.h"

namespace {

using e2e::DryerRig;
using sim::Plant;

TEST(DryerE2e, BringUpCompletesAndTheMachineIsReady) {
    DryerRig rig;
    ASSERT_TRUE(rig.Boot()) << theFieldBus.GetError().code;
    EXPECT_TRUE(rig.parmsLoaded);
    EXPECT_EQ(rig.machine->m_Ready.load(), 1);
    EXPECT_EQ(rig.app.m_AppState.load(), APP_READY);
    EXPECT_EQ(rig.machine->StatusText(), "Ready!");
    EXPECT_EQ(rig.machine->m_DriveCount.load(), 8);
    EXPECT_TRUE(rig.RunUntil([&] { return rig.machine->m_Stats.Cycles.load() > 100; }, 5000));
    EXPECT_TRUE(rig.app.Codes().empty());
    EXPECT_EQ(rig.machine->m_State.load(), MS_STOP);
}

} // namespace

namespace {

using e2e::DryerRig;

// Program milliseconds between the rise of an output and its fall, for each pulse after `from`.
std::vector<int64_t> PulseLengthsMs(DryerRig& rig, const char* point, int64_t fromUs) {
    std::vector<int64_t> out;
    for (auto [rise, length] : rig.OnPlant([&](sim::Plant& p) { return p.Pulses(point); }))
        if (rise >= fromUs) out.push_back(length < 0 ? -1 : length / 1000);
    return out;
}

TEST(DryerE2e, EachDemoDryerBootsWithTheDevicesItsSettingsName) {
    struct Case {
        const char* variant;
        std::vector<std::string> devices;
        uint8_t tipo;
    };
    const Case cases[] = {
        {"", {"IO112", "Belt", "3th Pass", "PlaiterPull", "Winder", "Fan1", "Fan2", "Exauster"}, 0},
        {"gas", {"IO112", "Belt", "Winder", "Fan1", "Exauster"}, 0},
        {"electric", {"IO112", "Belt", "3th Pass", "PlaiterPull", "Fan1", "Exauster"}, 1},
    };
    for (const Case& c : cases) {
        DryerRig rig(c.variant);
        ASSERT_TRUE(rig.Boot()) << c.variant;
        std::vector<std::string> names;
        for (int i = 0; i < rig.machine->m_DriveCount.load(); ++i) names.emplace_back(rig.machine->m_Drives[i].load()->m_Name);
        EXPECT_EQ(names, c.devices) << c.variant;
        EXPECT_EQ(rig.machine->m_Tipo, c.tipo) << c.variant;
        EXPECT_TRUE(rig.app.Codes().empty()) << c.variant;
        // The drives were read and took their dictionary files: a fan keeps the file's stem.
        for (KXFdrv* d : {rig.machine->m_pBelt, rig.machine->m_pFan1})
            EXPECT_NE(d->m_Version[0], 0) << c.variant << " " << d->m_Name;
        const std::string kept = rig.OnPlant([&](sim::Plant&) {
            return dynamic_cast<sim::Atv340Model*>(rig.gateway->Node(0, 12))->StoredName();
        });
        EXPECT_EQ(kept, "Fan1-ATV340-02") << c.variant;
    }
}

TEST(DryerE2e, WithRelease2ThePlaiterIsLeftOutAndTheBeltKeepsItsNode) {
    DryerRig rig;
    ASSERT_TRUE(rig.Boot({"-Release2"}));
    EXPECT_EQ(rig.machine->m_pPlaiter, nullptr);
    ASSERT_NE(rig.machine->m_pBelt, nullptr);
    EXPECT_EQ(theFieldBus.FindNode(1, 14)->m_pDevice, rig.machine->m_pBelt);
    EXPECT_EQ(rig.machine->m_DriveCount.load(), 8);
    ASSERT_TRUE(rig.InitializeAxes());
    ASSERT_TRUE(rig.GoAutomatic());
    EXPECT_TRUE(rig.RunUntil([&] { return rig.Speed("Belt") > 5; }, 5000));
}

TEST(DryerE2e, TheAxisInitialisationEndsInRunningWithEveryDriveReady) {
    DryerRig rig;
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(rig.InitializeAxes());
    EXPECT_EQ(rig.app.m_AppState.load(), APP_RUNNING);
    for (KXFdrv* d : {rig.machine->m_pBelt, rig.machine->m_pThirdPass, rig.machine->m_pPlaiterPull,
                      rig.machine->m_pWinder, rig.machine->m_pFan1, rig.machine->m_pFan2, rig.machine->m_pExauster})
        EXPECT_TRUE(rig.RunUntil([&] { return d->m_Axis[0].Ready.load() == 1; }, 2000)) << d->m_Name;
    EXPECT_TRUE(rig.app.Codes().empty());
}

TEST(DryerE2e, AutomGivesAutomaticWithItsLamps) {
    DryerRig rig;
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(rig.InitializeAxes());
    ASSERT_TRUE(rig.GoAutomatic());
    EXPECT_EQ(rig.machine->StatusText(), "Automatico");
    EXPECT_TRUE(rig.RunUntil([&] { return rig.Output("Lamp.Green") && rig.Output("Lamp.Autom"); }, 1000));
    EXPECT_FALSE(rig.Output("Lamp.Yellow"));
    EXPECT_FALSE(rig.Output("Lamp.Red"));
    EXPECT_TRUE(rig.Output("CmdOKMachine"));
    // The line runs: the belt and the exit drive were started.
    EXPECT_TRUE(rig.RunUntil([&] { return rig.Speed("Belt") > 5 && rig.Speed("PlaiterPull") > 1; }, 5000));
}

TEST(DryerE2e, TheSplitAndExitLoopsConvergeOnThePlant) {
    DryerRig rig;
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(rig.InitializeAxes());
    ASSERT_TRUE(rig.GoAutomatic());
    rig.SetStepMs(8);
    rig.RunMs(40000);
    const double slack = rig.OnPlant([](sim::Plant& p) { return p.Slack(); });
    const double arm = rig.OnPlant([](sim::Plant& p) { return p.Arm(); });
    EXPECT_NEAR(slack, 30.0, 1.5);   // "Settings.SetPointStacco"
    EXPECT_NEAR(arm, 50.0, 2.5);     // "Settings.SetPointBallerino"
    // The belt carries the printer's 50 % (37 % of belt speed per 100 % of printer), the plaiter
    // pull takes it at 2.5 % per %.
    EXPECT_NEAR(rig.Speed("Belt"), 50 * 0.37, 1.0);
    EXPECT_NEAR(rig.Speed("PlaiterPull"), 50 / 2.5, 1.5);
    EXPECT_FALSE(rig.OnPlant([](sim::Plant& p) { return p.Input("FtcStopPlotter"); }));
    // Meanwhile the belt wandered toward DX and the centring pushed it back, never to its end stop.
    EXPECT_FALSE(PulseLengthsMs(rig, "CentBeltDX", 0).empty());
    EXPECT_LT(std::fabs(rig.OnPlant([](sim::Plant& p) { return p.BeltOffset(); })), 6.0);
    EXPECT_TRUE(rig.app.Codes().empty());   // no alarm 4
}

TEST(DryerE2e, TheWinderRunsAsTheExitAndAFullWinderRaisesItsAlarm) {
    DryerRig rig("gas");   // the winder as the exit
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(rig.InitializeAxes());
    ASSERT_TRUE(rig.GoAutomatic());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Speed("Winder") > 1; }, 5000));
    EXPECT_EQ(rig.machine->m_pExitDrive.load(), rig.machine->m_pWinder);
    rig.OnPlant([](sim::Plant& p) { p.SetWinderDiameter(p.Config().maxDiameter); });
    ASSERT_TRUE(rig.RunUntil([&] { return rig.OnPlant([](sim::Plant& p) { return p.Input("FtcMaxDiam"); }); }, 5000));
    const int64_t full = rig.SimNowUs();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.app.Count(ALARM_MAX_DIAMETER) >= 1; }, 12000));
    EXPECT_GE(rig.SimNowUs() - full, 9900 * 1000LL);   // after 10 s at full diameter in Automatic
    EXPECT_EQ(rig.machine->m_State.load(), MS_ALARM);
    EXPECT_TRUE(rig.RunUntil([&] { return std::fabs(rig.Speed("Winder")) < 0.1; }, 5000));
}

TEST(DryerE2e, PauseGivesTheTwoSecondPausePulse) {
    DryerRig rig;
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(rig.InitializeAxes());
    ASSERT_TRUE(rig.GoAutomatic());
    rig.RunMs(500);
    const int64_t from = rig.SimNowUs();
    rig.OnPlant([](sim::Plant& p) { p.PressPause(true); });
    ASSERT_TRUE(rig.RunUntil([&] { return rig.machine->m_State.load() == MS_MANUAL; }, 1000));
    rig.OnPlant([](sim::Plant& p) { p.PressPause(false); });
    EXPECT_EQ(rig.machine->StatusText(), "Manuale");
    ASSERT_TRUE(rig.RunUntil([&] {
        const auto p = PulseLengthsMs(rig, "PauseLine", from);
        return !p.empty() && p.back() >= 0;
    }, 4000));
    const auto pulses = PulseLengthsMs(rig, "PauseLine", from);
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_NEAR(double(pulses[0]), 2000.0, 40.0);   // a few cycles of the record's delay
    // The printer stood still meanwhile, and the line stopped with Manual.
    EXPECT_TRUE(rig.Output("Lamp.Yellow"));
    EXPECT_TRUE(rig.RunUntil([&] { return std::fabs(rig.Speed("Belt")) < 0.1; }, 5000));
}

TEST(DryerE2e, AnEmergencyStopsTheLineSwitchesTheHeatOffAndLeavesNoDriveRunning) {
    // The electric dryer with its field on: no purge, the resistors heat once the fan may start.
    DryerRig rig("electric", {"Settings.Campo1On=1"});
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(rig.InitializeAxes());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Output("Enable.Resis"); }, 10000));
    ASSERT_TRUE(rig.GoAutomatic());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Speed("Belt") > 5 && rig.Speed("Fan1") > 20; }, 5000));

    rig.OnPlant([](sim::Plant& p) { p.SetEmergency(false); });
    ASSERT_TRUE(rig.RunUntil([&] { return rig.machine->m_State.load() == MS_STOP; }, 500));
    EXPECT_EQ(rig.machine->StatusText(), "Emergency");
    EXPECT_EQ(rig.app.m_AppState.load(), APP_READY);
    EXPECT_TRUE(rig.RunUntil([&] { return !rig.Output("Enable.Resis") && rig.Output("Lamp.Red"); }, 100));
    EXPECT_EQ(rig.machine->m_ResistorEnable[0].load(), 0);
    // The line drives and the fan run down and stay still; the exhauster runs on its 50 s.
    rig.SetStepMs(8);
    EXPECT_TRUE(rig.RunUntil([&] {
        return std::fabs(rig.Speed("Belt")) < 0.1 && std::fabs(rig.Speed("PlaiterPull")) < 0.1 &&
               std::fabs(rig.Speed("3th Pass")) < 0.1 && rig.Speed("Fan1") < 0.1;
    }, 5000));
    EXPECT_TRUE(rig.RunUntil([&] { return rig.Speed("Exauster") < 0.1; }, 60000));
    rig.RunMs(1000);
    for (const char* d : {"Belt", "3th Pass", "PlaiterPull", "Winder", "Fan1", "Fan2", "Exauster"})
        EXPECT_LT(std::fabs(rig.Speed(d)), 0.1) << d;
}

TEST(DryerE2e, ABurnerFaultRaisesItsAlarmWithTheBurnerEnableOff) {
    DryerRig rig("", {"Settings.Campo1On=1"});
    ASSERT_TRUE(rig.Boot());
    rig.machine->m_ChamberPurged = 1;   // as after a purge (the purge has a test of its own)
    ASSERT_TRUE(rig.RunUntil([&] { return rig.OnPlant([](sim::Plant& p) { return p.BurnerLit(); }); }, 15000));
    EXPECT_TRUE(rig.Output("Enable.Burn"));
    rig.OnPlant([](sim::Plant& p) { p.SetBurnerFault(true); });
    ASSERT_TRUE(rig.RunUntil([&] { return rig.app.Count(ALARM_BURNER) >= 1; }, 2000));
    EXPECT_EQ(rig.machine->m_State.load(), MS_ALARM);
    EXPECT_TRUE(rig.RunUntil([&] { return !rig.Output("Enable.Burn"); }, 100));
    EXPECT_EQ(rig.machine->m_BurnerEnable[0].load(), 0);
    EXPECT_EQ(rig.machine->m_Campo[0].Heating.load(), 0);
    rig.RunMs(2000);
    EXPECT_EQ(rig.app.Count(ALARM_BURNER), 1);   // the alarm switched the burner off: once
    EXPECT_FALSE(rig.Output("Enable.Burn"));
}

TEST(DryerE2e, ADroppedLinkRaisesItsFaultAndTheRestartBringsTheLineBack) {
    DryerRig rig;
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(rig.InitializeAxes());
    ASSERT_TRUE(rig.GoAutomatic());
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Speed("Belt") > 5; }, 5000));
    rig.gateway->DropLink();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.app.Count(427) >= 1; }, 5000));
    // The loop ends after the alarm: its device list and task table are cleared.
    EXPECT_TRUE(rig.RunUntil([&] { return rig.machine->m_DriveCount.load() == 0; }, 5000));
    EXPECT_EQ(rig.machine->m_State.load(), MS_ALARM);

    // The fault's answer restarts the program: a new boot against the same dryer.
    rig.Shutdown();
    ASSERT_TRUE(rig.Boot()) << theFieldBus.GetError().code;
    EXPECT_EQ(rig.gateway->CommandConnects(), 2);
    ASSERT_TRUE(rig.InitializeAxes());
    ASSERT_TRUE(rig.GoAutomatic());
    EXPECT_TRUE(rig.RunUntil([&] { return rig.Speed("Belt") > 5; }, 5000));
}

} // namespace
