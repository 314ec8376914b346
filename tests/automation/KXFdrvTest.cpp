// The device base: command requests with "keep" values, done events and the hand-off to the
// device's cyclic logic, command states, the per-cycle copies, ready masks and alarms.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <vector>

#include "automation/FieldBus.h"
#include "automation/KXFauto.h"
#include "automation/KXFdrv.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"

namespace {

// A device with a done event on axis 0, as the drive classes make it.
struct Drive : KXFdrv {
    // The name is bounded by the size of m_Name, so a longer one is cut short. Axis 0 is the one
    // axis given a done event here, which is why the commands in these tests that wait for an end
    // go to axis 0.
    explicit Drive(const char* name = "Belt", int number = 4) {
        snprintf(m_Name, sizeof m_Name, "%s", name);
        m_Number = number;
        m_Axis[0].hDone = new plat::Event(true, true);
    }
    bool Done() { return m_Axis[0].hDone->IsSet(); }
};

// Of the second move's values only the target and the deceleration are real numbers, so speed 50,
// acceleration 60 and anticipation 5 survive from the first move while 70 becomes 71.
TEST(DriveCommands, KeepLeavesStoredValuesAndTheTargetIsAlwaysStored) {
    Drive d;
    d.Move(0, false, 1000, 50, 60, 70, 5);
    d.Move(0, true, 2000, KXF_KEEP, KXF_KEEP, 71, KXF_KEEP);
    AxisRecord& a = d.m_Axis[0];
    EXPECT_EQ(a.MoveRelative, 1);
    EXPECT_EQ(a.MoveTarget, 2000);
    EXPECT_EQ(a.MoveSpeed, 50);
    EXPECT_EQ(a.MoveAcc, 60);
    EXPECT_EQ(a.MoveDec, 71);
    EXPECT_EQ(a.Anticipation, 5);
    d.Move(0, false, KXF_KEEP, 1, 1, 1, 1);   // the target has no "keep"
    // The sentinel itself ends up as the target, so a caller that means "same target" has to pass
    // the old position again.
    EXPECT_EQ(a.MoveTarget, KXF_KEEP);

    d.Jog(0, true, 1, 10, 20, 30);
    // Here the direction may be kept too. Acceleration goes from 20 to 21, while direction 1,
    // speed 10 and deceleration 30 stay.
    d.Jog(0, true, KXF_KEEP, KXF_KEEP, 21, KXF_KEEP);
    EXPECT_EQ(a.JogDir, 1);
    EXPECT_EQ(a.JogSpeed, 10);
    EXPECT_EQ(a.JogAcc, 21);
    EXPECT_EQ(a.JogDec, 30);

    d.Home(0, 5, 50);
    d.Home(0, KXF_KEEP, 51);
    EXPECT_EQ(a.HomeSpeedLow, 5);
    EXPECT_EQ(a.HomeSpeedHigh, 51);
    // No cycle of a device runs in this test, so nothing ends the commands: the three busy bytes
    // are independent, and a later command of another kind does not clear an earlier one.
    EXPECT_EQ(d.m_Busy[0][BUSY_HOMING], 1);
    EXPECT_EQ(d.m_Busy[0][BUSY_MOVING], 1);
    EXPECT_EQ(d.m_Busy[0][BUSY_JOGGING], 1);
}

TEST(DriveCommands, CommandsClearTheCodesAndResetTheDoneEvent) {
    Drive d;
    AxisRecord& a = d.m_Axis[0];
    using Cmd = void (*)(Drive&);
    // Lambdas without captures convert to plain function pointers, so one loop can run the same
    // checks on the three kinds of command.
    const Cmd commands[] = {
        [](Drive& x) { x.Move(0, false, 1, 1, 1, 1, 0); },
        [](Drive& x) { x.Home(0, 1, 1); },
        [](Drive& x) { x.Jog(0, true, 1, 1, 1, 1); },
    };
    for (Cmd c : commands) {
        a.AlarmCode = 507;
        a.DeviceError = 0x7110;
        // The event is set and both codes are filled again in each pass, so the checks below prove
        // the work of the command just given and not of the one before it.
        a.hDone->Set();
        c(d);
        EXPECT_EQ(a.AlarmCode, 0);
        EXPECT_EQ(a.DeviceError, 0);
        EXPECT_FALSE(d.Done());
    }
}

TEST(DriveCommands, JogStopOfAnIdleAxisOnlyClearsCodesAndSignalsDone) {
    Drive d;
    AxisRecord& a = d.m_Axis[0];
    // The event starts this test reset, so finding it set afterwards can only come from the stop
    // itself. A caller waiting after a needless stop would otherwise hang.
    a.hDone->Reset();
    a.AlarmCode = 501;
    a.DeviceError = 3;
    a.JogSpeed = 77;
    // The values passed with a stop of an idle axis are not stored: JogSpeed stays 77 although 99
    // is given.
    d.Jog(0, false, 0, 99, 99, 99);
    EXPECT_TRUE(d.Done());
    EXPECT_EQ(a.AlarmCode, 0);
    EXPECT_EQ(a.DeviceError, 0);
    EXPECT_EQ(a.JogSpeed, 77);
    EXPECT_EQ(d.m_Busy[0][BUSY_JOGGING], 0);

    // A stop of a jogging axis is a command: the done event waits for the device.
    d.Jog(0, true, 1, 10, 10, 10);
    d.Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    EXPECT_FALSE(d.Done());
    // The stop clears the busy byte at once, before the device has reacted, so a cleared byte does
    // not mean that the axis has come to rest. The done event tells that.
    EXPECT_EQ(d.m_Busy[0][BUSY_JOGGING], 0);
    // A token can be taken although the busy byte is already 0. Ending with it returns true and
    // sets the done event, as no other command is pending on the axis.
    uint64_t token = d.TakeCommand(0, BUSY_JOGGING);
    EXPECT_TRUE(d.EndCommand(0, BUSY_JOGGING, token));
    EXPECT_TRUE(d.Done());
}

TEST(DriveCommands, AxesOutsideZeroToFiveAreRefused) {
    Drive d;
    // -1 lies below the range, 6 just above the last axis and 100 far above it. The queries must
    // answer as for an idle axis, without reading past the arrays.
    for (int axis : {-1, 6, 100}) {
        d.Move(axis, false, 1, 1, 1, 1, 1);
        d.Home(axis, 1, 1);
        d.Jog(axis, true, 1, 1, 1, 1);
        d.RaiseAxisAlarm(axis, 501, 0, 0);
        EXPECT_EQ(d.CommandState(axis), 0);
        EXPECT_FALSE(d.IsBusy(axis));
        EXPECT_FALSE(d.IsJogging(axis));
        EXPECT_FALSE(d.IsMoving(axis));
        EXPECT_EQ(d.ErrorAxisName(axis), nullptr);
    }
    // Proves that none of the refused commands landed on a valid axis.
    for (int axis = 0; axis < KXF_AXES; ++axis) EXPECT_FALSE(d.IsBusy(axis));
}

TEST(DriveCommands, CommandStateTestsFaultHomingJoggingMovingInThatOrder) {
    struct Case {
        bool fault, homing, moving, jogging;
        int state;
    };
    // The columns are fault, homing, moving, jogging, but jogging is tested before moving: the row
    // with both moving and jogging gives 3, and moving alone gives 4.
    const Case cases[] = {
        {false, false, false, false, 0}, {true, true, true, true, -1}, {false, true, true, true, 2},
        {false, false, true, true, 3},   {false, false, true, false, 4}, {true, false, false, false, -1},
    };
    for (const Case& c : cases) {
        Drive d;
        d.m_Axis[2].Fault = c.fault;
        d.m_Busy[2][BUSY_HOMING] = c.homing;
        d.m_Busy[2][BUSY_MOVING] = c.moving;
        d.m_Busy[2][BUSY_JOGGING] = c.jogging;
        EXPECT_EQ(d.CommandState(2), c.state);
        // A fault is not a busy state. The last row has state -1 while IsBusy is false, so code
        // that waits for idle must look at both.
        EXPECT_EQ(d.IsBusy(2), c.homing || c.moving || c.jogging);
        EXPECT_EQ(d.IsMoving(2), c.moving);
        EXPECT_EQ(d.IsJogging(2), c.jogging);
    }
}

TEST(DriveCommands, NewerCommandSurvivesTheDeviceEndingTheOlderOne) {
    Drive d;
    // The device takes a move over; another thread gives a new move before the device ends it.
    d.Move(0, false, 100, 1, 1, 1, 0);
    // The token stands for the command as it was when taken. The move to 200 given after it makes
    // the token out of date, so EndCommand returns false and touches neither the busy byte nor the
    // done event.
    uint64_t token = d.TakeCommand(0, BUSY_MOVING);
    d.Move(0, false, 200, 1, 1, 1, 0);
    EXPECT_FALSE(d.EndCommand(0, BUSY_MOVING, token));
    EXPECT_TRUE(d.IsMoving(0));   // the new move is still to do
    EXPECT_FALSE(d.Done());
    // The device has to take a new token before it reads the values again. This time nothing comes
    // in between, so the target read is 200 and the end is accepted.
    token = d.TakeCommand(0, BUSY_MOVING);
    EXPECT_EQ(d.m_Axis[0].MoveTarget, 200);
    EXPECT_TRUE(d.EndCommand(0, BUSY_MOVING, token));
    EXPECT_FALSE(d.IsMoving(0));
    EXPECT_TRUE(d.Done());

    // A command of another kind given meanwhile: the move ends, but done waits for the homing.
    d.Move(0, false, 300, 1, 1, 1, 0);
    token = d.TakeCommand(0, BUSY_MOVING);
    d.Home(0, 1, 1);
    // Tokens count per kind of command: the homing does not spoil the move's token, so the move
    // ends normally and the axis goes on to state 2.
    EXPECT_TRUE(d.EndCommand(0, BUSY_MOVING, token));
    EXPECT_FALSE(d.IsMoving(0));
    EXPECT_EQ(d.CommandState(0), 2);
    EXPECT_FALSE(d.Done());
}

// A commanding thread gives moves and waits for each to be done while a device thread carries
// them out: no command is lost (every wait ends) and no done event is stale (the axis is idle
// whenever the wait ends).
TEST(DriveCommands, NoCommandLostAgainstTheDeviceClearingItsBusyByte) {
    Drive d;
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop.load()) {
            if (!d.IsMoving(0)) continue;
            // The token comes before the read of the target. In the reverse order a move arriving
            // between the two would be ended without its target ever being read.
            const uint64_t token = d.TakeCommand(0, BUSY_MOVING);
            (void)d.m_Axis[0].MoveTarget.load();
            d.EndCommand(0, BUSY_MOVING, token);
        }
    });
    int lost = 0, stale = 0;
    // The loop gives up at the first lost command, since each further one would cost the full
    // wait.
    for (int i = 0; i < 3000 && lost == 0; ++i) {
        d.Move(0, false, i, 1, 1, 1, 0);
        // Runs for i = 0, 3, 6 and so on, to hit the moment between the device's TakeCommand and
        // EndCommand.
        if (i % 3 == 0) d.Move(0, false, i, 1, 1, 1, 0);   // a repeat while the first may be ending
        // This thread is the sole source of commands, so if the axis is still moving after a
        // successful wait, the event was set for an older move.
        if (!d.m_Axis[0].hDone->Wait(5000)) ++lost;
        else if (d.IsMoving(0)) ++stale;
    }
    stop = true;
    // The thread works on d and stop by reference, and a std::thread destroyed while joinable
    // terminates the program, so it is joined before the checks.
    device.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(stale, 0);
}

