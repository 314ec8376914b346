// The servo drive's motions step by step on the virtual clock: homing, the velocity jog, moves
// and the position jog, with their command words, modes, targets, time limits and alarms.
#include <gtest/gtest.h>

#include "Lxm32Harness.h"
#include "framework/Log.h"

namespace {

struct Motion : Lxm32Rig {
    void SetUp() override {
        // The base set-up comes first because the next line already uses the drive.
        Lxm32Rig::SetUp();
        AxisRecord& a = drive->m_Axis[0];
        // Home() takes speeds but no ramps, so the homing ramps must be in the axis record
        // beforehand. The homing test looks for these two values in 0x6083 and 0x6084.
        a.HomeAcc = 1800;
        a.HomeDec = 6000;
        a.JogAcc = 1800;
        a.JogDec = 12000;
        a.MoveAcc = 20000;
        a.MoveDec = 20000;
        drive->m_StandstillWindow = 20;
    }
    // Powers the drive as it answers 0x000F and shows the mode requested.
    void Follow() {
        // Puts the state bits of the CiA 402 statusword to "operation enabled": bits 0 to 3 and 6
        // are cleared, then 0, 1, 2 and 5 set. The other bits, such as acknowledge or referenced,
        // stay as the test left them.
        if ((Cw() & 0x000F) == 0x000F) sw = uint16_t((sw & ~0x004F) | 0x0027);
        // The drive sees this mode in the next Step, so a change of mode takes at least one cycle,
        // as on a real bus.
        mode = drive->ModeRequest();
    }
    std::vector<int> Alarms() { return drive->Codes(); }
    // Cycles until the command has ended (at most 20 s) and checks that it ended after about
    // ms, idle with its done event set and the one alarm given.
    void ExpectEndAfter(int ms, int alarm) {
        // Counts from this call on, 10 ms per Step. The cycles a test spent before it are not
        // included, which is part of why 20 ms either way are allowed below.
        int elapsed = 0;
        // The busy byte alone is not enough: after a jog stop it is already 0 while the jog phase
        // is still waiting for standstill.
        auto running = [&] {
            return Busy() || drive->m_JogPhase.State() != 0 || drive->m_MovePhase.State() != 0 ||
                   drive->m_HomePhase.State() != 0;
        };
        while (running() && elapsed < 20000) {
            Step();
            elapsed += 10;
        }
        EXPECT_FALSE(Busy());
        EXPECT_TRUE(Done());
        EXPECT_GE(elapsed, ms - 20);
        EXPECT_LE(elapsed, ms + 20);
        // Exactly one alarm may have been raised, so a time limit that fires again in a later
        // cycle fails here.
        EXPECT_EQ(Alarms(), std::vector<int>{alarm});
        EXPECT_EQ(drive->m_Axis[0].AlarmCode, alarm);
    }
};

// ---- homing ----------------------------------------------------------------------------------

TEST_F(Motion, HomingRunsThroughItsStates) {
    // 350 is the low speed and 1000 the high one. They go to 0x6099 in the reverse order: subindex
    // 1 gets 1000 and subindex 2 gets 350.
    drive->Home(0, 350, 1000);
    EXPECT_FALSE(Done());
    Step();
    EXPECT_EQ(drive->m_HomePhase.State(), LXM32::HOME_POWER);
    EXPECT_EQ(Cw(), LXM_CW_POWER);
    // No mode is requested until the drive reports that it is powered.
    EXPECT_EQ(drive->ModeRequest(), 0);
    EXPECT_EQ(node->Get(0x6099, 1), LeBytes(1000, 4));
    EXPECT_EQ(node->Get(0x6099, 2), LeBytes(350, 4));
    EXPECT_EQ(node->Get(0x6083, 0), LeBytes(1800, 4));
    EXPECT_EQ(node->Get(0x6084, 0), LeBytes(6000, 4));
    sw = SW_ON;
    Step();
    EXPECT_EQ(drive->ModeRequest(), LXM_MODE_HOMING);
    // The start command waits for the mode display. Raising the start bit earlier would address
    // whatever mode is still active.
    mode = LXM_MODE_HOMING;
    // The target bit is still set from before the start. That it drops two lines further on is the
    // sign that the homing has begun. If it stays set, HOME_WAIT_EXEC runs into its limit, as the
    // "never begins" case shows.
    sw = SW_ON | LXM_SW_TARGET;
    Step();
    EXPECT_EQ(Cw(), LXM_CW_HOMING_START);
    EXPECT_EQ(drive->m_HomePhase.State(), LXM32::HOME_WAIT_EXEC);
    sw = SW_ON;   // under way
    Step();
    EXPECT_EQ(drive->m_HomePhase.State(), LXM32::HOME_WAIT_END);
    StepFor(200);
    sw = SW_REF | LXM_SW_TARGET | LXM_SW_ACK;
    Step();
    // The end state takes a cycle of its own, so the axis is still busy here and becomes idle,
    // with its controlword at 0, in the next Step.
    EXPECT_EQ(drive->m_HomePhase.State(), LXM32::HOME_END);
    EXPECT_TRUE(Busy());
    Step();
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Done());
    EXPECT_EQ(Cw(), 0);
    // After homing the drive is left in position mode, ready for a move.
    EXPECT_EQ(drive->ModeRequest(), LXM_MODE_POSITION);
    EXPECT_EQ(drive->m_HomePhase.State(), LXM32::HOME_IDLE);
    EXPECT_TRUE(Alarms().empty());

