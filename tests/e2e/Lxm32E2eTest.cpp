// A servo drive against the line simulator on loopback: configured by the bring-up, then run
// cycle by cycle while the simulator's clock moves with the panel's: homing, a jog at a speed
// and its stop, a pendulum swing of absolute moves, and a fault raised and reset.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <tuple>
#include <vector>

#include "GatewayRig.h"
#include "automation/LXM32.h"
#include "sim/Lxm32Model.h"
#include "support/RecordingLxm32.h"
#include "support/TempFolder.h"

namespace {

using Servo = RecordingLXM32;

struct ServoRig : GatewayRig {
    // Options is static because it runs before the base class and the members are built.
    ServoRig() : GatewayRig(2, Options()) {
        model = gateway->AddNode(1, 14, std::make_unique<sim::Lxm32Model>());
        model->Store().Seed(0x3007, 0x01, 21, 2);   // DI0: reference switch
        EXPECT_TRUE(gateway->Start());
        // The address must name the same line and node id as the model above: can1 and 14.
        drive = std::make_unique<Servo>("Belt", 14, "tirek_riq:2->can1:14", LXM32::MODEL_I);
        node = drive->m_pNode;
        drive->Set("EncoderScaling", 1, 2000);
        AxisRecord& a = drive->m_Axis[0];
        a.HomeAcc = 1800, a.HomeDec = 6000, a.HomeSpeedHigh = 1000, a.HomeSpeedLow = 350;
        a.JogAcc = 1800, a.JogDec = 12000, a.MaxJogSpeed = 3000;
        a.MoveAcc = 20000, a.MoveDec = 20000;
        a.PositionEventTime = 0;   // position messages without an inhibit time: each step's
                                   // value reaches the panel, so the test can wait for it
    }
    // The drive is a member of this class, so it would be destroyed before the base destructor
    // stops the bus. Stopping the bus and deleting its devices first keeps them from using a drive
    // that is gone. The base then repeats both calls.
    ~ServoRig() {
        theFieldBus.Stop();
        theFieldBus.DeleteAll();
        drive.reset();
    }
    static sim::GatewayOptions Options() {
        sim::GatewayOptions o;
        o.stepUs = 0;   // the test moves the simulator's clock
        return o;
    }

    // The newest value of the panel's receive PDO (0-based index): waiting in the ring, or
    // already in its variable.
    uint64_t PanelHas(int index) {
        const uint32_t w = node->m_RingWrite.load(std::memory_order_acquire);
        const uint32_t r = node->m_RingRead.load(std::memory_order_acquire);
        // Walks back from the write index, so the first match is the newest value. Adding
        // RING_SIZE - 1 steps back without going below zero: from 0 it leads to RING_SIZE - 1. The
        // entry at the read index is still looked at before the loop ends, and an empty ring skips
        // the loop.
        for (uint32_t i = w; i != r;) {
            i = (i + ACC_DEV::RING_SIZE - 1) % ACC_DEV::RING_SIZE;
            if (node->m_RxRing[i].m_PdoIndex == index) return node->m_RxRing[i].m_Value;
        }
        // Nothing is waiting for this PDO, so CycleRx has already put its value into the variable.
        // memcpy takes the eight bytes whatever the variable's type is.
        uint64_t v;
        memcpy(&v, node->m_RxPdo[index].m_pVariable, sizeof v);
        return v;
    }

