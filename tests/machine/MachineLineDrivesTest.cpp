// The line drives: belt, exit and third-pass speeds, the jogs, the pendulum and the axis
// initialisation.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "MachineRig.h"
#include "platform/Thread.h"

using namespace rig;

namespace {

// Analog scaling of the set-up: 0 at the raw reading 350, 100 at the full reading.
void Scale(AnalogInput& a, double full) {
    // Solves percent = raw x gain + offset for the two calibration points. With full = 65520 the
    // gain is 100 / 65170, about 0.00153 % per count, so one count is worth about 0.05 drive units
    // at 3000 units for 100 %.
    a.gain = 100.0 / (full - 350);
    a.offset = -350 * a.gain;
}

// Inverse of Scale, rounded to the nearest count. The cast goes through uint16_t because readings
// above 32767 do not fit the signed raw field: 50 % of 65520 gives 32935, which is stored with the
// same 16 bits as -32601.
int16_t RawFor(double percent, double full) { return int16_t(uint16_t(std::lround(350 + percent * (full - 350) / 100))); }

// Common fixture: a machine with five recording drives, all presences set and analog inputs 0, 2
// and 4 scaled alike. The tests use input 0 as the line speed, 2 as the belt's measure and 4 as
// the compensator.
class MachineLineDrives : public MachineRig {
protected:
    void SetUp() override {
        MachineRig::SetUp();
        MACHINE& m = *machine;
        m.m_pBelt = &belt;
        m.m_pThirdPass = &third;
        m.m_pPlaiterPull = &pull;
        m.m_pWinder = &winder;
        m.m_pPlaiter = &plaiter;
        m.m_PresenceTappeto = 1;
        m.m_PresenceTraino = 1;
        m.m_PresenceFaldatore = 1;
        m.m_PresenceAvvolgitore = 1;
        m.m_PresencePendolo = 1;
        for (int e : {0, 2, 4}) Scale(m.m_Analog[e], 65520);
        cycle();
    }

public:
    // Public because the JogCase table names these members by pointer from outside the class. They
    // belong to the fixture, not to the machine, so their recorded calls survive a TearDown and
    // SetUp inside a test; tests that loop that way must clear what they check.
    FakeDrive belt{"Belt"}, third{"3th Pass"}, pull{"PlaiterPull"}, winder{"Winder"}, plaiter{"Plaiter"};
};

// ---- belt ----

struct BeltCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and use
    // only letters, digits and underscores.
    const char* name;
    double line, measure;     // percent, through the analog scaling
    double kp, ki, kMot, setPoint;
    int32_t speed;            // drive units after the second PID step
};

// Found by GoogleTest through argument-dependent lookup; failures then show the case name instead
// of a dump of the struct's bytes.
void PrintTo(const BeltCase& c, std::ostream* os) { *os << c.name; }

class MachineBeltPid : public MachineLineDrives, public ::testing::WithParamInterface<BeltCase> {};

TEST_P(MachineBeltPid, SpeedFromThePrinterThroughTheSplitPid) {
    const BeltCase& c = GetParam();
    MACHINE& m = *machine;
    // All settings and raw readings are in place before the state changes, so the first controller
    // step already works with the case's numbers.
    m.m_GestionePIDStacco = 1;
    m.m_KMotTappeto = c.kMot;
    m.m_PidStacco.kp = c.kp;
    m.m_PidStacco.ki = c.ki;
    m.m_PidStacco.setPoint = c.setPoint;
    m.m_Analog[0].raw = RawFor(c.line, 65520);
    m.m_Analog[2].raw = RawFor(c.measure, 65520);
    m.SetState(MS_AUTOMATIC);
    // One cycle starts the jog but computes no speed yet. Together with the five that follow, it
    // covers a single integration: the Integral case expects 40 + 5 = 45 %, and running on would
    // add the error again.
    step(1);
    // Started once, at speed 0, with ramps of 20000; the controller is enabled.
    ASSERT_EQ(belt.jogs.size(), 1u);
    EXPECT_TRUE(belt.jogs[0].start);
    EXPECT_EQ(belt.jogs[0].dir, 1);
    EXPECT_EQ(belt.jogs[0].speed, 0);
    EXPECT_EQ(belt.jogs[0].acc, KXF_KEEP);
    EXPECT_EQ(belt.m_Axis[0].JogAcc.load(), 20000);
    EXPECT_EQ(belt.m_Axis[0].JogDec.load(), 20000);
    EXPECT_EQ(m.m_PidStacco.enabled.load(), 1);
    EXPECT_DOUBLE_EQ(m.m_PidStacco.kff.load(), c.kMot);
    // The first question arms the 5 ms step timer; the first step follows 5 ms later.
    step(5);
    EXPECT_NEAR(belt.Speed(), c.speed, 1);
    // 100 % corresponds to 3000 drive units, hence the factor 30. The tolerance of 30 units is one
    // percent, wider than for the drive's own speed above.
    EXPECT_NEAR(m.m_BeltSpeedPct.load() * 30, c.speed, 30);
    EXPECT_EQ(belt.jogs.size(), 1u);   // speeds go through the axis record, not new commands
}

