// Heating and ventilation: enables, fans, exhauster, the heating start, the chamber purge, the
// fan run-on and the exhauster's run-on.
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "MachineRig.h"
#include "framework/Log.h"

using namespace rig;

namespace {

class MachineHeating : public MachineRig {
protected:
    void SetUp() override {
        MachineRig::SetUp();
        MACHINE& m = *machine;
        m.m_pFan1 = &fan1;
        m.m_pFan2 = &fan2;
        m.m_pExauster = &exauster;
        m.m_PresenceVentole = 1;
        m.m_PresenceEsaustore = 1;
        m.m_DueCampi = 1;
        m.m_VelVentole = 60;     // 900
        m.m_VelEsaustori = 40;   // 600
        // Air pressure present, so the manostat row stays quiet.
        set(IN_PRESS1_EXHAUST, 1);
        set(IN_PRESS2_FAN_DX, 1);
        set(IN_PRESS3_FAN_SX, 1);
        // The fans' minimum-off time from the boot has passed.
        for (Timer& t : m.m_FanOffTimer) {
            t.Disarm();
            t.Elapsed(5000);
        }
        vclock.clock.AdvanceMs(6000);
        cycle();
    }

    // A fresh machine and quiet drives, for the next case of a table.
    void restart() {
        TearDown();
        for (FakeDrive* d : {&fan1, &fan2, &exauster}) {
            d->jogs.clear();
            d->jogging = false;
        }
        SetUp();
    }

    // Runs until the condition holds (at most limitMs); the milliseconds it took, or -1.
    template <class F>
    int until(F condition, int limitMs) {
        for (int ms = 1; ms <= limitMs; ++ms) {
            step(1);
            if (condition()) return ms;
        }
        return -1;
    }