TEST(DriveCopies, InputsAndOutputsFollowTheirLinksInOrder) {
    Drive d;
    // Device-side process data, as the device classes map them.
    uint8_t inByte = 0x08;          // bit 3 set
    int16_t inWord = -1234;
    uint8_t outByte = 0xA1;
    int16_t outWord = 0;
    // Machine-side variables.
    bool in3 = false, in2 = true;
    int16_t analogIn = 0, analogOut = 4321;
    bool out3 = true;
    uint8_t out0 = 0;               // machine byte 0: clears bit 0
    int32_t position = 0, position2 = 0;
    uint8_t ready = 0, power = 1, powerTwice = 0;

    // The links hold addresses, so the variables on both sides must outlive the copies. in3 and
    // in2 start with the opposite of what 0x08 gives for bits 3 and 2, so both must really be
    // written.
    d.m_DigitalInLinks.Append(&in3, &inByte, 3);
    d.m_DigitalInLinks.Append(&in2, &inByte, 2);
    d.m_AnalogInLinks.Append(&analogIn, &inWord);
    d.m_DigitalOutLinks.Append(&outByte, &out3, 3);
    d.m_DigitalOutLinks.Append(&outByte, &out0, 0);
    d.m_AnalogOutLinks.Append(&outWord, &analogOut);
    d.MapPosition(1, &position);
    d.MapPosition(1, &position2);
    // Keys are matched without regard to upper and lower case.
    d.MapStatus(1, "rEaDy", &ready);
    d.MapCommand(1, "POWER", &powerTwice);
    d.MapCommand(1, "power", &power);   // the same command byte twice: the last link wins
    // An unknown key and an axis out of range add no link, which the counts below show: one
    // status, two command and two position links.
    d.MapStatus(1, "NoSuchKey", &ready);
    d.MapCommand(1, "NoSuchKey", &power);
    d.MapPosition(9, &position);
    EXPECT_EQ(d.m_StatusLinks.count, 1);
    EXPECT_EQ(d.m_CommandLinks.count, 2);
    EXPECT_EQ(d.m_PositionLinks.count, 2);

    // -70000 does not fit in 16 bits, so a copy through a narrower type would show up here.
    d.m_Axis[1].ActualPosition = -70000;
    d.m_Axis[1].Ready = 1;
    d.CopyInputs();
    EXPECT_TRUE(in3);
    EXPECT_FALSE(in2);
    EXPECT_EQ(analogIn, -1234);
    EXPECT_EQ(position, -70000);
    EXPECT_EQ(position2, -70000);
    EXPECT_EQ(ready, 1);

    d.CopyOutputs();
    // 0xA1 with bit 3 set is 0xA9, and with bit 0 cleared it is 0xA8.
    EXPECT_EQ(outByte, 0xA8);       // bit 3 set, bit 0 cleared, the others as they were
    EXPECT_EQ(outWord, 4321);
    EXPECT_EQ(d.m_Axis[1].Power, 1);
}