    // One automation cycle of 10 ms: the drive gets the panel's process data, the simulator's
    // clock and the panel's move on together, and the panel takes what the drive sent.
    bool Cycle() {
        // All four PDOs must have arrived before time moves, or the model would spend the step on
        // the previous cycle's outputs. PDO numbers start at 1 and the panel's array at 0, hence n
        // - 1.
        const bool sent = WaitUntil([&] {
            for (int n = 1; n <= 4; ++n) {
                uint64_t v;
                if (!gateway->RxPdo(1, 14, n, &v) || v != node->m_TxPdo[n - 1].m_Data.load()) return false;
            }
            return true;
        });
        // The same 10 ms for both sides, given in microseconds here and in milliseconds below. If
        // they differed, the panel's timeouts would drift away from the model's motion.
        gateway->Advance(10000);
        clock.clock.AdvanceMs(10);
        uint64_t status, mode, position;
        {
            // One lock for all three reads, so they belong to the same moment. It is released
            // before the wait below, which needs the simulator to keep sending.
            auto lock = gateway->Lock();
            status = model->OfferedStatusPdo();
            mode = model->ModeDisplay();
            // Position in the low 32 bits, speed in the high 32. The cast to uint32_t comes first
            // because a negative position would otherwise fill the upper half with ones: -1 must
            // give 0xFFFFFFFF there, not sixty-four set bits.
            position = uint64_t(uint32_t(model->Position())) | uint64_t(uint32_t(model->Velocity())) << 32;
        }
        const bool received = WaitUntil([&] {
            return PanelHas(0) == status && uint8_t(PanelHas(1)) == uint8_t(mode) &&
                   node->m_RxPdo[2].m_Data.load() == position;
        });
        theFieldBus.ResetSdoStats();
        // Order matters: received data first, then the drive's inputs, its logic and its outputs,
        // and the sending last. What CycleTx sends is what the next Cycle waits for at its start.
        const bool rx = theFieldBus.CycleRx();
        drive->ReadInputs();
        drive->CopyInputs();
        drive->Cycle();
        drive->CopyOutputs();
        const bool tx = theFieldBus.CycleTx();
        // On failure the four flags are printed in this order, so "1011" means that the drive's
        // data did not reach the panel in time.
        EXPECT_TRUE(sent && received && rx && tx) << sent << received << rx << tx;
        return sent && received && rx && tx;
    }
    // Cycles until the axis is idle (at most maxMs); true when it got there.
    bool RunUntilIdle(int maxMs) {
        // At most maxMs / 10 cycles, so 3000 gives 300. The idle check follows the cycle, which
        // gives a command issued just before the call one cycle to begin. Without that, the axis
        // could look idle at once.
        for (int t = 0; t < maxMs; t += 10) {
            if (!Cycle()) return false;
            if (!drive->IsBusy(0) && drive->m_JogPhase.State() == 0 && drive->m_MovePhase.State() == 0 &&
                drive->m_HomePhase.State() == 0)
                return true;
        }
        return false;
    }
    // Ends at the first failed cycle, which has already recorded its failure. Later checks in the
    // test may then fail as a consequence.
    void RunFor(int ms) {
        for (int t = 0; t < ms; t += 10)
            if (!Cycle()) return;
    }
    bool Done() { return drive->m_Axis[0].hDone->IsSet(); }
    sim::Lxm32Model* Model() { return model; }