    // A second homing writes the speeds again, but not the unchanged ramps.
    drive->Home(0, 350, 1000);
    Step();
    // The counts include the first homing: the speeds were written twice, the ramp once.
    EXPECT_EQ(node->Count('W', 0x6099, 1), 2);
    EXPECT_EQ(node->Count('W', 0x6083, 0), 1);
}

TEST_F(Motion, HomingTimeLimits) {
    struct Case {
        const char* what;
        uint16_t powerSw;      // statusword in POWER
        bool showMode;         // the mode display follows
        // Applied only when the mode display follows, because otherwise the homing never gets as
        // far as its start.
        uint16_t execSw;       // statusword after the start
        int ms;                // the limit
        int alarm;
    };
    const Case cases[] = {
        {"error while powering", SW_OFF | LXM_SW_ERROR, false, 0, 250, 500},
        {"never powers", SW_OFF, false, 0, LXM32::POWER_LIMIT_MS, 502},
        {"never in mode 6", SW_ON, false, 0, LXM32::POWER_LIMIT_MS, 502},
        {"never begins", SW_ON, true, SW_ON | LXM_SW_TARGET, 1600, 502},
        {"never ends", SW_ON, true, SW_ON, 5000, 505},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive->alarms.clear();
        // This is the limit of the run itself and explains the 5000 ms of "never ends". The limits
        // of the earlier states do not depend on it.
        drive->m_Axis[0].Timeout = 5000;
        // Statusword and mode go back to an unpowered drive, since the previous case may have left
        // it powered or in homing mode.
        sw = SW_OFF;
        mode = 0;
        drive->Home(0, 350, 1000);
        Step();
        // With the error bit set while powering, the drive gets 250 ms before alarm 500. Without
        // it, the longer power limit applies and gives 502.
        sw = c.powerSw;
        Step();
        if (c.showMode) {
            mode = LXM_MODE_HOMING;
            Step();
            sw = c.execSw;
            Step();
        }
        ExpectEndAfter(c.ms, c.alarm);
        // However a homing fails, the controlword must end at 0.
        EXPECT_EQ(Cw(), 0);
    }
}