TEST(DriveCopies, DigitalOutputOfAnyNonZeroMachineByteSetsOnlyItsBit) {
    Drive d;
    uint8_t outByte = 0x00;
    // Neither 0 nor 1, to show that the value is tested and not shifted: 2 shifted by 3 would set
    // bit 4 and give 0x10 instead of 0x08.
    uint8_t machine = 2;
    d.m_DigitalOutLinks.Append(&outByte, &machine, 3);
    d.CopyOutputs();
    EXPECT_EQ(outByte, 0x08);
    outByte = 0xFF;
    machine = 0;
    d.CopyOutputs();
    EXPECT_EQ(outByte, 0xF7);
}

TEST(DriveStatusKeys, EachKeySelectsItsStatusByte) {
    struct Case {
        const char* key;
        // A pointer to member lets the table name the status byte to set, so one loop covers all
        // the keys listed.
        std::atomic<uint8_t> AxisRecord::*field;
    };
    const Case cases[] = {
        {"Home", &AxisRecord::Home},       {"neglimit", &AxisRecord::NegLimit},
        {"PosLimit", &AxisRecord::PosLimit}, {"HALT", &AxisRecord::HaltFlag},
        {"RefDone", &AxisRecord::RefDone}, {"Ready", &AxisRecord::Ready},
        {"Fault", &AxisRecord::Fault},     {"Emergency", &AxisRecord::Emergency},
    };
    for (const Case& c : cases) {
        // A fresh drive per key keeps the links and status bytes of earlier rows out of the
        // result.
        Drive d;
        uint8_t machine = 0;
        d.MapStatus(0, c.key, &machine);
        (d.m_Axis[0].*c.field) = 1;
        d.CopyInputs();
        EXPECT_EQ(machine, 1) << c.key;
    }
}