    // Owned by the gateway. The tests hold gateway->Lock() while they use it, as the simulator
    // works on it too.
    sim::Lxm32Model* model = nullptr;
    std::unique_ptr<Servo> drive;
    ACC_DEV* node = nullptr;
};

TEST(Lxm32E2e, ConfiguredByTheBringUpAndHomed) {
    ServoRig rig;
    ASSERT_NE(rig.node, nullptr);
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    EXPECT_STREQ(rig.drive->m_Version, "LXM32i PR105.02 V01.02.03");
    // Bit 0 stands for DI0, which the rig seeded as the reference switch.
    EXPECT_EQ(rig.drive->m_RefMask, 1u);
    {
        auto lock = rig.gateway->Lock();
        // The value given to "EncoderScaling" in the rig, written to the drive during Connect.
        EXPECT_EQ(rig.model->Store().Value(0x3006, 0x07), 2000u);
        EXPECT_TRUE(rig.model->Store().Has(0x1802, 0x03));   // the position message's inhibit time
    }
    rig.RunFor(50);
    EXPECT_EQ(rig.drive->m_Axis[0].RefDone, 0);

    rig.drive->Home(0, 350, 1000);
    ASSERT_TRUE(rig.RunUntilIdle(3000));
    EXPECT_TRUE(rig.Done());
    EXPECT_TRUE(rig.drive->alarms.empty());
    EXPECT_EQ(rig.drive->m_Axis[0].RefDone, 1);
    EXPECT_EQ(rig.drive->m_Axis[0].ActualPosition, 0);
    EXPECT_EQ(rig.drive->Controlword(), 0);
    {
        auto lock = rig.gateway->Lock();
        // Home takes the low speed before the high one, while the object holds them the other way
        // round: 1000 in subindex 1 and 350 in subindex 2.
        EXPECT_EQ(rig.model->Store().Value(0x6099, 1), 1000u);
        EXPECT_EQ(rig.model->Store().Value(0x6099, 2), 350u);
    }
}

TEST(Lxm32E2e, JogAtASpeedAndStop) {
    ServoRig rig;
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    rig.drive->Jog(0, true, 1, 600, 1800, 12000);
    rig.RunFor(1200);
    EXPECT_TRUE(rig.Done());   // the jog was taken over
    EXPECT_EQ(rig.drive->m_JogPhase.State(), LXM32::JOG_RUNNING);
    EXPECT_EQ(rig.drive->m_Axis[0].ActualSpeed, 600);
    const int32_t moving = rig.drive->m_Axis[0].ActualPosition;
    EXPECT_GT(moving, 0);

    rig.drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    ASSERT_TRUE(rig.RunUntilIdle(1000));
    EXPECT_TRUE(rig.Done());
    EXPECT_TRUE(rig.drive->alarms.empty());
    // Idle can be reported while the last speed values are still on their way, so ten more cycles
    // pass before the speed must be exactly 0.
    rig.RunFor(100);
    EXPECT_EQ(rig.drive->m_Axis[0].ActualSpeed, 0);
    // Power goes away after the power timeout.
    rig.RunFor(600);
    // Held to the end of the test and released before rig is destroyed. No Cycle may follow it, as
    // Cycle takes this lock itself.
    auto lock = rig.gateway->Lock();
    EXPECT_EQ(rig.model->PowerState(), sim::Lxm32Model::Power::Disabled);
}

TEST(Lxm32E2e, PendulumSwingOfAbsoluteMoves) {
    ServoRig rig;
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    {
        auto lock = rig.gateway->Lock();
        // Takes the place of a homing run. The cycles below carry the state to the panel, where it
        // shows as RefDone.
        rig.model->SetReferenced(true);
    }
    rig.RunFor(30);
    ASSERT_EQ(rig.drive->m_Axis[0].RefDone, 1);
    AxisRecord& a = rig.drive->m_Axis[0];
    a.MinPosition = -10000;
    a.MaxPosition = 10000;
    for (int swing = 0; swing < 4; ++swing) {
        // Even swings go to 6000 and odd ones to -6000, so the first covers 6000 and each later
        // one 12000.
        const int32_t target = swing % 2 ? -6000 : 6000;
        rig.drive->Move(0, false, target, 1200, KXF_KEEP, KXF_KEEP, 500);
        ASSERT_TRUE(rig.RunUntilIdle(5000)) << swing;
        EXPECT_TRUE(rig.Done());
        // The move may end anywhere inside the standstill window the panel holds for the drive, so
        // an exact match would be too strict.
        EXPECT_LE(std::abs(a.ActualPosition - target), rig.drive->m_StandstillWindow) << swing;
        EXPECT_EQ(a.AlarmCode, 0) << swing;
    }
    EXPECT_TRUE(rig.drive->alarms.empty());
    // Outside the limits: refused, nothing moves.
    rig.drive->Move(0, false, 20000, 1200, KXF_KEEP, KXF_KEEP, 0);
    // The target 20000 lies above MaxPosition, 10000. The refusal must be over within ten cycles.
    ASSERT_TRUE(rig.RunUntilIdle(100));
    EXPECT_EQ(a.AlarmCode, 509);
}

TEST(Lxm32E2e, FaultRaisedAndReset) {
    ServoRig rig;
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    rig.drive->Jog(0, true, 1, 600, 1800, 12000);
    rig.RunFor(500);
    {
        auto lock = rig.gateway->Lock();
        // Raised while the jog is running, so the test also covers how a moving axis ends its
        // command.
        rig.model->RaiseFault(0x7110);
    }
    rig.RunFor(50);
    AxisRecord& a = rig.drive->m_Axis[0];
    EXPECT_EQ(a.Fault, 1);
    EXPECT_EQ(a.Ready, 0);
    ASSERT_FALSE(rig.drive->alarms.empty());
    // The drive's error code travels with alarm 500 as its second value, and the same 7110 appears
    // in the message text below.
    EXPECT_EQ(rig.drive->alarms[0], std::make_tuple(500, 0x7110, 0));
    EXPECT_EQ(rig.drive->CommandState(0), -1);
    char text[128];
    rig.drive->Get("ErrorMessage", text, int(sizeof text));
    EXPECT_STREQ(text, "E7110 Driver error");
    ASSERT_TRUE(rig.RunUntilIdle(200));   // the jog ended through its end state

    EXPECT_TRUE(rig.drive->ResetFault());
    rig.RunFor(50);
    EXPECT_EQ(a.Fault, 0);
    EXPECT_EQ(a.Ready, 1);
    // Still the one alarm from the fault: neither the fault's duration nor its reset adds another.
    EXPECT_EQ(rig.drive->alarms.size(), 1u);
}

TEST(Lxm32E2e, RefusedReadDuringConfigurationIsStored) {
    ServoRig rig;
    {
        auto lock = rig.gateway->Lock();
        rig.model->Store().Refuse(0x3006, 0x40, sim::SDO_ABORT_NO_OBJECT, 1);
    }
    // Connect still succeeds. The refused read shows in the stored error, 413, and in the
    // standstill window, which stays 0.
    ASSERT_TRUE(theFieldBus.Connect(nullptr));
    EXPECT_EQ(theFieldBus.GetError().code, 413);
    EXPECT_EQ(rig.drive->m_StandstillWindow, 0);
}

TEST(Lxm32E2e, DriveThatNeverPowersEndsItsHomingWithAnAlarm) {
    ServoRig rig;
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    {
        auto lock = rig.gateway->Lock();
        rig.model->NeverPower(true);
    }
    rig.drive->Home(0, 350, 1000);
    // The homing has to wait out the whole power limit first. The extra 200 ms are twenty cycles
    // for raising the alarm and returning to idle.
    ASSERT_TRUE(rig.RunUntilIdle(LXM32::POWER_LIMIT_MS + 200));
    EXPECT_TRUE(rig.Done());
    ASSERT_EQ(rig.drive->alarms.size(), 1u);
    EXPECT_EQ(std::get<0>(rig.drive->alarms[0]), 502);
}

TEST(Lxm32E2e, DownloadSaveAndWarmStartThenTheNextBringUpSkipsIt) {
    TempFolder folder("lxm32e2e");
    ASSERT_TRUE(folder.Made());
    ScopedChdir inside(folder.Path());
    mkdir("DeviceConfigs", 0755);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Connect reads it. The data bytes are hex, lowest first: 10,27,00,00 is 0x2710, or 10000, and
    // 05,00 is 5.
    std::ofstream("DeviceConfigs/Tapp-LXI-01.ccr") << "0x6065,  0, 4,10,27,00,00\n0x3006, 20, 2,05,00\n";
    ServoRig rig;
    rig.drive->Set("ConfigFile", "DeviceConfigs/Tapp-LXI-01.ccr");
    {
        auto lock = rig.gateway->Lock();
        // Differs from the file's name, Tapp-LXI-01, which is what makes the first bring-up
        // download it.
        rig.model->SetStoredName("Tapp-LXI-00");
        rig.model->RestartAfterSave(true);
    }
    // The drive takes the file, saves it and restarts: the bus start must be repeated.
    EXPECT_FALSE(theFieldBus.Connect(nullptr));
    EXPECT_EQ(theFieldBus.GetError().code, FB_ERR_RESTART);
    {
        auto lock = rig.gateway->Lock();
        EXPECT_EQ(rig.model->Store().Value(0x6065, 0), 10000u);
        EXPECT_EQ(rig.model->Store().Value(0x3006, 20), 5u);
        EXPECT_EQ(rig.model->Store().WriteCount(0x3004, 0x01), 1);
        EXPECT_EQ(rig.model->WarmStarts(), 1);
        // Clears the write counts, so the zeros expected below speak for the second bring-up
        // alone.
        rig.model->Store().ClearWrites();
    }
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    auto lock = rig.gateway->Lock();
    EXPECT_EQ(rig.model->Store().WriteCount(0x6065, 0), 0);   // the stored name matches now
    EXPECT_EQ(rig.model->Store().WriteCount(0x3004, 0x01), 0);
    // Still 1 from the first bring-up, so the second one caused no restart.
    EXPECT_EQ(rig.model->WarmStarts(), 1);
    // The ordinary settings are in place although the file was skipped.
    EXPECT_EQ(rig.model->Store().Value(0x3006, 0x07), 2000u);
}

} // namespace