// The clamp cases overshoot on purpose: ClampHigh gives 90 + (50 - 10) = 130 %, held at 100 and so
// 3000 units; ClampLow gives 10 + (50 - 90) = -30 %, held at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MachineBeltPid,
    ::testing::Values(
        // error 50 - 45 = 5, P 10, feed-forward 40 x 1.0: 50 % = 1500
        BeltCase{"ProportionalPlusFeedForward", 40, 45, 2, 0, 1.0, 50, 1500},
        // feed-forward scaled by the belt's motion factor: 40 x 0.5 + 10
        BeltCase{"MotionFactor", 40, 45, 2, 0, 0.5, 50, 900},
        // the integral adds one step's error x ki
        BeltCase{"Integral", 40, 45, 0, 1, 1.0, 50, 1350},
        // output clamp 0..100
        BeltCase{"ClampHigh", 90, 10, 1, 0, 1.0, 50, 3000},
        BeltCase{"ClampLow", 10, 90, 1, 0, 1.0, 50, 0}),
    [](const ::testing::TestParamInfo<BeltCase>& info) { return std::string(info.param.name); });

// With the measure replaced by the set point the error is 0: kp contributes nothing and the
// integral stays at its preset 5 however many steps run. The output is 30 x 1.0 + 5 = 35 %, or
// 1050 units. Had the 10 % reading been used, the error of 40 would have driven the output into
// the clamp.
TEST_F(MachineLineDrives, SimulationFollowsTheJogSpeedPlusTheHeldIntegral) {
    MACHINE& m = *machine;
    m.m_GestionePIDStacco = 1;
    m.m_VelJogTappeto = 30;
    m.m_KMotTappeto = 0.5;        // not used in simulation
    m.m_PidStacco.kp = 3;
    m.m_PidStacco.ki = 1;
    m.m_PidStacco.setPoint = 50;
    m.m_PidStacco.integral = 5;
    m.m_Analog[2].raw = RawFor(10, 65520);   // ignored: the measure is the set point
    m.m_Simulate = 1;
    m.SetState(MS_MANUAL);
    step(100);
    EXPECT_DOUBLE_EQ(m.m_PidStacco.kff.load(), 1.0);
    EXPECT_DOUBLE_EQ(m.m_BeltSpeedPct.load(), 35.0);
    EXPECT_EQ(belt.Speed(), 1050);
    EXPECT_EQ(belt.Starts(), 1);
}

// The line reads 60 %, but without the controller this reading does not reach the belt: the drive
// gets its start command and stays at speed 0.
TEST_F(MachineLineDrives, WithoutTheSplitPidTheBeltJogsAtZero) {
    MACHINE& m = *machine;
    m.m_GestionePIDStacco = 0;
    m.m_Analog[0].raw = RawFor(60, 65520);
    m.SetState(MS_AUTOMATIC);
    step(100);
    EXPECT_EQ(belt.Starts(), 1);
    EXPECT_TRUE(belt.jogging);
    EXPECT_EQ(belt.Speed(), 0);
    EXPECT_EQ(m.m_BeltSpeedPct.load(), 0);
}

TEST_F(MachineLineDrives, LineStopStopsTheDrivesAndARestartStartsThemAgain) {
    MACHINE& m = *machine;
    m.m_GestionePIDStacco = 1;
    m.m_GestionePIDBallerino = 1;
    // In automatic the third pass runs only with m_Ciclo set; without it the checks on that drive
    // would fail.
    m.m_Ciclo = 1;
    m.SetState(MS_AUTOMATIC);
    step(20);
    EXPECT_EQ(belt.Starts(), 1);
    EXPECT_EQ(pull.Starts(), 1);
    EXPECT_EQ(third.Starts(), 1);
    for (int32_t stopState : {MS_ALARM, MS_STOP, MS_MAINTENANCE}) {
        m.SetState(stopState);
        step(20);
        for (FakeDrive* d : {&belt, &pull, &third}) {
            // The line's stop command carries explicit values, direction 1 and speed 0, unlike the
            // stop of the manual jogs, which passes KXF_KEEP for both.
            ASSERT_FALSE(d->jogs.empty());
            const FakeDrive::JogCall& j = d->jogs.back();
            EXPECT_FALSE(j.start) << d->m_Name;
            EXPECT_EQ(j.dir, 1);
            EXPECT_EQ(j.speed, 0);
            EXPECT_FALSE(d->jogging);
        }
        // Both controllers must be disabled along with their drives; the return to automatic then
        // has to enable and start everything anew.
        EXPECT_EQ(m.m_PidStacco.enabled.load(), 0);
        EXPECT_EQ(m.m_PidBallerino.enabled.load(), 0);
        m.SetState(MS_AUTOMATIC);
        step(20);
        EXPECT_TRUE(belt.jogging && pull.jogging && third.jogging);
    }
    // One start before the loop and one restart after each of the three stop states make four
    // starts against three stops. The counts are taken before the change to manual below, which
    // stops the belt once more.
    EXPECT_EQ(belt.Starts(), 4);
    EXPECT_EQ(belt.Stops(), 3);
    // Manual without the simulation does not run the line.
    m.SetState(MS_MANUAL);
    step(20);
    EXPECT_FALSE(belt.jogging);
}