TEST_F(Motion, HomingErrorAndFault) {
    // The drive's homing error during the run: 502 at once.
    drive->Home(0, 350, 1000);
    sw = SW_ON;
    mode = LXM_MODE_HOMING;
    // Three cycles with power and mode already right carry the homing past its start, so the error
    // bit now counts as a homing error and is not given the 250 ms of the powering state.
    StepFor(30);
    sw = SW_ON | LXM_SW_ERROR;
    Step();
    EXPECT_EQ(Alarms(), std::vector<int>{502});
    EXPECT_FALSE(Busy());

    // A fault ends the homing through its end state, with only the fault's own alarm.
    drive->alarms.clear();
    // 0x603F is the CiA 402 error code object. It is filled before the fault so that there is a
    // code to be read.
    node->Put(0x603F, 0, LeBytes(0x7100, 2));
    drive->Home(0, 350, 1000);
    sw = SW_ON;
    // The mode display still shows homing from the first half, so this homing gets under way as
    // well.
    StepFor(40);
    sw = SW_ON | LXM_SW_FAULT;
    Step();
    EXPECT_EQ(drive->m_HomePhase.State(), LXM32::HOME_END);
    Step();
    EXPECT_FALSE(Busy());
    // The homing broken off by the fault must not add its own 502.
    EXPECT_EQ(Alarms(), std::vector<int>{500});
    EXPECT_EQ(Cw(), 0);
}

// ---- velocity jog ----------------------------------------------------------------------------

TEST_F(Motion, VelocityJogFollowsItsSpeedAndStops) {
    // Direction 0 is negative: speed 600 becomes a target of -600. The speed itself is stored
    // without a sign.
    drive->Jog(0, true, 0, 600, 1800, 12000);
    Step();
    // A jog start is done when the drive has taken it over, since the motion has no end of its
    // own. The stop further down is done only at standstill.
    EXPECT_TRUE(Done());   // taken over
    EXPECT_TRUE(Busy());
    EXPECT_EQ(Cw(), LXM_CW_POWER);
    EXPECT_EQ(drive->TargetVelocity(), 0);
    // Follow between the Steps plays the drive's answer: the first call reports power, the second
    // the velocity mode. The target speed stays 0 until both have been seen.
    Follow();
    Step();
    EXPECT_EQ(drive->ModeRequest(), LXM_MODE_VELOCITY);
    Follow();
    Step();
    EXPECT_EQ(drive->TargetVelocity(), -600);
    Step();
    EXPECT_EQ(drive->m_JogPhase.State(), LXM32::JOG_RUNNING);
    // The line speed task changes the speed: the jog keeps its direction.
    drive->m_Axis[0].JogSpeed = 900;
    // JogSpeed is read again in each cycle while running, so writing the field is enough and no
    // new Jog is needed.
    Step();
    EXPECT_EQ(drive->TargetVelocity(), -900);
    drive->m_Axis[0].JogSpeed = 5000;   // limited to MaxJogSpeed
    Step();
    EXPECT_EQ(drive->TargetVelocity(), -3000);

    drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    EXPECT_FALSE(Done());
    Step();
    EXPECT_EQ(drive->TargetVelocity(), 0);
    EXPECT_EQ(drive->m_JogPhase.State(), LXM32::JOG_STOPPING);
    // Without the acknowledge bit the stop keeps waiting, although the target speed is already 0.
    StepFor(100);
    // In profile velocity mode CiA 402 gives this bit the meaning "speed is 0". In a move the same
    // bit acknowledges the set-point.
    sw = SW_ON | LXM_SW_ACK;   // speed 0
    Step();
    Step();
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Done());
    EXPECT_EQ(Cw(), LXM_CW_POWER);           // stays powered in velocity mode at speed 0
    EXPECT_EQ(drive->ModeRequest(), LXM_MODE_VELOCITY);
    EXPECT_TRUE(Alarms().empty());
}

