// The simulated servo drive on its own clock: power, modes, the three motions, the status bits
// each mode uses, the position registers, the configuration objects and faults on demand.
#include <gtest/gtest.h>

#include <map>

#include "sim/Lxm32Model.h"

using sim::Lxm32Model;

namespace {

struct Output : sim::NodeOutput {
    std::map<int, uint64_t> pdo;
    std::map<int, int> changes;   // offers of a new value per PDO
    std::vector<uint16_t> emergencies;
    void TransmitPdo(int n, uint64_t value, bool) override {
        if (!pdo.count(n) || pdo[n] != value) ++changes[n];
        pdo[n] = value;
    }
    void Emergency(uint16_t code, uint8_t, const uint8_t[5]) override { emergencies.push_back(code); }
    void SetState(sim::NodeState) override {}
};

struct Model : ::testing::Test {
    Lxm32Model drive;
    Output out;
    int64_t now = 0;
    int32_t targetVelocity = 0;

    void SetUp() override {
        drive.Store().Seed(0x3006, 0x07, 2000, 4);   // 2000 units per revolution
        drive.Operational(out);
    }
    void Run(int ms) {
        for (int i = 0; i < ms; ++i) {
            now += 1000;
            drive.Step(sim::StepContext{now, 1000}, out);
        }
    }
    // Receive PDO 4 of the drive: target velocity, controlword, mode request.
    void Command(uint16_t cw, uint8_t mode) {
        drive.ReceivePdo(4, uint64_t(uint32_t(targetVelocity)) | uint64_t(cw) << 32 | uint64_t(mode) << 48);
    }
    void Target(int32_t position, int32_t speed) {
        drive.ReceivePdo(2, uint64_t(uint32_t(position)) | uint64_t(uint32_t(speed)) << 32);
    }
    void Write(uint16_t index, uint8_t sub, uint32_t value, size_t len) {
        uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        ASSERT_EQ(drive.SdoWrite(index, sub, b, len), sim::SDO_OK);
    }
    uint16_t Sw() const { return drive.Statusword(); }
    bool Bit(int n) const { return (Sw() >> n) & 1; }
    // Powers the drive in a mode and waits for the mode display.
    void PowerIn(uint8_t mode) {
        Command(0x000F, mode);
        Run(100);
        ASSERT_EQ(Sw() & 0x0007, 0x0007);
        ASSERT_EQ(drive.ModeDisplay(), mode);
    }
};

TEST_F(Model, PowersOnZeroFOnlyAndUnpowersOnZero) {
    EXPECT_EQ(Sw() & 0x004F, 0x0040);   // switch-on disabled
    Command(0x0006, 0);
    Run(50);
    EXPECT_EQ(Sw() & 0x0007, 0x0001);
    Command(0x000F, 0);
    Run(10);
    EXPECT_NE(Sw() & 0x0004, 0x0004);   // not yet
    Run(20);
    EXPECT_EQ(Sw() & 0x006F, 0x0027);   // operation enabled
    Command(0x0000, 0);
    Run(1);
    EXPECT_EQ(Sw() & 0x004F, 0x0040);
    // From switch-on disabled straight to enabled.
    Command(0x000F, 0);
    Run(30);
    EXPECT_EQ(Sw() & 0x0007, 0x0007);

    drive.NeverPower(true);
    Command(0x0000, 0);
    Command(0x000F, 0);
    Run(1000);
    EXPECT_EQ(Sw() & 0x0007, 0);
}

TEST_F(Model, FaultWithItsCodeUntilReset) {
    PowerIn(3);
    drive.RaiseFault(0x7110);
    Run(1);
    EXPECT_TRUE(Bit(3));
    EXPECT_EQ(drive.Store().Value(0x603F, 0), 0x7110u);
    EXPECT_EQ(out.emergencies, std::vector<uint16_t>{0x7110});
    Command(0x000F, 3);   // no power while faulted
    Run(100);
    EXPECT_EQ(Sw() & 0x0007, 0);
    // The panel's reset: 0, 0x80, 0 written to the controlword.
    for (uint32_t v : {0u, 0x80u, 0u}) Write(0x6040, 0, v, 2);
    EXPECT_FALSE(Bit(3));
    EXPECT_EQ(drive.Store().Value(0x603F, 0), 0u);

    drive.RaiseFault(0x5200, true);   // sticky
    for (uint32_t v : {0u, 0x80u, 0u}) Write(0x6040, 0, v, 2);
    EXPECT_TRUE(Bit(3));
}

TEST_F(Model, ModeDisplayFollowsTheRequestWithin500ms) {
    Command(0x000F, 3);
    Run(40);
    EXPECT_EQ(drive.ModeDisplay(), 0);
    Run(460);
    EXPECT_EQ(drive.ModeDisplay(), 3);
}

TEST_F(Model, VelocityModeRampsAndReportsSpeedZeroAfterAStop) {
    drive.Store().Seed(0x6083, 0, 1000, 4);
    drive.Store().Seed(0x6084, 0, 12000, 4);
    PowerIn(3);
    EXPECT_TRUE(Bit(12));   // speed 0
    EXPECT_TRUE(Bit(14));   // target 0
    targetVelocity = -600;
    Command(0x000F, 3);
    Run(300);
    EXPECT_NEAR(drive.Velocity(), -300, 2);
    EXPECT_FALSE(Bit(12));
    EXPECT_FALSE(Bit(14));
    Run(400);
    EXPECT_EQ(drive.Velocity(), -600);
    EXPECT_TRUE(Bit(10));
    EXPECT_LT(drive.Position(), -5000);   // moving backward at 20000 units/s
    targetVelocity = 0;
    Command(0x000F, 3);
    Run(60);
    EXPECT_EQ(drive.Velocity(), 0);
    EXPECT_TRUE(Bit(12));
    EXPECT_TRUE(Bit(14));
}

TEST_F(Model, HomingClearsTargetThenAttainsAndReferences) {
    drive.SetPosition(12345);
    PowerIn(6);
    EXPECT_TRUE(Bit(10));
    EXPECT_FALSE(Bit(12));
    EXPECT_FALSE(Bit(15));
    Command(0x001F, 6);
    Run(1);
    EXPECT_FALSE(Bit(10));
    EXPECT_FALSE(Bit(12));
    Run(1600);
    EXPECT_TRUE(Bit(10));
    EXPECT_TRUE(Bit(12));
    EXPECT_TRUE(Bit(14));
    EXPECT_TRUE(Bit(15));
    EXPECT_EQ(drive.Position(), 0);
}

TEST_F(Model, SetPointHandshakeAndPositionRegisters) {
    // The panel's register set-up: both on, register 1 "at or above", register 2 "at or below".
    Write(0x300B, 0x02, 1, 2);
    Write(0x300B, 0x03, 1, 2);
    Write(0x300B, 0x04, 0, 2);
    Write(0x300B, 0x05, 1, 2);
    drive.Store().Seed(0x6083, 0, 20000, 4);
    drive.Store().Seed(0x6084, 0, 20000, 4);
    PowerIn(1);
    drive.ReceivePdo(3, uint64_t(uint32_t(9000)) | uint64_t(uint32_t(-100000)) << 32);
    Target(10000, 600);
    EXPECT_TRUE(Bit(10));
    EXPECT_EQ(drive.PosRegStatus(), 0);
    Command(0x003F, 1);
    EXPECT_TRUE(Bit(12));                 // acknowledged at once, before any register bit
    EXPECT_FALSE(Bit(10));
    EXPECT_EQ(drive.PosRegStatus(), 0);
    Command(0x002F, 1);
    EXPECT_FALSE(Bit(12));
    Run(100);
    EXPECT_GT(drive.Position(), 0);
    EXPECT_LT(drive.Position(), 9000);    // a finite speed
    EXPECT_FALSE(Bit(10));
    Run(900);
    EXPECT_EQ(drive.Position(), 10000);
    EXPECT_TRUE(Bit(10));
    EXPECT_TRUE(Bit(14));
    EXPECT_EQ(drive.PosRegStatus(), 1);

    // A relative move back: from the position, register 2 below.
    drive.ReceivePdo(3, uint64_t(uint32_t(100000)) | uint64_t(uint32_t(6000)) << 32);
    EXPECT_EQ(drive.PosRegStatus(), 0);
    Target(-5000, 600);
    Command(0x007F, 1);
    Command(0x006F, 1);
    EXPECT_EQ(drive.TargetPosition(), 5000);
    Run(1000);
    EXPECT_EQ(drive.Position(), 5000);
    EXPECT_EQ(drive.PosRegStatus(), 2);

    drive.NeverArrive(true);
    Target(0, 600);
    Command(0x003F, 1);
    Command(0x002F, 1);
    Run(3000);
    EXPECT_EQ(drive.Position(), 5000);
    EXPECT_FALSE(Bit(10));
}

TEST_F(Model, HaltAndQuickStopEndAtStandstill) {
    drive.Store().Seed(0x6084, 0, 6000, 4);
    PowerIn(3);
    targetVelocity = 600;
    Command(0x000F, 3);
    Run(1000);
    Command(0x010F, 3);
    EXPECT_TRUE(Bit(8));
    EXPECT_FALSE(Bit(14));
    Run(120);
    EXPECT_EQ(drive.Velocity(), 0);
    EXPECT_TRUE(Bit(14));

    Command(0x000F, 3);
    Run(1000);
    Command(0x000B, 3);   // quick stop
    EXPECT_FALSE(Bit(5));
    EXPECT_EQ(Sw() & 0x0007, 0x0007);
    Run(120);
    EXPECT_EQ(drive.Velocity(), 0);
    EXPECT_TRUE(Bit(14));
    Command(0x0000, 3);
    EXPECT_EQ(Sw() & 0x0007, 0);
}

TEST_F(Model, StatusPdoChangesWithTheStatusOnly) {
    PowerIn(3);
    targetVelocity = 600;
    Command(0x000F, 3);
    Run(700);   // at speed
    const int before = out.changes[1];
    const int moves = out.changes[3];
    Run(500);
    EXPECT_EQ(out.changes[1], before);      // moving, status unchanged: no status PDO
    EXPECT_GT(out.changes[3], moves + 100);  // the position PDO follows (the gateway limits it)
    EXPECT_EQ(out.pdo[2], 3u);
}

TEST_F(Model, ConfigurationObjectsSaveAndWarmStart) {
    std::vector<uint8_t> d;
    EXPECT_EQ(drive.SdoRead(0x3001, 0x01, 4, d), sim::SDO_OK);
    EXPECT_EQ(d.size(), 4u);
    EXPECT_EQ(drive.SdoRead(0x301C, 0x0C, 4, d), sim::SDO_OK);
    EXPECT_EQ(d.size(), 4u);
    drive.SetStoredName("Tapp-LXI-01");
    EXPECT_EQ(drive.Store().Bytes(0x3001, 0x27), (std::vector<uint8_t>{'p', 'p', 'a', 'T'}));

    // The save reads 1 twice, then 0 (and the drive asks for a restart).
    drive.RestartAfterSave(true);
    Write(0x3004, 0x01, 1, 2);
    for (uint8_t want : {1, 1, 0, 0}) {
        ASSERT_EQ(drive.SdoRead(0x3004, 0x01, 2, d), sim::SDO_OK);
        EXPECT_EQ(d, (std::vector<uint8_t>{want, 0}));
    }
    EXPECT_EQ(drive.Store().Value(0x301C, 0x09), 0x110Eu);

    Write(0x3004, 0x10, 4, 4);
    for (uint8_t want : {4, 0}) {
        ASSERT_EQ(drive.SdoRead(0x3004, 0x10, 4, d), sim::SDO_OK);
        EXPECT_EQ(d[0], want);
    }

    const uint8_t warm[2] = {0x5A, 0xA5};
    EXPECT_NE(drive.SdoWrite(0x3001, 0x1D, warm, 2), sim::SDO_OK);   // no access code yet
    Write(0x3001, 0x0B, 0x1234, 4);
    EXPECT_EQ(drive.SdoWrite(0x3001, 0x1D, warm, 2), sim::SDO_OK);
    EXPECT_EQ(drive.WarmStarts(), 1);
    EXPECT_EQ(drive.Store().Value(0x301C, 0x09), 0u);

    drive.SetWarnings(0x80000000u);
    EXPECT_TRUE(Bit(7));
}

} // namespace