TEST_F(MachineLineDrives, StopPhotocellGivesZeroSpeedAndGroupsOfFourBeeps) {
    MACHINE& m = *machine;
    m.m_ErrorBuz = 1;
    m.m_GestionePIDStacco = 1;
    m.m_GestionePIDBallerino = 1;
    m.m_Ciclo = 1;
    m.m_KMotTerzoPassaggio = 1.0;
    m.m_KMotTappeto = 1.0;
    m.m_PidBallerino.kp = 1;
    m.m_PidBallerino.setPoint = 50;
    m.m_Analog[0].raw = RawFor(40, 65520);
    m.m_Analog[4].raw = RawFor(20, 65520);
    m.SetState(MS_AUTOMATIC);
    step(50);
    // The speeds must be above zero before the photocell is covered, otherwise the zero checks
    // below would pass without proving anything. The exit, for instance, has error 50 - 20 = 30,
    // so 30 %.
    ASSERT_GT(belt.Speed(), 0);
    ASSERT_GT(pull.Speed(), 0);
    ASSERT_GT(third.Speed(), 0);
    set(IN_FTC_STOP_PLOTTER, 1);
    // Records the buzzer output over 3000 ms while the machine keeps running. The 16 pulses asked
    // for below are four whole groups: 4 x 660 = 2640 ms of beeping, which leaves 360 ms for the
    // gaps between them.
    std::vector<uint8_t> buzzer = sample(OUT_BUZZER, 3000);
    EXPECT_EQ(belt.Speed(), 0);
    EXPECT_EQ(pull.Speed(), 0);
    EXPECT_EQ(third.Speed(), 0);
    EXPECT_TRUE(belt.jogging);   // still jogging, at speed 0
    EXPECT_EQ(m.m_BeepCount.load(), 4);
    // A group lasts about 4 x 120 + 3 x 60 ms: three seconds hold several groups of four.
    EXPECT_GE(Pulses(buzzer).size(), 16u);
    set(IN_FTC_STOP_PLOTTER, 0);
    // The jog was not ended, only held at speed 0, so uncovering the photocell is enough to bring
    // the speed back.
    step(1000);
    EXPECT_GT(belt.Speed(), 0);
}

// ---- exit ----

TEST_F(MachineLineDrives, ExitSpeedFromTheCompensatorOnThePlaiterPullOrTheWinder) {
    struct Case { uint8_t type; FakeDrive* drive; FakeDrive* other; } cases[] = {
        {0, &pull, &winder}, {1, &winder, &pull}};
    for (const Case& c : cases) {
        // A fresh machine for each exit type. The drives keep their records from the round before,
        // so both lists are cleared; otherwise the start count and the check that the other drive
        // stayed idle would see old commands.
        TearDown();
        SetUp();
        MACHINE& m = *machine;
        c.drive->jogs.clear();
        c.other->jogs.clear();
        m.m_TipoUscita = c.type;
        m.m_GestionePIDBallerino = 1;
        m.m_PidBallerino.kp = 1;
        m.m_PidBallerino.setPoint = 50;
        // Error 50 - 30 = 20 with kp 1 gives 20 %, or 600 units. The exit has no line speed added,
        // so this is the whole output.
        m.m_Analog[4].raw = RawFor(30, 65520);   // error 20
        m.SetState(MS_AUTOMATIC);
        step(10);
        EXPECT_EQ(m.m_pExitDrive.load(), c.drive);
        ASSERT_EQ(c.drive->Starts(), 1);
        EXPECT_EQ(c.drive->m_Axis[0].JogAcc.load(), 20000);
        EXPECT_EQ(c.drive->Speed(), 600);
        EXPECT_TRUE(c.other->jogs.empty());
        EXPECT_DOUBLE_EQ(m.m_PidBallerino.ff.load(), 0.0);   // no feed-forward
        // Switching the controller off while the line runs must bring the speed to 0 rather than
        // leave the last 600 units in force.
        m.m_GestionePIDBallerino = 0;
        step(10);
        EXPECT_EQ(c.drive->Speed(), 0);
    }
}

TEST_F(MachineLineDrives, ExitTaskIdleWithoutItsDrivePresence) {
    MACHINE& m = *machine;
    m.m_TipoUscita = 0;
    m.m_PresenceFaldatore = 0;
    // Cleared by hand so that the null checked at the end shows that the exit task selected no
    // drive during this run, whatever the set-up cycle had chosen.
    m.m_pExitDrive = nullptr;
    m.SetState(MS_AUTOMATIC);
    step(20);
    EXPECT_TRUE(pull.jogs.empty());
    EXPECT_TRUE(winder.jogs.empty());
    EXPECT_EQ(m.m_pExitDrive.load(), nullptr);
}

// ---- third pass ----