TEST_F(Motion, JogStepAdjustmentEvery50ms) {
    drive->Jog(0, true, 1, 600, 1800, 12000);
    // Four cycles are needed to get from idle through power and mode change to running.
    for (int i = 0; i < 4; ++i) {
        Step();
        Follow();
    }
    ASSERT_EQ(drive->m_JogPhase.State(), LXM32::JOG_RUNNING);
    ASSERT_EQ(drive->TargetVelocity(), 600);
    // Step = 3000 x 5 / 512 = 29.
    drive->Set("AdjustJogSpeed", 0, 2);
    Step();
    // The value 2 means two steps of 29 in one go: 600 + 58 = 658, and 50 ms later 716.
    EXPECT_EQ(drive->TargetVelocity(), 658);   // once at once
    Step();                                    // arms the 50 ms timer
    // 40 ms are four cycles, one short of the timer, so the speed must not have moved yet. The
    // Step after the check completes the 50 ms.
    StepFor(40);
    EXPECT_EQ(drive->TargetVelocity(), 658);
    Step();
    EXPECT_EQ(drive->TargetVelocity(), 716);
    // The adjusted speed is written back to the axis record, so the next adjustment starts from it
    // and other readers see it.
    EXPECT_EQ(drive->m_Axis[0].JogSpeed, 716);
    // 200 steps of 29 would add 5800, far past the limit, so the speed must stop at 3000.
    drive->Set("AdjustJogSpeed", 0, 200);      // bounded by MaxJogSpeed
    StepFor(100);
    EXPECT_EQ(drive->TargetVelocity(), 3000);
}