TEST(ReadyMasks, NullDrivesGiveZeroAndTheListStopsAtMinusOneOr32) {
    Drive a, b, c;
    a.m_Axis[0].Ready = 1;
    b.m_Axis[0].Ready = 0;
    c.m_Axis[0].Ready = 1;
    c.m_Axis[3].Ready = 1;
    // A null drive still takes its bit: a is bit 0, the null bit 1, b (not ready) bit 2 and c bit
    // 3, which gives 1001.
    EXPECT_EQ(ReadyMask(&a, nullptr, &b, &c, -1), 0b1001u);
    EXPECT_EQ(ReadyMask(&a, -1, &c), 0b1u);
    EXPECT_EQ(ReadyMask(-1), 0u);
    // 33 drives without an end marker: only the first 32 count.
    EXPECT_EQ(ReadyMask(&a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a,
                        &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a, &a),
              0xFFFFFFFFu);
    // Here the list is made of pairs of drive and axis, one bit per pair. c is ready on axis 3 and
    // a on axis 0, so bits 0 and 3 are set.
    EXPECT_EQ(AxisReadyMask(&c, 3, &b, 0, nullptr, 0, &a, 0, -1), 0b1001u);
    EXPECT_EQ(AxisReadyMask(&c, 7, &a, 0, -1), 0b10u);   // a bad axis gives 0
}