TEST_F(MachineLineDrives, ThirdPassFollowsTheBelt) {
    // Automatic needs m_Ciclo, while manual needs m_Simulate and ignores m_Ciclo. The last two
    // rows show that the cycle flag alone starts nothing outside automatic.
    struct Case { int32_t state; uint8_t simulate, cycle; bool runs; } cases[] = {
        {MS_AUTOMATIC, 0, 1, true},  {MS_AUTOMATIC, 0, 0, false}, {MS_MANUAL, 1, 0, true},
        {MS_MANUAL, 1, 1, true},     {MS_MANUAL, 0, 1, false},    {MS_STOP, 0, 1, false},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // The drive outlives the machine, so its log, jog flag and last speed are all reset; a
        // running row would otherwise make the next stopped row look as if it jogged.
        third.jogs.clear();
        third.jogging = false;
        third.m_Axis[0].JogSpeed = 0;
        MACHINE& m = *machine;
        m.m_GestionePIDStacco = 1;
        m.m_KMotTappeto = 1.0;
        m.m_VelJogTappeto = 40;
        m.m_KMotTerzoPassaggio = 1.5;
        m.m_Analog[0].raw = RawFor(40, 65520);
        m.m_Simulate = c.simulate;
        m.m_Ciclo = c.cycle;
        m.SetState(c.state);
        step(20);
        EXPECT_EQ(third.jogging, c.runs) << c.state << " " << int(c.simulate) << " " << int(c.cycle);
        if (c.runs) {
            // Compared with the belt's actual percentage rather than a constant, so whatever the
            // split controller adds does not matter. A belt at 40 % gives 40 x 1.5 = 60 %, or 1800
            // of 3000 units.
            EXPECT_DOUBLE_EQ(m.m_ThirdPassSpeedPct.load(), m.m_BeltSpeedPct.load() * 1.5);
            EXPECT_EQ(third.Speed(), PercentToDriveUnits(m.m_BeltSpeedPct.load() * 1.5, 3000));
            EXPECT_GT(third.Speed(), 0);
        }
    }
}

// ---- drives that are missing or stop being used ----

TEST_F(MachineLineDrives, PresenceWithoutADriveCommandsNothing) {
    MACHINE& m = *machine;
    // Presences stay set while the pointers are null, the state in which a task that looks only at
    // the presence would dereference null.
    m.m_pBelt = m.m_pThirdPass = m.m_pPlaiterPull = m.m_pWinder = m.m_pPlaiter = nullptr;
    m.m_GestionePIDStacco = 1;
    m.m_GestionePIDBallerino = 1;
    m.m_Ciclo = 1;
    m.m_PendulumRun = 1;
    m.m_FoldDimension = 700;
    m.m_JogTapFwd = 1;
    m.m_JogTrainoBack = 1;
    m.m_JogFaldatoreFwd = 1;
    m.m_JogAvvolgitoreBack = 1;
    // Both exit types go through automatic and stop, so the start and the stop paths each meet a
    // missing drive, with the jog and pendulum requests set before the first pass.
    for (uint8_t type : {0, 1}) {
        m.m_TipoUscita = type;
        m.SetState(MS_AUTOMATIC);
        step(50);
        m.SetState(MS_STOP);
        step(50);
    }
    // The speed setters are also called directly, since they must tolerate a missing drive on
    // their own and not rely on the tasks to hold them back.
    m.SetExitSpeed(50);
    m.SetBeltSpeed(50);
    m.SetThirdPassSpeed(50);
    EXPECT_EQ(m.m_pExitDrive.load(), nullptr);
    for (FakeDrive* d : {&belt, &third, &pull, &winder, &plaiter}) {
        EXPECT_TRUE(d->jogs.empty());
        EXPECT_TRUE(d->moves.empty());
    }
}

TEST_F(MachineLineDrives, ExitTypeChangedWhileRunningStopsTheOldDriveFirst) {
    MACHINE& m = *machine;
    m.m_TipoUscita = 0;
    m.SetState(MS_AUTOMATIC);
    step(20);
    ASSERT_TRUE(pull.jogging);
    m.m_TipoUscita = 1;
    // One cycle has to hold both the stop of the old drive and the start of the new one. The exit
    // task must therefore remember which drive it started: once the type has changed, the setting
    // no longer points to it.
    step(1);
    EXPECT_FALSE(pull.jogging);
    EXPECT_FALSE(pull.jogs.back().start);
    EXPECT_TRUE(winder.jogging);
    EXPECT_EQ(m.m_pExitDrive.load(), &winder);
    // The winder's presence goes: it is stopped too, and nothing is left running.
    m.m_PresenceAvvolgitore = 0;
    step(1);
    EXPECT_FALSE(winder.jogging);
    EXPECT_FALSE(pull.jogging);
    m.SetState(MS_STOP);
    step(5);
    EXPECT_FALSE(winder.jogging);
}

TEST_F(MachineLineDrives, PresenceClearedWhileRunningStopsTheDrive) {
    MACHINE& m = *machine;
    m.m_Ciclo = 1;
    m.SetState(MS_AUTOMATIC);
    step(20);
    ASSERT_TRUE(belt.jogging && third.jogging);
    m.m_PresenceTappeto = 0;
    m.m_PresenceTraino = 0;
    // A single cycle is allowed: clearing a presence has to stop a running drive by itself,
    // without waiting for a state change.
    step(1);
    EXPECT_FALSE(belt.jogging);
    EXPECT_FALSE(third.jogging);
    // Back again while the line runs: the drive gets its start again.
    m.m_PresenceTappeto = 1;
    m.m_PresenceTraino = 1;
    step(1);
    EXPECT_TRUE(belt.jogging);
    EXPECT_TRUE(third.jogging);
}