TEST_F(Motion, JogTimeLimitsAndHalt) {
    struct Case {
        const char* what;
        int stage;      // 0 never powers, 1 never shows mode 3, 2 mode lost before running, 3 never stops
        int ms;
        int alarm;
    };
    const Case cases[] = {
        {"never powers", 0, LXM32::POWER_LIMIT_MS, 501},
        {"never in mode 3", 1, LXM32::POWER_LIMIT_MS, 501},
        {"never runs", 2, 500, 501},
        {"never stops", 3, 1000, 504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive->alarms.clear();
        // Each case starts from an unpowered drive without a mode, and the stage then decides how
        // far the drive follows before it hangs.
        sw = SW_OFF;
        mode = 0;
        drive->Jog(0, true, 1, 600, 1800, 12000);
        Step();
        if (c.stage >= 1) sw = SW_ON;
        Step();
        if (c.stage >= 2) {
            mode = LXM_MODE_VELOCITY;
            Step();   // OPMODE CHANGE -> WAIT EXEC
            // The mode was shown once and is lost before JOG_RUNNING. This wait has a shorter
            // limit of its own, 500 ms.
            if (c.stage == 2) mode = 0;
        }
        if (c.stage == 3) {
            Step();
            ASSERT_EQ(drive->m_JogPhase.State(), LXM32::JOG_RUNNING);
            // The statusword never gets its acknowledge bit here, so the stop sees no standstill
            // and ends with 504, not with the 501 of a failed start.
            drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
            Step();
        }
        ExpectEndAfter(c.ms, c.alarm);
    }

    // Halt while running: the halt bit, its acknowledgement, the end and alarm 510.
    drive->alarms.clear();
    drive->Jog(0, true, 1, 600, 1800, 12000);
    sw = SW_ON;
    mode = LXM_MODE_VELOCITY;
    StepFor(40);
    ASSERT_EQ(drive->m_JogPhase.State(), LXM32::JOG_RUNNING);
    drive->m_Axis[0].HaltCmd = 1;
    Step();
    EXPECT_EQ(Cw(), LXM_CW_POWER | LXM_CW_HALT);
    sw = SW_ON | LXM_SW_HALT;
    Step();
    // The drive's halt bit alone does not end the jog. The operating mode must be reported as
    // ended too.
    EXPECT_TRUE(Busy());
    sw = SW_ON | LXM_SW_HALT | LXM_SW_ENDED;
    Step();
    EXPECT_FALSE(Busy());
    // Unlike a normal stop, which leaves the drive powered, a halt takes the controlword to 0.
    EXPECT_EQ(Cw(), 0);
    EXPECT_EQ(Alarms(), std::vector<int>{510});
}

TEST_F(Motion, RampsAreWrittenOnlyWhenTheyChange) {
    for (int i = 0; i < 2; ++i) {
        drive->Jog(0, true, 1, 600, 1800, 12000);
        Step();
        drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
        // Bounded at 20 cycles, so a jog that hangs fails the assertion after the loop and does
        // not block the test.
        for (int n = 0; n < 20 && drive->m_JogPhase.State() != LXM32::JOG_IDLE; ++n) {
            Follow();
            // Standstill is reported all the time, so the jog can end as soon as its states allow
            // it.
            sw |= LXM_SW_ACK;
            Step();
        }
        ASSERT_EQ(drive->m_JogPhase.State(), LXM32::JOG_IDLE);
        EXPECT_TRUE(Done());
    }
    EXPECT_EQ(node->Count('W', 0x6083, 0), 1);
    EXPECT_EQ(node->Count('W', 0x6084, 0), 1);
    // A move whose acceleration equals the jogs' deceleration still writes it.
    sw = SW_REF;
    // Each ramp object has its own remembered value. 0x6083 held 1800 and needs the 12000, while
    // 0x6084 already holds 12000 and is left alone.
    drive->Move(0, true, 100, 600, 12000, 12000, 0);
    Step();
    EXPECT_EQ(node->Count('W', 0x6083, 0), 2);
    EXPECT_EQ(node->Count('W', 0x6084, 0), 1);
}

TEST_F(Motion, StartAndStopBeforeTheDriveTookTheJogReleasesTheWaiter) {
    drive->Jog(0, true, 1, 600, 1800, 12000);
    // Both calls come before the first cycle, so the busy byte is 0 again when the drive first
    // looks. It must notice the pending stop all the same, or a thread waiting on the done event
    // would never wake.
    drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    EXPECT_FALSE(Done());
    Step();
    EXPECT_TRUE(Done());
    EXPECT_FALSE(Busy());
}

// ---- moves -----------------------------------------------------------------------------------

TEST_F(Motion, AbsoluteMoveWithAnticipation) {
    sw = SW_REF;
    // With no mode shown, the move has to go through MOVE_POWER. The second move of this test
    // shows the short way.
    mode = LXM_MODE_NONE;
    drive->Move(0, false, 10000, 1500, 20000, 20000, 1000);
    Step();
    EXPECT_EQ(Cw(), LXM_CW_ABSOLUTE);
    EXPECT_EQ(drive->TargetPosition(), 10000);
    EXPECT_EQ(drive->ProfileVelocity(), 1500);
    // The target lies above the position, so register 1 is set to 10000 - 1000 = 9000 and mask bit
    // 1 marks it as the one to watch.
    EXPECT_EQ(drive->PosReg1(), 9000);
    EXPECT_EQ(drive->m_PosRegMask, 1);
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_POWER);
    Step();
    EXPECT_EQ(drive->ModeRequest(), LXM_MODE_POSITION);
    mode = LXM_MODE_POSITION;
    Step();
    // The set-point bit is added only when the mode display shows position mode.
    EXPECT_EQ(Cw(), LXM_CW_ABSOLUTE | LXM_CW_SETPOINT);
    sw = SW_REF | LXM_SW_ACK;
    Step();
    // The bit is withdrawn on the acknowledgement. The drive reacts to its rising edge, so if it
    // stayed set the next set-point would not be taken.
    EXPECT_EQ(Cw(), LXM_CW_ABSOLUTE);
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_WAIT);
    position = 5000;
    StepFor(50);
    EXPECT_FALSE(Done());
    position = 9100;
    // The early done comes from the register bit, not from comparing the position: it releases the
    // waiting thread while the axis still travels the last stretch.
    posReg = 1;   // register 1 passed
    Step();
    EXPECT_TRUE(Done());
    EXPECT_TRUE(Busy());      // the move still runs
    position = 9990;
    sw = SW_REF | LXM_SW_TARGET;
    // The target bit ends the move, even though the position is 10 short of 10000.
    Step();
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Done());
    EXPECT_TRUE(Alarms().empty());

    // The next move with the drive already in mode 1 sets its set-point at once.
    posReg = 0;
    sw = SW_REF;
    drive->Move(0, false, 0, 1500, 20000, 20000, 0);
    Step();
    EXPECT_EQ(Cw(), LXM_CW_ABSOLUTE | LXM_CW_SETPOINT);
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_START_ACK);
}