// Records what reaches the application.
struct App : KXFapp {
    // Holds bare pointers to records that are freed elsewhere, so use the count and do not follow
    // the pointers later.
    std::vector<ErrorRecord*> seen;
    bool accept = true;
    bool SetError(ErrorRecord* r) override {
        seen.push_back(r);
        return accept;
    }
};

struct Machine : KXFauto {
    bool accept = true;
    // The runtime's vote on an alarm. False drops the record before the application is asked.
    bool OnError(ErrorRecord*) override { return accept; }
};

TEST(DriveAlarms, PostedRecordsCarryTheDeviceAndAxis) {
    // Neither object is handed to the drive: their mere existence makes them receive the alarms,
    // so both must live as long as alarms are raised.
    App app;
    Machine machine;
    while (ErrorRecord* r = TakeQueuedErrorRecord()) FreeErrorRecord(r);
    Drive d("Pendulum", 12);
    snprintf(d.m_Axis[1].Name, sizeof d.m_Axis[1].Name, "Swing");

    d.RaiseAxisAlarm(1, 504, 0, 0);
    // Posted without an axis (-1, no axis name), yet the code is stored on axis 0. The device
    // alarm after it leaves that code at 500.
    d.RaiseAlarm(500, 0x7110, 0);
    d.RaiseDeviceAlarm(434, 0x6040, 0, "Controlword");
    EXPECT_EQ(d.m_Axis[1].AlarmCode, 504);
    EXPECT_EQ(d.m_Axis[0].AlarmCode, 500);

    struct Want {
        int code, axis, sub1;
        const char* axisName;
    };
    const Want want[] = {{504, 1, 0, "Swing"}, {500, -1, 0x7110, nullptr}, {434, -1, 0x6040, nullptr}};
    ASSERT_EQ(app.seen.size(), 3u);
    for (const Want& w : want) {
        // Records come out in the order in which they were raised, and whoever takes one has to
        // free it.
        ErrorRecord* r = TakeQueuedErrorRecord();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->head.code, w.code);
        EXPECT_EQ(r->head.unit, 12);
        EXPECT_STREQ(r->head.unitName, "Pendulum");
        EXPECT_EQ(r->head.axis, w.axis);
        EXPECT_EQ(r->head.sub1, w.sub1);
        if (w.axisName) EXPECT_STREQ(r->head.axisName, w.axisName);
        else EXPECT_EQ(r->head.axisName, nullptr);
        FreeErrorRecord(r);
    }
    EXPECT_EQ(TakeQueuedErrorRecord(), nullptr);
}