// The state change happens while the belt is absent, so the controller cannot depend on that
// moment to be enabled. It has to come up when the presence does, with its feed-forward factor
// set; otherwise the belt would jog at 0 instead of following the line.
TEST_F(MachineLineDrives, BeltPresenceSwitchedOnWhileRunningFollowsTheSplitPid) {
    MACHINE& m = *machine;
    m.m_GestionePIDStacco = 1;
    m.m_KMotTappeto = 1.0;
    m.m_PidStacco.kp = 2;
    m.m_PidStacco.setPoint = 50;
    m.m_Analog[0].raw = RawFor(40, 65520);
    m.m_Analog[2].raw = RawFor(45, 65520);
    m.m_PresenceTappeto = 0;
    m.SetState(MS_AUTOMATIC);
    step(20);
    EXPECT_TRUE(belt.jogs.empty());
    m.m_PresenceTappeto = 1;
    step(10);
    EXPECT_TRUE(belt.jogging);
    EXPECT_EQ(m.m_PidStacco.enabled.load(), 1);
    EXPECT_NEAR(belt.Speed(), 1500, 1);   // error 5 x 2 + feed-forward 40
}

// ---- jogs ----

struct JogCase {
    // One row per jog task. Pointers to members let the same test bodies reach any drive, request
    // flag and speed setting.
    const char* name;
    FakeDrive MachineLineDrives::*drive;
    std::atomic<uint8_t> MACHINE::*fwd;
    std::atomic<uint8_t> MACHINE::*back;
    int16_t MACHINE::*speedSetting;
    // The input that blocks the forward jog and the level at which it blocks. The level differs
    // between inputs, so tests release the block by writing 1 - blockValue.
    int blockInput;
    uint8_t blockValue;
};

void PrintTo(const JogCase& c, std::ostream* os) { *os << c.name; }

class MachineJogs : public MachineLineDrives, public ::testing::WithParamInterface<JogCase> {
protected:
    FakeDrive& Drive() { return this->*(GetParam().drive); }
};

TEST_P(MachineJogs, ForwardAndBackward) {
    const JogCase& c = GetParam();
    MACHINE& m = *machine;
    FakeDrive& d = Drive();
    // 20 % of 3000 units is the 600 expected below.
    m.*c.speedSetting = 20;
    for (bool forward : {true, false}) {
        d.jogs.clear();
        std::atomic<uint8_t>& request = forward ? m.*c.fwd : m.*c.back;
        request = 1;
        step(1);   // IDLE -> Start
        // The ramps are written to the axis record one cycle before the start command, which
        // passes KXF_KEEP for them. In the opposite order the jog would start with the ramps left
        // from other use, such as the line's 20000.
        EXPECT_EQ(d.m_Axis[0].JogAcc.load(), 1000);
        EXPECT_EQ(d.m_Axis[0].JogDec.load(), 12000);
        step(1);   // Start -> WaitStop
        ASSERT_EQ(d.jogs.size(), 1u);
        EXPECT_TRUE(d.jogs[0].start);
        EXPECT_EQ(d.jogs[0].dir, forward ? 1 : 0);
        EXPECT_EQ(d.jogs[0].speed, 600);
        EXPECT_EQ(d.jogs[0].acc, KXF_KEEP);
        // Holding the request must not repeat the command: the task waits and sends nothing until
        // the request goes.
        step(500);
        EXPECT_EQ(d.jogs.size(), 1u);
        request = 0;
        // The stop keeps direction and speed as they are; the later ten cycles check that it is
        // sent once only.
        step(2);   // WaitStop -> Stop -> IDLE
        ASSERT_EQ(d.jogs.size(), 2u);
        EXPECT_FALSE(d.jogs[1].start);
        EXPECT_EQ(d.jogs[1].dir, KXF_KEEP);
        EXPECT_EQ(d.jogs[1].speed, KXF_KEEP);
        EXPECT_FALSE(d.jogging);
        step(10);
        EXPECT_EQ(d.jogs.size(), 2u);
    }
}

TEST_P(MachineJogs, ForwardBlockStopsOnlyTheForwardJog) {
    const JogCase& c = GetParam();
    MACHINE& m = *machine;
    FakeDrive& d = Drive();
    m.m_ErrorBuz = 1;
    // A forward request while blocked does not start.
    set(c.blockInput, c.blockValue);
    // The request is held for 100 cycles, not just pulsed, so a block that only delayed the start
    // would be noticed.
    m.*c.fwd = 1;
    step(100);
    EXPECT_TRUE(d.jogs.empty());
    m.*c.fwd = 0;
    // A backward request does.
    m.*c.back = 1;
    step(100);
    EXPECT_TRUE(d.jogging);
    m.*c.back = 0;
    step(5);
    EXPECT_FALSE(d.jogging);
    // A forward jog stops when the block comes, with four beeps.
    set(c.blockInput, uint8_t(1 - c.blockValue));
    // Cleared so that the pending mark found at the end can only have been set by this stop, not
    // left over from the blocked request above.
    m.m_BeepPending = 0;
    m.*c.fwd = 1;
    step(100);
    ASSERT_TRUE(d.jogging);
    set(c.blockInput, c.blockValue);
    step(2);
    EXPECT_FALSE(d.jogging);
    EXPECT_EQ(m.m_BeepCount.load(), 4);
    EXPECT_EQ(m.m_BeepPending.load(), 1);
}