TEST_F(Motion, AnticipationRegistersOfRelativeAndBackwardMoves) {
    struct Case {
        bool relative;
        int32_t target;
        int32_t reg1, reg2;
        uint16_t mask;
    };
    position = 1000;
    // Starting at 1000 with an anticipation of 500: 1000 - 500 + 5000 = 5500, 1000 + 500 - 5000 =
    // -3500 and 200 + 500 = 700. The absolute target 200 lies below 1000, so it counts as backward
    // and uses register 2.
    const Case cases[] = {
        {true, 5000, 5500, 100000, 1},    // P - A + T
        {true, -5000, -100000, -3500, 2}, // P + A + T
        {false, 200, -100000, 700, 2},    // T + A
    };
    for (const Case& c : cases) {
        sw = SW_REF;
        // Both registers are preset to far values, so the one that the move does not use can be
        // seen to stay untouched.
        drive->SetPosReg1Public(-100000);
        drive->SetPosReg2Public(100000);
        drive->Move(0, c.relative, c.target, 1000, 20000, 20000, 500);
        Step();
        EXPECT_EQ(drive->PosReg1(), c.reg1) << c.target;
        EXPECT_EQ(drive->PosReg2(), c.reg2) << c.target;
        EXPECT_EQ(drive->m_PosRegMask, c.mask) << c.target;
        EXPECT_EQ(Cw(), c.relative ? LXM_CW_RELATIVE : LXM_CW_ABSOLUTE);
        drive->m_Axis[0].HaltCmd = 0;
        // A fault is the quickest way to end the move, so that the next case starts a new one and
        // does not change the target of a running one.
        sw = SW_REF | LXM_SW_FAULT;   // end it
        StepFor(30);
        sw = SW_REF;
        Step();
    }
}

TEST_F(Motion, RefusedMovesSendNothing) {
    AxisRecord& a = drive->m_Axis[0];
    sw = SW_ON;   // not referenced
    // An absolute move needs a referenced axis. The refusal comes in the first cycle, still sets
    // the done event and leaves the target position at 0.
    drive->Move(0, false, 100, 1000, 20000, 20000, 0);
    Step();
    EXPECT_EQ(Alarms(), std::vector<int>{508});
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Done());
    EXPECT_EQ(drive->TargetPosition(), 0);
    drive->alarms.clear();
    sw = SW_REF;
    a.MinPosition = -1000;
    a.MaxPosition = 1000;
    // One unit beyond MaxPosition, to pin the limit exactly.
    drive->Move(0, false, 1001, 1000, 20000, 20000, 0);
    Step();
    EXPECT_EQ(Alarms(), std::vector<int>{509});
    EXPECT_EQ(drive->TargetPosition(), 0);

    // A relative move of 0 ends in the next cycle.
    drive->alarms.clear();
    // Marks the place in the log, so that lines written by earlier moves are not counted.
    const int32_t logMark = theLog.WriteCount();
    drive->m_DebugLevel = 1;
    drive->Move(0, true, 0, 1000, 20000, 20000, 0);
    Step();
    // The first cycle takes the move over and the second ends it. No set-point is sent, as a drive
    // already at its target would have nothing to report.
    EXPECT_TRUE(Busy());
    Step();
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Done());
    EXPECT_EQ(Cw(), 0);
    EXPECT_EQ(CountLogLines(logMark, "Move End"), 1);
    ASSERT_FALSE(node->armed.empty());
    EXPECT_EQ(node->armed.back(), 1);
}

