// The simulated ATV340: its CiA 402 state machine, the speed ramp, the process-data messages, the
// seeded objects and the faults on demand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Atv340Model.h"

namespace {

using sim::Atv340Model;
using State = Atv340Model::State;

// Records what the model offers and sends.
struct Output : sim::NodeOutput {
    // The message number is the index, so messages 1 to 8 fit and slot 0 stays free. A slot keeps
    // just the latest value, while offers counts how often that message was handed over.
    uint64_t pdo[9] = {};
    int offers[9] = {};
    struct Emcy {
        uint16_t code;
        uint8_t reg;
    };
    std::vector<Emcy> emcys;
    void TransmitPdo(int n, uint64_t value, bool) override {
        pdo[n] = value;
        ++offers[n];
    }
    void Emergency(uint16_t code, uint8_t reg, const uint8_t*) override { emcys.push_back({code, reg}); }
    void SetState(sim::NodeState) override {}
};

struct Atv340ModelTest : ::testing::Test {
    Atv340Model drive{0x3216, 3000};
    Output out;
    // Microseconds, carried on from one StepMs call to the next so that the drive's clock only
    // moves forward.
    int64_t now = 0;

    // Steps the drive once per millisecond instead of in one long jump, so ramps and state changes
    // go through their intermediate steps.
    void StepMs(int ms) {
        for (int i = 0; i < ms; ++i) {
            now += 1000;
            drive.Step(sim::StepContext{now, 1000}, out);
        }
    }
    // The control word goes in bits 0 to 15 and the reference in bits 16 to 31. The inner cast to
    // uint16_t stops a negative reference from spreading its sign into the higher bits: -300
    // becomes 0xFED4. The step that follows lets the answer reach out.pdo, and it also uses up the
    // first millisecond of a ramp.
    void Command(uint16_t word, int16_t reference = 0) {
        drive.ReceivePdo(1, uint64_t(word) | uint64_t(uint16_t(reference)) << 16);
        StepMs(1);
    }
    // Sends the word low byte first and makes no step, so a state checked right after it was
    // changed by the write itself. Status() would still show the last message sent.
    void WriteControlWordBySdo(uint16_t word) {
        const uint8_t b[2] = {uint8_t(word), uint8_t(word >> 8)};
        EXPECT_EQ(drive.SdoWrite(0x6040, 0, b, 2), sim::SDO_OK);
    }
    // Comes from the last message 1, so it is 0 until the drive has been stepped.
    uint16_t Status() const { return uint16_t(out.pdo[1]); }
    int16_t Speed() const { return int16_t(uint16_t(out.pdo[1] >> 16)); }
    // Puts the word together low byte first. A read of the wrong length gives 0xFFFF, which none
    // of the expected values here equals.
    uint16_t ReadWord(uint16_t index, uint8_t sub) {
        std::vector<uint8_t> d;
        EXPECT_EQ(drive.Store().Read(index, sub, 2, d), sim::SDO_OK);
        return d.size() == 2 ? uint16_t(d[0] | d[1] << 8) : 0xFFFF;
    }
};

TEST_F(Atv340ModelTest, PowersUpDisabledAndFollowsOnlyTheStrictSequence) {
    StepMs(1);
    EXPECT_EQ(drive.GetState(), State::SwitchOnDisabled);
    EXPECT_EQ(Status(), 0x0040);
    // Each row starts from the state the row before it left, so the order of the rows matters. The
    // enabled status 0x0427 is 0x0027 plus bit 10, the target-reached bit: the reference defaults
    // to 0 and the drive stands still.
    struct Case {
        uint16_t command;
        State state;
        uint16_t status;
    };
    // 0x0F and 7 are refused until their turn; then 6, 7, 0x0F walk it up.
    const Case cases[] = {
        {0x0F, State::SwitchOnDisabled, 0x0040}, {0x07, State::SwitchOnDisabled, 0x0040},
        {0x06, State::ReadyToSwitchOn, 0x0021},  {0x0F, State::ReadyToSwitchOn, 0x0021},
        {0x07, State::SwitchedOn, 0x0023},       {0x0F, State::OperationEnabled, 0x0427},
        {0x07, State::SwitchedOn, 0x0023},       {0x06, State::ReadyToSwitchOn, 0x0021},
        {0x00, State::SwitchOnDisabled, 0x0040},
    };
    for (const Case& c : cases) {
        Command(c.command);
        EXPECT_EQ(drive.GetState(), c.state) << std::hex << c.command;
        EXPECT_EQ(Status(), c.status) << std::hex << c.command;
        // The status object read from the store must agree with the status in the message.
        EXPECT_EQ(ReadWord(0x6041, 0), c.status);
    }
}

TEST_F(Atv340ModelTest, SpeedFollowsTheReferenceAndRampsToExactlyZeroWhenTheEnableBitDrops) {
    Command(6);
    Command(7);
    Command(0x0F, 1500);
    EXPECT_EQ(uint16_t(out.pdo[2]), Atv340Model::DS_ACCELERATING);
    // Command has already run 1 ms, so this makes the full 500.
    StepMs(499);   // 3000 per second: 1500 in 500 ms
    EXPECT_EQ(Speed(), 1500);
    EXPECT_EQ(Status() & 0x0400, 0x0400);
    EXPECT_EQ(uint16_t(out.pdo[2]), Atv340Model::DS_RUNNING);
    EXPECT_EQ(drive.DriveState(), 4);

    // From 1500 to -300 is a change of 1800, which takes 600 ms at 3000 per second; the 701 ms run
    // here leave some margin.
    Command(0x0F, -300);   // through 0 to the other side
    StepMs(700);
    EXPECT_EQ(Speed(), -300);

    Command(0x07, -300);   // enable off: ramp to 0, though the reference stays
    EXPECT_EQ(uint16_t(out.pdo[2]), Atv340Model::DS_DECELERATING);
    // Stopping from -300 takes 100 ms. After 51 ms the drive is about halfway and still turning
    // backward; the next 60 ms take it past the end of the ramp.
    StepMs(50);
    EXPECT_LT(Speed(), 0);
    StepMs(60);
    EXPECT_EQ(Speed(), 0);
    EXPECT_EQ(drive.ActualSpeed(), 0);
    EXPECT_EQ(uint16_t(out.pdo[2]), Atv340Model::DS_READY);
}

TEST_F(Atv340ModelTest, AFaultSendsOneEmergencyAndIsResetByBit7OfAnSdoWrite) {
    Command(6);
    Command(7);
    Command(0x0F, 900);
    StepMs(400);
    // The first argument is the code read back from 0x2029:16; the other two are the emergency's
    // code and error register.
    drive.InjectFault(16, 0x4310, 0x09);
    // More than one step, so that an emergency repeated on each step would show up in the count.
    StepMs(3);
    ASSERT_EQ(out.emcys.size(), 1u);
    EXPECT_EQ(out.emcys[0].code, 0x4310);
    EXPECT_EQ(out.emcys[0].reg, 0x09);
    EXPECT_EQ(Status(), 0x0008);
    EXPECT_EQ(Speed(), 0);
    EXPECT_EQ(uint16_t(out.pdo[2]), Atv340Model::DS_FAULT);
    EXPECT_EQ(ReadWord(0x2029, 0x16), 16);

    // Commands do nothing in the fault; 0, 0x80, 6 by SDO reset it and make it ready.
    Command(0x0F, 900);
    EXPECT_EQ(drive.GetState(), State::Fault);
    WriteControlWordBySdo(0);
    EXPECT_EQ(drive.GetState(), State::Fault);
    WriteControlWordBySdo(0x80);
    EXPECT_EQ(drive.GetState(), State::SwitchOnDisabled);
    WriteControlWordBySdo(6);
    EXPECT_EQ(drive.GetState(), State::ReadyToSwitchOn);
    EXPECT_EQ(ReadWord(0x2029, 0x16), 0);

    // A fault without a code.
    drive.InjectFault(0, 0x8130, 0x11);
    StepMs(1);
    ASSERT_EQ(out.emcys.size(), 2u);
    EXPECT_EQ(ReadWord(0x2029, 0x16), 0);
}

TEST_F(Atv340ModelTest, WarningsSetBit7AndTheirCode) {
    StepMs(1);
    drive.SetWarning(35);
    StepMs(1);
    // 0x0040 for switch-on disabled plus 0x0080 for the warning: the state itself does not change.
    EXPECT_EQ(Status(), 0x00C0);
    EXPECT_EQ(ReadWord(0x2062, 0x5B), 35);
    drive.SetWarning(0);
    StepMs(1);
    EXPECT_EQ(Status(), 0x0040);
    EXPECT_EQ(ReadWord(0x2062, 0x5B), 0);
}

TEST_F(Atv340ModelTest, SeededObjectsAndTheKeptNameInItsWordOrder) {
    EXPECT_EQ(ReadWord(0x2003, 0x03), 0x3216);
    EXPECT_EQ(ReadWord(0x2042, 0x08), 0);
    EXPECT_EQ(ReadWord(0x2042, 0x0F), 0);
    EXPECT_EQ(drive.Store().Value(0x1800, 0), 5u);
    EXPECT_EQ(drive.StoredName(), "");

    drive.SetStoredName("Fan1-ATV340-02");
    EXPECT_EQ(drive.StoredName(), "Fan1-ATV340-02");
    // "Fa" goes out as the word 0x4661, its low byte first.
    EXPECT_EQ(drive.Store().Bytes(0x2003, 0x29), (std::vector<uint8_t>{'a', 'F'}));

    // A name written by the panel is kept; so is any other write.
    const uint8_t word[2] = {'y', 'X'};
    // Low byte first again, so 'y', 'X' reads back as "Xy".
    EXPECT_EQ(drive.SdoWrite(0x2003, 0x29, word, 2), sim::SDO_OK);
    EXPECT_EQ(drive.StoredName().substr(0, 2), "Xy");
    const uint8_t two[2] = {2, 0};
    EXPECT_EQ(drive.SdoWrite(0x2037, 0x05, two, 2), sim::SDO_OK);
    EXPECT_EQ(drive.Saves(), 1);
    // An unknown object reads as zeros and keeps what is written.
    EXPECT_EQ(ReadWord(0x203C, 0x02), 0);
    EXPECT_EQ(drive.SdoWrite(0x203C, 0x02, two, 2), sim::SDO_OK);
    EXPECT_EQ(ReadWord(0x203C, 0x02), 2);
}

TEST_F(Atv340ModelTest, InputsAndOutputsTravelInTheSecondMessages) {
    drive.SetLogicInputs(0x0015);
    drive.SetAnalogInputs(0x1234, -2);
    // Outputs use the low two words: logic outputs in bits 0 to 15, the signed analog value in
    // bits 16 to 31.
    drive.ReceivePdo(2, 0x0102 | uint64_t(uint16_t(-300)) << 16);
    StepMs(1);
    // Message 2 carries the drive state in its lowest word, then the logic inputs and the two
    // analog inputs, 16 bits each.
    EXPECT_EQ(uint16_t(out.pdo[2] >> 16), 0x0015);
    EXPECT_EQ(uint16_t(out.pdo[2] >> 32), 0x1234);
    EXPECT_EQ(int16_t(uint16_t(out.pdo[2] >> 48)), -2);
    EXPECT_EQ(drive.LogicOutputs(), 0x0102);
    EXPECT_EQ(drive.AnalogOutput(), -300);
    // Operational: both messages are offered at once.
    Output fresh;
    // A new recorder starts its counts at 0, and no step is made, so both offers come from this
    // call alone.
    drive.Operational(fresh);
    EXPECT_EQ(fresh.offers[1], 1);
    EXPECT_EQ(fresh.offers[2], 1);
}

} // namespace