// Both requests held: a forward jog never runs while its block is present. With the block there
// from the start the drive jogs backward only; a forward jog stops when the block comes, even
// though the backward request is held too.
TEST_P(MachineJogs, BothRequestsHeldNeverJogForwardIntoTheBlock) {
    const JogCase& c = GetParam();
    MACHINE& m = *machine;
    FakeDrive& d = Drive();
    // Counts only starts in direction 1; stops and backward starts may appear in the log without
    // failing the test.
    auto forwardStarts = [&d] {
        int n = 0;
        for (const FakeDrive::JogCall& j : d.jogs) n += j.start && j.dir == 1;
        return n;
    };
    set(c.blockInput, c.blockValue);
    m.*c.fwd = 1;
    m.*c.back = 1;
    step(100);
    EXPECT_EQ(forwardStarts(), 0);
    ASSERT_TRUE(d.jogging);
    EXPECT_EQ(d.m_Axis[0].JogDir.load(), 0);
    m.*c.fwd = 0;
    m.*c.back = 0;
    step(5);
    ASSERT_FALSE(d.jogging);

    set(c.blockInput, uint8_t(1 - c.blockValue));
    m.*c.fwd = 1;
    m.*c.back = 1;
    step(100);
    ASSERT_TRUE(d.jogging);
    // With the block released and both requests held, forward is the one chosen. That preference
    // is why the block must be checked before the direction is picked and again while the jog
    // runs.
    ASSERT_EQ(d.m_Axis[0].JogDir.load(), 1);
    // Emptied so that the first entry afterwards has to be the stop caused by the block.
    d.jogs.clear();
    set(c.blockInput, c.blockValue);
    step(2);   // WaitStop -> Stop
    ASSERT_FALSE(d.jogs.empty());
    EXPECT_FALSE(d.jogs[0].start);
    step(100);   // the backward request may start its own jog afterwards, never a forward one
    EXPECT_EQ(forwardStarts(), 0);
    EXPECT_FALSE(d.jogging && d.m_Axis[0].JogDir.load() == 1);
}

// An open emergency chain (the dryer's or the printer's) clears both requests in the cycle and
// the jog stops; a request set again while the chain stays open is cleared again.
TEST_P(MachineJogs, OpenChainClearsTheRequestsAndStopsTheJog) {
    const JogCase& c = GetParam();
    MACHINE& m = *machine;
    FakeDrive& d = Drive();
    // Each chain is opened alone, with the other left closed, so either one must be sufficient.
    // The forward request is set anew in each round because the round before cleared it.
    for (int chain : {IN_EMERGENCY, IN_EMCY_PLOTTER}) {
        SCOPED_TRACE(chain);
        set(c.blockInput, uint8_t(1 - c.blockValue));
        m.*c.fwd = 1;
        step(100);
        ASSERT_TRUE(d.jogging);
        set(chain, 0);
        step(5);
        EXPECT_EQ((m.*c.fwd).load(), 0);
        EXPECT_FALSE(d.jogging);
        // The jog is already stopped here; this shows that the clearing goes on in every cycle,
        // not just at the moment the chain opens.
        m.*c.back = 1;
        step(1);
        EXPECT_EQ((m.*c.back).load(), 0);
        step(100);
        EXPECT_FALSE(d.jogging);
        set(chain, 1);
        step(5);
    }
}

// The belt and the third pass are blocked by the stop photocell at 1, the two exit drives by
// IN_FC_OUT_COMP_UP at 0. A jog task added here gets all four direction, block and chain tests.
INSTANTIATE_TEST_SUITE_P(
    Tasks, MachineJogs,
    ::testing::Values(
        JogCase{"Belt", &MachineLineDrives::belt, &MACHINE::m_JogTapFwd, &MACHINE::m_JogTapBack,
                &MACHINE::m_VelJogTappeto, IN_FTC_STOP_PLOTTER, 1},
        JogCase{"ThirdPass", &MachineLineDrives::third, &MACHINE::m_JogTrainoFwd, &MACHINE::m_JogTrainoBack,
                &MACHINE::m_VelJogTerzoPassaggio, IN_FTC_STOP_PLOTTER, 1},
        JogCase{"PlaiterPull", &MachineLineDrives::pull, &MACHINE::m_JogFaldatoreFwd,
                &MACHINE::m_JogFaldatoreBack, &MACHINE::m_VelJogFaldatore, IN_FC_OUT_COMP_UP, 0},
        JogCase{"Winder", &MachineLineDrives::winder, &MACHINE::m_JogAvvolgitoreFwd,
                &MACHINE::m_JogAvvolgitoreBack, &MACHINE::m_VelJogAvvolgitore, IN_FC_OUT_COMP_UP, 0}),
    [](const ::testing::TestParamInfo<JogCase>& info) { return std::string(info.param.name); });

// The phases are looked up by their exact names, trailing colon included, and an entry of the list
// may be null. Renaming a phase breaks this test.
TEST_F(MachineLineDrives, JogPhasesAreNamedAndListed) {
    const char* names[] = {"JogManTap:", "JogManTraino:", "JogManFaldatore:", "JogManAvvolgitore:"};
    for (const char* n : names) {
        bool found = false;
        for (int i = 0; i < thePhaseList.Count(); ++i)
            if (Phase* p = thePhaseList.At(i)) found = found || std::string(p->name) == n;
        EXPECT_TRUE(found) << n;
    }
}