TEST_F(Motion, ChangedTargetSendsANewSetPoint) {
    sw = SW_REF;
    mode = LXM_MODE_POSITION;
    drive->Move(0, false, 1000, 1000, 20000, 20000, 0);
    Step();
    sw = SW_REF | LXM_SW_ACK;
    Step();
    ASSERT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_WAIT);
    // The drive has dropped its acknowledgement, so the next one can be told apart from that of
    // the first set-point.
    sw = SW_REF;
    drive->Move(0, false, 3000, 1000, 20000, 20000, 0);
    Step();
    // The running move goes back from waiting to the set-point handshake without passing through
    // idle, and the axis stays busy throughout.
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_START_ACK);
    EXPECT_EQ(drive->TargetPosition(), 3000);
    EXPECT_EQ(Cw(), LXM_CW_ABSOLUTE | LXM_CW_SETPOINT);
    sw = SW_REF | LXM_SW_ACK;
    Step();
    EXPECT_EQ(Cw(), LXM_CW_ABSOLUTE);
    position = 3000;
    sw = SW_REF | LXM_SW_TARGET;
    Step();
    // One end settles both commands: the first target is never reported as reached.
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Done());
}

TEST_F(Motion, MoveTimeLimitsAndHalt) {
    struct Case {
        const char* what;
        int stage;      // 0 never powers, 1 never mode 1, 2 no acknowledge, 3 register already set, 4 never at target
        int ms;
        int alarm;
    };
    const Case cases[] = {
        {"never powers", 0, LXM32::POWER_LIMIT_MS, 503}, {"never mode 1", 1, 1600, 503},
        {"no acknowledge", 2, 1600, 503},                {"register already set", 3, 3000, 503},
        {"never at target", 4, 5000, 506},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive->alarms.clear();
        drive->m_Axis[0].Timeout = 5000;
        // Referenced although unpowered, otherwise the move would be refused with 508 before any
        // time limit could run.
        sw = SW_OFF | LXM_SW_REFERENCED;
        mode = 0;
        posReg = 0;
        position = 0;
        // Only stage 3 needs an anticipation, as the register bit plays no part without one.
        drive->Move(0, false, 5000, 1000, 20000, 20000, c.stage == 3 ? 100 : 0);
        Step();
        if (c.stage >= 1) {
            sw = SW_REF;
            Step();
        }
        if (c.stage >= 2) {
            mode = LXM_MODE_POSITION;
            // The bit is set before the set-point goes out, so it cannot belong to this move.
            // Taking it as passed would give an early done, so the move waits for it to clear and
            // ends with 503 after 3000 ms.
            if (c.stage == 3) posReg = 1;
            Step();
        }
        if (c.stage == 4) {
            sw = SW_REF | LXM_SW_ACK;
            Step();
            // The set-point was accepted but the target bit never comes, so the limit is the
            // axis's Timeout of 5000 ms and the alarm 506, not 503.
            sw = SW_REF;
        }
        ExpectEndAfter(c.ms, c.alarm);
    }

    // Halt during a move: 510 once the drive reports the operating mode ended.
    drive->alarms.clear();
    sw = SW_REF;
    mode = LXM_MODE_POSITION;
    posReg = 0;
    drive->Move(0, false, 5000, 1000, 20000, 20000, 0);
    Step();
    sw = SW_REF | LXM_SW_ACK;
    Step();
    drive->m_Axis[0].HaltCmd = 1;
    Step();
    EXPECT_EQ(Cw() & LXM_CW_HALT, LXM_CW_HALT);
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_HALT_ACK);
    sw = SW_REF | LXM_SW_HALT;
    Step();
    // As with the jog, the halt bit must be joined by the report that the mode has ended.
    EXPECT_TRUE(Busy());
    sw = SW_REF | LXM_SW_HALT | LXM_SW_ENDED;
    Step();
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Cw(), 0);
    EXPECT_EQ(Alarms(), std::vector<int>{510});
}