    FakeDrive fan1{"Fan1"}, fan2{"Fan2"}, exauster{"Exauster"};
};

// ---- operations ----

TEST_F(MachineHeating, EnablesByField) {
    struct Case { int field; uint8_t on; uint8_t b0, b1; } cases[] = {
        {0, 1, 1, 0}, {1, 1, 0, 1}, {-1, 1, 1, 1}, {2, 1, 0, 0}, {-2, 1, 0, 0},
    };
    for (const Case& c : cases) {
        MACHINE& m = *machine;
        m.SetHeating(-1, 0);
        m.SetHeating(c.field, c.on);
        EXPECT_EQ(m.m_BurnerEnable[0].load(), c.b0) << c.field;
        EXPECT_EQ(m.m_BurnerEnable[1].load(), c.b1) << c.field;
        EXPECT_EQ(m.m_ResistorEnable[0].load(), c.b0) << c.field;
        EXPECT_EQ(m.m_ResistorEnable[1].load(), c.b1) << c.field;
        EXPECT_EQ(m.BurnerEnabled(0), c.b0);
        EXPECT_EQ(m.BurnerEnabled(1), c.b1);
        EXPECT_EQ(m.BurnerEnabled(-1), (c.b0 || c.b1) ? 1 : 0);
        EXPECT_EQ(m.ResistorEnabled(-1), (c.b0 || c.b1) ? 1 : 0);
        EXPECT_EQ(m.BurnerEnabled(2), 0);
        EXPECT_EQ(m.ResistorEnabled(7), 0);
    }
    machine->SetHeating(-1, 0);
    machine->m_ResistorEnable[1] = 1;
    EXPECT_EQ(machine->ResistorEnabled(-1), 1);
    EXPECT_EQ(machine->BurnerEnabled(-1), 0);
}

TEST_F(MachineHeating, ExhausterOnAndOff) {
    MACHINE& m = *machine;
    m.SetExhauster(1, 80);
    EXPECT_EQ(out(OUT_EXHAUSTER), 1);
    ASSERT_EQ(exauster.jogs.size(), 1u);
    EXPECT_TRUE(exauster.jogs[0].start);
    EXPECT_EQ(exauster.jogs[0].dir, 1);
    EXPECT_EQ(exauster.jogs[0].speed, 1200);
    EXPECT_EQ(exauster.jogs[0].acc, KXF_KEEP);
    EXPECT_EQ(exauster.jogs[0].dec, KXF_KEEP);
    m.SetExhauster(0, 0);
    EXPECT_EQ(out(OUT_EXHAUSTER), 0);
    ASSERT_EQ(exauster.jogs.size(), 2u);
    EXPECT_FALSE(exauster.jogs[1].start);
    EXPECT_EQ(exauster.jogs[1].speed, KXF_KEEP);
    EXPECT_EQ(exauster.Speed(), 0);
    EXPECT_FALSE(exauster.jogging);
    // Without the drive only the output moves.
    m.m_pExauster = nullptr;
    m.SetExhauster(1, 50);
    EXPECT_EQ(out(OUT_EXHAUSTER), 1);
    EXPECT_EQ(exauster.jogs.size(), 2u);
}

std::vector<std::string> LogSince(int32_t from) {
    std::vector<std::string> lines;
    for (int32_t i = from; i < theLog.WriteCount(); ++i) lines.emplace_back(theLog.Entry(i).text);
    return lines;
}

TEST_F(MachineHeating, FansByFieldAndTogether) {
    MACHINE& m = *machine;
    int32_t log = theLog.WriteCount();
    m.SetFans(1, 1, 50);
    EXPECT_TRUE(fan2.jogging);
    EXPECT_EQ(fan2.jogs.back().speed, 750);
    EXPECT_FALSE(fan1.jogging);
    EXPECT_EQ(m.m_Campo[1].FanRunning.load(), 1);
    EXPECT_EQ(m.m_Campo[0].FanRunning.load(), 0);
    m.SetFans(-1, 1, 80);
    EXPECT_TRUE(fan1.jogging);
    EXPECT_EQ(fan1.jogs.back().speed, 1200);
    EXPECT_EQ(fan2.jogs.back().speed, 1200);
    EXPECT_EQ(m.m_Campo[0].FanRunning.load(), 1);
    m.SetFans(0, 0, 0);
    EXPECT_FALSE(fan1.jogging);
    EXPECT_EQ(fan1.Speed(), 0);
    EXPECT_EQ(m.m_Campo[0].FanRunning.load(), 0);
    m.SetFans(-1, 0, 0);
    EXPECT_FALSE(fan2.jogging);
    EXPECT_EQ(fan2.Speed(), 0);
    EXPECT_EQ(m.m_Campo[1].FanRunning.load(), 0);
    size_t jogs = fan1.jogs.size() + fan2.jogs.size();
    m.SetFans(2, 1, 50);   // no such field
    EXPECT_EQ(fan1.jogs.size() + fan2.jogs.size(), jogs);
    // Only the fields whose fan was not running are logged for "all".
    EXPECT_EQ(LogSince(log), (std::vector<std::string>{"Fan ON C:1", "Fan ON ALL C:0", "Fan OFF C:0",
                                                       "Fan OFF ALL C:0", "Fan OFF ALL C:1"}));
    // A missing fan drive: the running marks still follow.
    m.m_pFan2 = nullptr;
    m.SetFans(-1, 1, 80);
    EXPECT_EQ(m.m_Campo[1].FanRunning.load(), 1);
    EXPECT_TRUE(fan1.jogging);
}

TEST_F(MachineHeating, FieldsOffStopsHeatingAndFanAndHoldsTheFan) {
    MACHINE& m = *machine;
    for (int f = 0; f < 2; ++f) {
        m.m_Campo[f].On = 1;
        m.m_Campo[f].Heating = 1;
        m.SetFans(f, 1, 60);
    }
    m.SetHeating(0, 1);
    m.m_ResistorEnable[1] = 1;   // field 1: resistors only
    m.FieldsOff(-1);
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(m.m_Campo[f].On, 0);
        EXPECT_EQ(m.m_Campo[f].Heating.load(), 0);
        EXPECT_EQ(m.m_Campo[f].FanRunning.load(), 0);
    }
    EXPECT_EQ(m.BurnerEnabled(-1), 0);
    EXPECT_EQ(m.ResistorEnabled(-1), 0);
    EXPECT_FALSE(fan1.jogging);
    EXPECT_FALSE(fan2.jogging);
    // Field 0 had its burner lit: its fan may not start for 5000 ms; field 1's timer is untouched.
    EXPECT_EQ(m.m_FanOffTimer[0].ElapsedMs(), 0);
    EXPECT_FALSE(m.m_FanOffTimer[0].Elapsed(5000));
    EXPECT_TRUE(m.m_FanOffTimer[1].Elapsed(5000));
}

// ---- heating start ----