// ---- pendulum ----

TEST_F(MachineLineDrives, PendulumSwingsOverTheFold) {
    MACHINE& m = *machine;
    // The fold sets both the amplitude, 700 / 2 = 350 mm, and the period: the counter goes up by 2
    // per move and a swing takes 2 x 700 = 1400 counts, which is 700 moves.
    m.m_FoldDimension = 700.9;   // cut to 700 mm
    m.m_KConversion = 1.0;
    m.m_AccPosPendoloFaldatore = 5000;
    m.m_PendulumRun = 1;
    step(1);   // arms the 5 ms timer
    // One move every 5 ms, so 3500 ms hold exactly one swing, with counters 0 to 1398.
    step(700 * 5);
    ASSERT_EQ(plaiter.moves.size(), 700u);
    const double pi = std::acos(-1.0);
    for (size_t k = 0; k < plaiter.moves.size(); ++k) {
        const FakeDrive::MoveCall& mv = plaiter.moves[k];
        // The result is cut, not rounded, to an integer. The order of the floating-point
        // operations matters for that: a rearranged formula can land just below a whole number and
        // differ by one.
        int32_t expected = int32_t(350 * std::sin(double(2 * k % 1400) * 360.0 / 1400.0 * pi / 180.0) + 350);
        ASSERT_EQ(mv.target, expected) << k;
        EXPECT_FALSE(mv.relative);
        EXPECT_EQ(mv.speed, 4400);
        EXPECT_EQ(mv.acc, 5000);
        EXPECT_EQ(mv.dec, 5000);
        EXPECT_EQ(mv.anticipation, KXF_KEEP);
    }
    EXPECT_EQ(plaiter.moves[0].target, 350);
    // Counter 350 is 90 degrees: 350 x 1 + 350 = 700, the far end. Counter 1050 is 270 degrees and
    // gives 0, the near end.
    EXPECT_EQ(plaiter.moves[175].target, 700);
    EXPECT_EQ(plaiter.moves[525].target, 0);
    // An alarm ends the test; a new test continues the swing where it stopped.
    m.OnError(nullptr);
    step(100);
    EXPECT_EQ(plaiter.moves.size(), 700u);
    // The run flag has to be set again after the alarm, but the swing counter is not reset. It
    // stands at 1400, and 1400 % 1400 = 0 is the middle position once more.
    m.m_PendulumRun = 1;
    step(5);
    ASSERT_EQ(plaiter.moves.size(), 701u);
    EXPECT_EQ(plaiter.moves[700].target, 350);   // counter 1400: the start of a new swing
}

TEST_F(MachineLineDrives, PendulumConversionAndOddCases) {
    MACHINE& m = *machine;
    m.m_FoldDimension = 101;   // fold / 2 is an integer division: 50
    m.m_KConversion = 2.5;
    m.m_PendulumRun = 1;
    // One cycle to arm the timer and 5 ms to the first move, which has counter 0.
    step(1 + 5);
    ASSERT_EQ(plaiter.moves.size(), 1u);
    EXPECT_EQ(plaiter.moves[0].target, 125);   // (50 x sin 0 + 50) x 2.5
    // No fold (or no presence): no move, no fault.
    for (double fold : {0.0, -5.0, std::nan("")}) {
        // The run request stays on, so only the fold holds the moves back. NaN is the awkward one:
        // a test such as fold <= 0 is false for it, and converting it to an integer is undefined,
        // while a fold of 0 would lead to a modulo by zero.
        m.m_FoldDimension = fold;
        step(50);
    }
    EXPECT_EQ(plaiter.moves.size(), 1u);
    // A usable fold again, so that the missing presence is now the only reason for not moving.
    m.m_FoldDimension = 100;
    m.m_PresencePendolo = 0;
    step(50);
    EXPECT_EQ(plaiter.moves.size(), 1u);
}

// ---- axis initialisation ----

class MachineAxisReset : public MachineLineDrives {
protected:
    void SetUp() override {
        MachineLineDrives::SetUp();
        MACHINE& m = *machine;
        m.m_pFan1 = &fan1;
        m.m_pFan2 = &fan2;
        m.m_pExauster = &exauster;
    }
    // The second argument is the drive's initial ready state: the first fan starts ready and must
    // be left alone, while the other two need a reset.
    FakeDrive fan1{"Fan1", true}, fan2{"Fan2", false}, exauster{"Exauster", false};
};