// ---- position jog ----------------------------------------------------------------------------

TEST_F(Motion, PositionJogRunsToTheLimitAndQuickStops) {
    AxisRecord& a = drive->m_Axis[0];
    // These limits serve the jog as targets: a positive jog on a referenced axis is a move to
    // MaxPosition.
    a.MinPosition = -20000;
    a.MaxPosition = 20000;
    sw = SW_REF;
    mode = LXM_MODE_POSITION;
    // A relative move first: the position jog still goes to an absolute target.
    drive->Move(0, true, 100, 1000, 20000, 20000, 0);
    Step();
    sw = SW_REF | LXM_SW_ACK;
    Step();
    sw = SW_REF | LXM_SW_TARGET;
    position = 100;
    Step();
    ASSERT_FALSE(Busy());

    sw = SW_REF;
    drive->Jog(0, true, 1, 800, 1800, 12000);
    Step();
    EXPECT_TRUE(Done());
    // Two phases run together: the jog phase stays in JOG_POSITION while the move phase carries
    // out the motion.
    EXPECT_EQ(drive->m_JogPhase.State(), LXM32::JOG_POSITION);
    EXPECT_EQ(drive->TargetPosition(), 20000);
    EXPECT_EQ(drive->ProfileVelocity(), 800);
    EXPECT_EQ(Cw(), LXM_CW_ABSOLUTE | LXM_CW_SETPOINT);
    sw = SW_REF | LXM_SW_ACK;
    Step();
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_WAIT);
    sw = SW_REF;
    StepFor(100);
    EXPECT_TRUE(Busy());
    drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    Step();
    // The quick-stop bit works the other way round: clearing it asks for the stop. The drive
    // likewise answers by clearing its own bit in the statusword.
    EXPECT_EQ(Cw() & LXM_CW_QUICKSTOP, 0);
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_QSTOP_ACK);
    sw = uint16_t(SW_REF & ~LXM_SW_QUICKSTOP);
    Step();
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_QSTOP_END);
    // The quick stop is acknowledged but not finished. Done waits for the end of the mode, so that
    // nobody takes the axis as standing too early.
    EXPECT_FALSE(Done());
    sw = uint16_t((SW_REF & ~LXM_SW_QUICKSTOP) | LXM_SW_ENDED);
    Step();
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Done());
    EXPECT_EQ(Cw(), 0);
    // The speed is taken back to 0, so the 800 of this jog is not left in the output data.
    EXPECT_EQ(drive->ProfileVelocity(), 0);
    EXPECT_EQ(drive->m_JogPhase.State(), LXM32::JOG_IDLE);
    EXPECT_TRUE(Alarms().empty());
}

TEST_F(Motion, NegativePositionJogAndTheVelocityJogWithoutReference) {
    AxisRecord& a = drive->m_Axis[0];
    a.MinPosition = -20000;
    a.MaxPosition = 20000;
    sw = SW_REF;
    drive->Jog(0, true, 0, 800, 1800, 12000);
    Step();
    EXPECT_EQ(drive->TargetPosition(), -20000);
    // This test has not shown position mode, so the move phase begins with powering and not with
    // the set-point.
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_POWER);
    sw = SW_REF | LXM_SW_FAULT;   // end it
    StepFor(30);
    ASSERT_FALSE(Busy());

    // Not referenced: the velocity jog.
    sw = SW_ON;
    drive->Jog(0, true, 0, 800, 1800, 12000);
    Step();
    EXPECT_EQ(drive->m_JogPhase.State(), LXM32::JOG_POWER);
    EXPECT_EQ(drive->m_MovePhase.State(), LXM32::MOVE_IDLE);
}

} // namespace