TEST_F(MachineHeating, ElectricHeatingStartsWithoutPurgeOrAxisInitialisation) {
    MACHINE& m = *machine;
    m.m_Tipo = 1;
    host.appState = APP_READY;
    m.m_Campo[0].On = 1;
    int exhausterAt = until([&] { return exauster.jogging; }, 1000);
    EXPECT_NEAR(exhausterAt, 201, 2);
    EXPECT_EQ(exauster.jogs.back().speed, 600);
    int fanAt = until([&] { return fan1.jogging; }, 1000);
    EXPECT_NEAR(fanAt, 1, 1);
    EXPECT_EQ(fan1.jogs.back().speed, 900);
    EXPECT_EQ(m.m_Campo[0].Heating.load(), 1);
    EXPECT_EQ(m.BurnerEnabled(0), 1);
    EXPECT_EQ(m.ResistorEnabled(0), 1);
    EXPECT_EQ(m.BurnerEnabled(1), 0);
    EXPECT_FALSE(fan2.jogging);
    EXPECT_EQ(m.m_PurgeRunning.load(), 0);
    EXPECT_FALSE(m.m_FanOffTimer[0].Armed());
}

// A field that is wanted does not start while the machine is in Alarm or its own chain is open;
// it starts once that ends.
TEST_F(MachineHeating, HeatingStartWaitsForAlarmAndOpenChainToEnd) {
    struct Case { const char* name; bool alarm; } cases[] = {{"alarm", true}, {"open chain", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        MACHINE& m = *machine;
        m.m_Tipo = 1;
        if (c.alarm) m.OnError(nullptr);
        else set(IN_EMERGENCY, 0);
        step(1);
        m.m_Campo[0].On = 1;   // switched on meanwhile
        step(5000);
        EXPECT_FALSE(exauster.jogging);
        EXPECT_FALSE(fan1.jogging);
        EXPECT_EQ(m.m_Campo[0].Heating.load(), 0);
        EXPECT_EQ(m.BurnerEnabled(-1), 0);
        EXPECT_EQ(m.ResistorEnabled(-1), 0);
        if (c.alarm) m.SetState(MS_STOP);
        else set(IN_EMERGENCY, 1);
        int heatAt = until([&] { return m.m_Campo[0].Heating.load() == 1; }, 1000);
        EXPECT_NEAR(heatAt, 202, 2);
        EXPECT_TRUE(exauster.jogging && fan1.jogging);
    }
}

// The lighting step, one cycle after the exhauster step, looks again at what the exhauster step
// checked: a field whose chain opened, that was switched off or that met an alarm in between is
// not lit, and nothing is left enabled once the run-ons have stopped the air.
TEST_F(MachineHeating, LightingStepChecksAgainWhatTheExhausterStepChecked) {
    struct Case { const char* name; std::function<void(MACHINE&)> trigger; } cases[] = {
        {"chain opens", [this](MACHINE&) { set(IN_EMERGENCY, 0); }},
        {"switched off on the main page", [](MACHINE& m) {
             m.SetHeating(0, 0);
             m.m_Campo[0].On = 0;
         }},
        {"alarm", [](MACHINE& m) { m.OnError(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        MACHINE& m = *machine;
        m.m_Tipo = 1;
        m.m_Campo[0].On = 1;
        ASSERT_GT(until([&] { return exauster.jogging; }, 1000), 0);   // the exhauster step
        ASSERT_EQ(m.m_Campo[0].Heating.load(), 0);
        c.trigger(m);
        step(1);   // the lighting step
        EXPECT_EQ(m.m_Campo[0].Heating.load(), 0);
        EXPECT_EQ(m.BurnerEnabled(0), 0);
        EXPECT_EQ(m.ResistorEnabled(0), 0);
        EXPECT_FALSE(fan1.jogging);
        // Long after the run-ons: no heat enabled, no air, no start tried again.
        step(60000);
        EXPECT_EQ(m.m_Campo[0].Heating.load(), 0);
        EXPECT_EQ(m.BurnerEnabled(-1), 0);
        EXPECT_EQ(m.ResistorEnabled(-1), 0);
        EXPECT_FALSE(fan1.jogging);
        EXPECT_EQ(fan1.Starts(), 0);
    }
}

TEST_F(MachineHeating, FanWaitsFiveSecondsAfterItStopped) {
    MACHINE& m = *machine;
    m.m_Tipo = 1;
    m.m_Campo[0].On = 1;
    ASSERT_GT(until([&] { return m.m_Campo[0].Heating.load() == 1; }, 1000), 0);
    m.FieldsOff(0);   // the fan stops now
    step(1000);
    m.m_Campo[0].On = 1;
    size_t exhausterStarts = exauster.Starts();
    int fanAt = until([&] { return fan1.jogging; }, 6000);
    // The fan starts at the first step after its 5000 ms (so between 4000 and 4200 ms from now).
    EXPECT_GE(fanAt, 3999);
    EXPECT_LE(fanAt, 4202);
    // Meanwhile the exhauster was commanded again every 200 ms.
    EXPECT_NEAR(double(exauster.Starts() - exhausterStarts), 20.0, 1.0);
}

// ---- chamber purge ----

class MachinePurge : public MachineHeating {
protected:
    void SetUp() override {
        MachineHeating::SetUp();
        machine->m_Tipo = 0;
        host.appState = APP_RUNNING;
    }
    Phase& purgePhase() {
        for (int i = 0; i < thePhaseList.Count(); ++i)
            if (Phase* p = thePhaseList.At(i); p && std::string(p->name) == "SvuotaCamera:") return *p;
        throw std::runtime_error("no purge phase");
    }
};

TEST_F(MachinePurge, SeventySecondsAtEightyPercentThenTheFieldHeats) {
    MACHINE& m = *machine;
    m.m_Campo[0].On = 1;
    step(2);   // IDLE -> Accensione -> Wait Spegnimento
    EXPECT_EQ(purgePhase().State(), 2);
    EXPECT_EQ(m.m_PurgeRunning.load(), 1);
    EXPECT_TRUE(fan1.jogging && fan2.jogging && exauster.jogging);
    EXPECT_EQ(fan1.jogs.back().speed, 1200);
    EXPECT_EQ(fan2.jogs.back().speed, 1200);
    EXPECT_EQ(exauster.jogs.back().speed, 1200);
    EXPECT_EQ(out(OUT_EXHAUSTER), 1);
    EXPECT_EQ(m.BurnerEnabled(-1), 0);   // no heating during the purge
    int endAt = until([&] { return m.m_PurgeRunning.load() == 0; }, 80000);
    EXPECT_NEAR(endAt, 70000, 1);   // the timer starts with the first cycle of the wait
    EXPECT_EQ(m.m_ChamberPurged.load(), 1);
    EXPECT_EQ(exauster.jogs.back().speed, 600);   // its own setting now
    EXPECT_FALSE(fan2.jogging);                   // the field that is off stops its fan
    EXPECT_TRUE(fan1.jogging);
    EXPECT_EQ(purgePhase().State(), 0);
    // The field's heating start follows.
    int heatAt = until([&] { return m.m_Campo[0].Heating.load() == 1; }, 1000);
    EXPECT_GT(heatAt, 0);
    EXPECT_EQ(m.BurnerEnabled(0), 1);
    EXPECT_EQ(fan1.jogs.back().speed, 900);
    EXPECT_TRUE(machine->alarms.empty());
}

TEST_F(MachinePurge, WaitsForTheAxisInitialisation) {
    MACHINE& m = *machine;
    host.appState = APP_READY;
    m.m_Campo[0].On = 1;
    step(5000);
    EXPECT_EQ(m.m_PurgeRunning.load(), 0);
    EXPECT_FALSE(fan1.jogging);
    EXPECT_EQ(m.m_Campo[0].Heating.load(), 0);
    host.appState = APP_RUNNING;
    step(2);
    EXPECT_EQ(m.m_PurgeRunning.load(), 1);
}

TEST_F(MachinePurge, BothFansCommandedEveryCycleEvenWithoutTheSecond) {
    MACHINE& m = *machine;
    m.m_pFan2 = nullptr;
    m.m_Campo[0].On = 1;
    step(2);
    size_t starts = fan1.Starts();
    step(100);
    EXPECT_EQ(fan1.Starts(), starts + 100);
    EXPECT_EQ(m.m_Campo[0].FanRunning.load(), 1);
    EXPECT_EQ(m.m_Campo[1].FanRunning.load(), 1);
}

struct AbortCase {
    const char* name;
    int waitMs;      // into the purge
    bool alarm;      // else an emergency chain opens
    int chain = IN_EMERGENCY;
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class MachinePurgeAbort : public MachinePurge, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(MachinePurgeAbort, EndsAtOnceAndLeavesNothingRunning) {
    const AbortCase& c = GetParam();
    MACHINE& m = *machine;
    fan1.neverStops = false;
    m.m_Campo[0].On = 1;
    m.m_Campo[1].On = 1;
    if (c.waitMs == 0) fan1.jogging = true;   // still in Accensione, waiting for the fan
    step(2);
    step(c.waitMs);
    ASSERT_EQ(m.m_PurgeRunning.load(), 1);
    int fanStarts = fan1.Starts() + fan2.Starts();
    int32_t log = theLog.WriteCount();
    if (c.alarm) m.OnError(nullptr);
    else set(c.chain, 0);
    step(1);
    // The ending cycle sends no fan a start, not even one taken back at once.
    EXPECT_EQ(fan1.Starts() + fan2.Starts(), fanStarts);
    for (const std::string& line : LogSince(log)) EXPECT_EQ(line.find("Fan ON"), std::string::npos) << line;
    EXPECT_EQ(m.m_PurgeRunning.load(), 0);
    EXPECT_EQ(purgePhase().State(), 0);
    EXPECT_EQ(m.m_ChamberPurged.load(), 0);
    EXPECT_EQ(m.m_Campo[0].On, 0);
    EXPECT_EQ(m.m_Campo[1].On, 0);
    EXPECT_FALSE(fan1.jogging);
    EXPECT_FALSE(fan2.jogging);
    // The exhauster is not left running with nothing that would ever stop it.
    EXPECT_FALSE(exauster.jogging);
    EXPECT_EQ(out(OUT_EXHAUSTER), 0);
    step(60000);
    EXPECT_FALSE(exauster.jogging);
    EXPECT_EQ(m.m_PurgeRunning.load(), 0);
    // The next start purges from the beginning.
    set(c.chain, 1);
    m.SetState(MS_STOP);
    host.appState = APP_RUNNING;
    step(1);
    m.m_Campo[0].On = 1;
    int endAt = until([&] { return m.m_ChamberPurged.load() == 1; }, 90000);
    EXPECT_GE(endAt, 70000);
    EXPECT_LE(endAt, 70000 + MACHINE::PURGE_FAN_WAIT_MS + 5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MachinePurgeAbort,
    ::testing::Values(AbortCase{"EmergencyWhileWaiting", 30000, false},
                      AbortCase{"AlarmWhileWaiting", 30000, true},
                      AbortCase{"EmergencyBeforeTheFansStart", 0, false},
                      AbortCase{"AlarmBeforeTheFansStart", 0, true},
                      AbortCase{"PlotterEmergencyWhileWaiting", 30000, false, IN_EMCY_PLOTTER},
                      AbortCase{"PlotterEmergencyBeforeTheFansStart", 0, false, IN_EMCY_PLOTTER}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    bool fan1, fan2;
    bool fanRunning;    // Fan1 jogs when the purge begins (a run-on)
    bool neverStops;    // Fan1 never reports the end of its jog
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class MachinePurgeEnds : public MachinePurge, public ::testing::WithParamInterface<EndCase> {};

TEST_P(MachinePurgeEnds, InEveryOddCase) {
    const EndCase& c = GetParam();
    MACHINE& m = *machine;
    m.m_pFan1 = c.fan1 ? &fan1 : nullptr;
    m.m_pFan2 = c.fan2 ? &fan2 : nullptr;
    m.m_DelayFansOff = 300;   // a run-on far longer than the purge
    if (c.fanRunning) {
        m.SetFans(0, 1, 60);
        fan1.neverStops = c.neverStops;
    }
    m.m_Campo[0].On = 1;
    int endAt = until([&] { return m.m_ChamberPurged.load() == 1; }, 90000);
    ASSERT_GT(endAt, 0);
    EXPECT_GE(endAt, 70000);
    EXPECT_LE(endAt, 70000 + (c.fanRunning ? MACHINE::PURGE_FAN_WAIT_MS : 0) + 5);
    EXPECT_EQ(m.m_PurgeRunning.load(), 0);
    if (c.fan1) {
        EXPECT_TRUE(fan1.jogs.back().start);
    }
    EXPECT_TRUE(machine->alarms.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MachinePurgeEnds,
    ::testing::Values(EndCase{"Normal", true, true, false, false},
                      EndCase{"WithoutFans", false, false, false, false},
                      EndCase{"OnlyTheSecondFan", false, true, false, false},
                      EndCase{"FanRunningOn", true, true, true, false},
                      EndCase{"FanNeverReportsItsStop", true, true, true, true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(MachinePurge, NoPurgeWithoutGas) {
    MACHINE& m = *machine;
    m.m_Tipo = 1;
    m.m_Campo[0].On = 1;
    step(3000);
    EXPECT_EQ(purgePhase().State(), 0);
    EXPECT_EQ(m.m_PurgeRunning.load(), 0);
    EXPECT_EQ(m.m_ChamberPurged.load(), 1);
    EXPECT_EQ(m.m_Campo[0].Heating.load(), 1);
}

// ---- run-on ----

TEST_F(MachineHeating, FanRunsOnAfterTheFieldIsSwitchedOff) {
    MACHINE& m = *machine;
    m.m_Tipo = 1;
    m.m_DelayFansOff = 30;
    m.m_Campo[0].On = 1;
    ASSERT_GT(until([&] { return m.m_Campo[0].Heating.load() == 1; }, 1000), 0);
    step(100);
    // The main page switches the field off: its heating goes, its fan runs on.
    m.SetHeating(0, 0);
    m.m_Campo[0].On = 0;
    m.m_Campo[0].Heating = 0;
    int offAt = until([&] { return !fan1.jogging; }, 40000);
    EXPECT_NEAR(offAt, 30001, 1);
    EXPECT_EQ(m.m_Campo[0].FanRunning.load(), 0);
    // ... and then may not start again for 5 s.
    EXPECT_FALSE(m.m_FanOffTimer[0].Elapsed(5000));
    m.m_Campo[0].On = 1;
    int fanAt = until([&] { return fan1.jogging; }, 6000);
    EXPECT_GE(fanAt, 4990);
}

TEST_F(MachineHeating, ExhausterRunsOnFiftySecondsAfterBothFieldsAreOff) {
    MACHINE& m = *machine;
    m.m_Tipo = 0;
    host.appState = APP_READY;
    m.m_ChamberPurged = 1;
    m.SetExhauster(1, 40);
    step(30000);
    // A field switched on before the end keeps the exhauster running.
    m.m_Campo[1].On = 1;
    step(10);
    m.m_Campo[1].On = 0;
    m.m_Campo[1].Heating = 0;
    int offAt = until([&] { return !exauster.jogging; }, 60000);
    EXPECT_NEAR(offAt, 50001, 1);
    EXPECT_EQ(out(OUT_EXHAUSTER), 0);
    EXPECT_EQ(m.m_ChamberPurged.load(), 0);   // the next start purges again
}

// ---- manual requests ----

TEST_F(MachineHeating, ManualExhausterAndFanRequests) {
    MACHINE& m = *machine;
    m.m_ManualExhausterRequest = 1;
    step(1);
    EXPECT_TRUE(exauster.jogging);
    EXPECT_EQ(exauster.jogs.back().speed, 600);
    step(10);
    EXPECT_EQ(exauster.Starts(), 1);   // only on the change
    m.m_ManualExhausterRequest = 0;
    step(1);
    EXPECT_FALSE(exauster.jogging);
    EXPECT_EQ(out(OUT_EXHAUSTER), 0);

    m.m_ManualFansRequest = 1;
    step(1);
    EXPECT_TRUE(fan1.jogging && fan2.jogging);
    EXPECT_EQ(fan1.jogs.back().speed, 900);
    m.m_ManualFansRequest = 0;
    step(1);
    EXPECT_FALSE(fan1.jogging || fan2.jogging);

    // A request for a drive that already jogs changes nothing; neither does one without drives.
    m.SetExhauster(1, 10);
    size_t n = exauster.jogs.size();
    m.m_ManualExhausterRequest = 1;
    step(1);
    EXPECT_EQ(exauster.jogs.size(), n);
    m.m_pExauster = nullptr;
    m.m_pFan1 = nullptr;
    m.m_ManualExhausterRequest = 0;
    m.m_ManualFansRequest = 1;
    step(5);
    EXPECT_EQ(exauster.jogs.size(), n);
}

} // namespace