TEST_F(MachineAxisReset, ResetsOnlyDrivesThatAreNotReadyNeverThePendulum) {
    belt.m_Axis[0].Ready = 0;
    third.m_Axis[0].Ready = 1;
    winder.m_Axis[0].Ready = 0;
    pull.m_Axis[0].Ready = 1;
    // Not ready on purpose: the plaiter must be skipped because of what it is, not because it
    // needs nothing.
    plaiter.m_Axis[0].Ready = 0;
    host.appState = APP_READY;
    ASSERT_TRUE(machine->StartAxisReset());
    // The resets run on another thread. Waiting for its end comes before any counter or state is
    // read; otherwise the checks would race with it.
    machine->WaitAxisReset();
    EXPECT_EQ(belt.resets.load(), 1);
    EXPECT_EQ(third.resets.load(), 0);
    EXPECT_EQ(winder.resets.load(), 1);
    EXPECT_EQ(pull.resets.load(), 0);
    EXPECT_EQ(plaiter.resets.load(), 0);
    EXPECT_EQ(fan1.resets.load(), 0);
    EXPECT_EQ(fan2.resets.load(), 1);
    EXPECT_EQ(exauster.resets.load(), 1);
    EXPECT_EQ(host.appState.load(), APP_RUNNING);
    // Axis init, running at once after the thread start, axis init again when the thread begins
    // its resets, running when it ends (the middle two may come in either order).
    ASSERT_EQ(host.appStates.size(), 4u);
    EXPECT_EQ(host.appStates.front(), APP_AXIS_INIT);
    EXPECT_EQ(std::count(host.appStates.begin(), host.appStates.end(), APP_AXIS_INIT), 2);
    EXPECT_EQ(std::count(host.appStates.begin(), host.appStates.end(), APP_RUNNING), 2);
    EXPECT_EQ(host.appStates.back(), APP_RUNNING);
    EXPECT_FALSE(machine->AxisResetRunning());
    EXPECT_EQ(machine->ResetDriveFaults(), 3);
}

// A drive whose reset waits until the test lets it go.
struct Gate {
    // Two events share one condition variable, so each wait tests its own flag. The flags also
    // cover a signal sent before the other side waits, and spurious wake-ups. Once opened, the
    // gate stays open.
    std::mutex lock;
    std::condition_variable cv;
    bool entered = false, open = false;
    void Hold() {
        std::unique_lock<std::mutex> l(lock);
        entered = true;
        cv.notify_all();
        cv.wait(l, [this] { return open; });
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> l(lock);
        cv.wait(l, [this] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        cv.notify_all();
    }
};

TEST_F(MachineAxisReset, EmergencyDuringTheResetEndsInReady) {
    Gate gate;
    belt.m_Axis[0].Ready = 0;
    belt.onReset = [&gate] { gate.Hold(); };
    ASSERT_TRUE(machine->StartAxisReset());
    // Makes sure the thread is inside the belt's reset before the chain opens; without it the
    // emergency might come before the reset begins or after it has finished.
    gate.WaitEntered();
    set(IN_EMERGENCY, 0);
    step(1);
    EXPECT_EQ(host.appState.load(), APP_READY);
    gate.Open();
    machine->WaitAxisReset();
    // The thread ends its resets after the emergency and must not overwrite the ready state with
    // running.
    EXPECT_EQ(host.appState.load(), APP_READY);
    // With the chain closed again a new initialisation ends in running.
    set(IN_EMERGENCY, 1);
    step(1);
    // Removes the hook with its reference to the local gate; the second initialisation is meant to
    // run through without a hold.
    belt.onReset = nullptr;
    ASSERT_TRUE(machine->StartAxisReset());
    machine->WaitAxisReset();
    EXPECT_EQ(host.appState.load(), APP_RUNNING);
}

TEST_F(MachineAxisReset, SecondStartWhileOneRunsStartsNothing) {
    Gate gate;
    belt.m_Axis[0].Ready = 0;
    belt.onReset = [&gate] { gate.Hold(); };
    ASSERT_TRUE(machine->StartAxisReset());
    gate.WaitEntered();
    EXPECT_TRUE(machine->AxisResetRunning());
    // Safe to compare later because the reset thread is parked in the gate and cannot add states
    // of its own in between.
    size_t states = host.appStates.size();
    EXPECT_FALSE(machine->StartAxisReset());
    EXPECT_EQ(host.appStates.size(), states);   // not even the state is touched
    gate.Open();
    machine->WaitAxisReset();
    // One reset in all: the refused request was dropped, not queued to run after the first.
    EXPECT_EQ(belt.resets.load(), 1);
    EXPECT_EQ(host.appState.load(), APP_RUNNING);
}

TEST_F(MachineAxisReset, AThreadThatCannotStartLeavesTheNextRequestFree) {
    belt.m_Axis[0].Ready = 0;
    // Makes just the next thread start fail, so the second request below can succeed. The running
    // mark taken for the failed attempt has to be given back, or that request would be turned away
    // as a second start.
    plat::RefuseThreadStarts(1);
    EXPECT_FALSE(machine->StartAxisReset());
    EXPECT_FALSE(machine->AxisResetRunning());
    EXPECT_EQ(belt.resets.load(), 0);
    // Neither left waiting for a reset that never runs nor reported as running without it.
    EXPECT_EQ(host.appState.load(), APP_READY);
    ASSERT_TRUE(machine->StartAxisReset());
    machine->WaitAxisReset();
    EXPECT_EQ(belt.resets.load(), 1);
    EXPECT_EQ(host.appState.load(), APP_RUNNING);
}

TEST_F(MachineLineDrives, SetStateSetsTheState) {
    for (int32_t s : {MS_MANUAL, MS_AUTOMATIC, MS_MAINTENANCE, MS_STOP}) {
        machine->SetState(s);
        EXPECT_EQ(state(), s);
    }
}

} // namespace