// Bytes handed out by malloc and not yet freed, as glibc counts them.
size_t heapInUse() { return mallinfo2().uordblks; }

TEST(DriveAlarms, VetoedRecordIsFreedAndNotPosted) {
    App app;
    Machine machine;
    while (ErrorRecord* r = TakeQueuedErrorRecord()) FreeErrorRecord(r);
    Drive d;
    struct Case {
        bool runtimeAccepts, appAccepts;
        // How often the application is asked per alarm: 0 if the runtime has already refused,
        // otherwise 1.
        size_t appSees;
    };
    for (const Case c : {Case{false, true, 0}, Case{true, false, 1}}) {
        machine.accept = c.runtimeAccepts;
        app.accept = c.appAccepts;
        app.seen.clear();
        d.RaiseAlarm(500, 1, 0);   // warm-up of any lazily built state
        app.seen.clear();
        // Measured after the warm-up. The growth of app.seen to room for 50 pointers falls inside
        // the window, and the allowance of 4096 bytes covers it.
        const size_t before = heapInUse();
        // PostAlarm returns true for a vetoed record as well, so its result does not tell whether
        // the record was queued.
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(KXFdrv::PostAlarm(&d, -1, 500, i, 0, nullptr));
        // 50 kept records would hold more than 50 kB.
        EXPECT_LT(heapInUse(), before + 4096);
        EXPECT_EQ(app.seen.size(), 50 * c.appSees);
        EXPECT_EQ(TakeQueuedErrorRecord(), nullptr);
    }
}

TEST(DriveMonitor, LabelsAreReplacedOnlyWhereTheyMatch) {
    Drive d;
    ACC_DEV_XAT node;
    d.m_pNode = &node;
    const PdoMonitorRow rows[] = {{100, "Inputs"}, {101, nullptr}, {1, "In 1"}, {1, nullptr},
                                  {1, "In 2"},     {0, nullptr}};
    // The size is given in bytes, not in rows.
    d.SetMonitorLayout(rows, sizeof rows);
    ASSERT_NE(node.m_pMonitorLayout, nullptr);
    // The node works on its own copy, so replacing labels leaves the caller's constant table
    // alone.
    EXPECT_NE(node.m_pMonitorLayout, rows);
    // A label that is not found changes nothing. The search also has to get past the rows whose
    // pointer is null.
    d.SetMonitorLabel("In 9", "Nothing");
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(node.m_pMonitorLayout[i].pointer, rows[i].pointer);
    // Static because the layout keeps the pointer and not a copy of the text, as the comparison of
    // addresses below shows.
    static const char name[] = "Autom.Key";
    d.SetMonitorLabel("In 2", name);
    EXPECT_EQ(node.m_pMonitorLayout[4].pointer, name);
    EXPECT_EQ(node.m_pMonitorLayout[2].pointer, rows[2].pointer);
    d.m_pNode = nullptr;
    d.SetMonitorLabel("In 1", name);   // a device without its node does nothing
}

TEST(DriveBase, KnowsNoKeysAndGivesEmptyTexts) {
    Drive d;
    char buffer[16] = "x";
    EXPECT_EQ(d.Set("ConfigFile", "a.ccr"), 0);
    EXPECT_EQ(d.Get("ErrorMessage", buffer, 16), 0);
    // The text functions accept a null drive and return an empty string, not a null pointer.
    EXPECT_STREQ(GetDriveErrorText(nullptr), "");
    EXPECT_STREQ(GetDriveWarningText(&d), "");
    EXPECT_FALSE(d.ResetFault());
    EXPECT_EQ(d.Configure(), 0);
    // Checked on the last axis, so the whole array must have been set up.
    EXPECT_EQ(d.m_Axis[5].Tag, 0x41584953u);
    EXPECT_EQ(d.m_RefCount.load(), 1);
}

} // namespace
