// The machine object: construction defaults, the runtime's two operations, the control set-up,
// the task table and the I/O image.
#include <cmath>
#include <cstring>
#include <string>

#include "MachineRig.h"

using namespace rig;

namespace {

// Names the suite; all set-up comes from MachineRig, which gives each test a fresh machine with
// its tasks registered and its recording host installed.
class MachineObject : public MachineRig {};

TEST_F(MachineObject, ConstructionDefaults) {
    MACHINE& m = *machine;
    EXPECT_EQ(m.m_Ready.load(), 0);
    EXPECT_EQ(m.m_State.load(), MS_STOP);
    // The inputs closed in the normal state read 1, all others 0.
    const char* closed[] = {"Emergency", "Fault.SecMod", "Max.Temp", "Pause.Key", "FCOutCompUp",
                            "FCOutCompDn", "EMCY Plotter"};
    // The normally closed inputs are picked out by name and not by index, so this check does not
    // rest on the order of the IN_ constants, which PointNamesInOrder covers.
    for (int i = 0; i < IN_COUNT; ++i) {
        bool nc = false;
        for (const char* n : closed) nc = nc || std::strcmp(n, MachineInputName(i)) == 0;
        EXPECT_EQ(m.In(i), nc ? 1 : 0) << MachineInputName(i);
    }
    for (int i = 0; i < OUT_COUNT; ++i) EXPECT_EQ(m.Out(i), 0) << i;
    for (const AnalogInput& a : m.m_Analog) {
        EXPECT_EQ(a.offset, 0);
        EXPECT_EQ(a.gain, 1.0);
        EXPECT_EQ(a.raw.load(), 0);
    }
    // The controllers are built unnamed and unregistered.
    EXPECT_STREQ(m.m_PidStacco.name, "");
    EXPECT_FALSE(thePidList.Contains(&m.m_PidStacco));
    EXPECT_FALSE(thePidList.Contains(&m.m_PidBallerino));
    EXPECT_FALSE(m.m_PurgeTimer.Armed());
    EXPECT_FALSE(m.m_FanOffTimer[0].Armed());
    // MachineRig saves theAutomation before it builds the machine and puts the old value back in
    // TearDown, so the pointer seen here belongs to this test's machine.
    EXPECT_EQ(theAutomation, static_cast<KXFauto*>(&m));
}

TEST_F(MachineObject, PointNamesInOrder) {
    const char* inputs[IN_COUNT] = {
        "Emergency", "Fault.Resis", "Fault.Burner", "Fault.SecMod", "Max.Temp", "Pause.Key",
        "FCOutCompUp", "FCOutCompDn", "EMCY Plotter", "Autom.Key", "Manual.Key", "Burner.ON",
        "FtcCentSX", "FtcCentDX", "FCCentSX", "FCCentDX", "FtcStopPlotter", "FtcMaxDiam",
        "PrxPosWinder", "FanOverC", "Press 1 exhaust", "Press 2 fan dx", "Press 3 fan sx"};
    // Checks both directions, index to name and name to index. Two inputs sharing a name would
    // fail the second check, since a lookup gives back only one index.
    for (int i = 0; i < IN_COUNT; ++i) {
        EXPECT_STREQ(MachineInputName(i), inputs[i]);
        EXPECT_EQ(FindMachineInput(inputs[i]), i);
    }
    struct { const char* name; int index; } outputs[] = {
        {"Lamp.Autom", OUT_LAMP_AUTOM}, {"CentBeltSX", OUT_CENT_BELT_SX},
        {"CentBeltDX", OUT_CENT_BELT_DX}, {"ResetAlSicur", OUT_RESET_AL_SICUR},
        {"Enable.Burn", OUT_BURNER_ENABLE}, {"Enable.Resis", OUT_RESISTOR_ENABLE},
        {"Exhauster", OUT_EXHAUSTER}, {"PauseLine", OUT_PAUSE_LINE}, {"Lamp.Red", OUT_LAMP_RED},
        {"Lamp.Yellow", OUT_LAMP_YELLOW}, {"Lamp.Green", OUT_LAMP_GREEN}, {"Buzzer", OUT_BUZZER},
        {"CmdOKMachine", OUT_CMD_OK_MACHINE}};
    for (auto& o : outputs) EXPECT_EQ(FindMachineOutput(o.name), o.index) << o.name;
    // Inputs and outputs are looked up apart: the name of an output is not found among the inputs.
    EXPECT_EQ(FindMachineInput("Lamp.Red"), -1);
    EXPECT_EQ(FindMachineOutput("lamp.red"), -1);   // names are exact
    EXPECT_EQ(FindMachineInput(nullptr), -1);
    // The enables of both fields sit inside the outputs.
    machine->SetHeating(1, 1);
    EXPECT_EQ(machine->Out(OUT_BURNER_ENABLE_2), 1);
    EXPECT_EQ(machine->Out(OUT_RESISTOR_ENABLE_2), 1);
    EXPECT_EQ(machine->Out(OUT_BURNER_ENABLE), 0);
}

TEST_F(MachineObject, OnErrorEntersAlarmFromEveryState) {
    for (int32_t s : {MS_STOP, MS_MANUAL, MS_AUTOMATIC, MS_ALARM, MS_MAINTENANCE}) {
        // The flag and the pulse are set to the opposite of the expected values on each pass, so a
        // result left by the previous state cannot satisfy the checks. MS_ALARM is in the list
        // because a second error must stop the pendulum and pulse the line again.
        machine->SetState(s);
        machine->m_PendulumRun = 1;
        machine->m_PauseLinePulse = 0;
        // A null record must do the whole alarm entry too; TestMachine notes it as code -1 and
        // passes it on to MACHINE::OnError.
        EXPECT_TRUE(machine->OnError(nullptr));
        EXPECT_EQ(state(), MS_ALARM) << s;
        EXPECT_EQ(machine->m_PendulumRun.load(), 0);
        EXPECT_EQ(machine->m_PauseLinePulse.load(), 1);
    }
}

TEST_F(MachineObject, MachineAlarmTakesTheRuntimeRoad) {
    machine->SetState(MS_MAINTENANCE);
    machine->m_PendulumRun = 1;
    KXFauto::RaiseBusAlarm(ALARM_FAN_OVERLOAD, 0, 0, nullptr);
    // The assertion ends the test here if no alarm arrived, as alarms[0] would then read an empty
    // vector.
    ASSERT_EQ(machine->alarms.size(), 1u);
    EXPECT_EQ(machine->alarms[0], ALARM_FAN_OVERLOAD);
    EXPECT_EQ(state(), MS_ALARM);
    EXPECT_EQ(machine->m_PendulumRun.load(), 0);
}

TEST_F(MachineObject, MachineAlarmTextsAndButtons) {
    struct Case { int code; const char* text; int32_t flags; } cases[] = {
        {4, "Belt center position End stops DX reached", 48},
        {5, "Belt center position End stops SX reached", 48},
        {6, "Fault Burner", 48},
        {7, "Fault Resistors", 48},
        {8, "Fault Security PLC", 48},
        {9, "Overload Fans", 48},
        {10, "Max temperature reached", 48},
        {11, "Extract. compensator End stops high reached", 48},
        {15, "Manostat not ready during chamber empty", 48},
        {16, "Max diameter winder reached", 32},
    };
    for (const Case& c : cases) {
        // Both lists grow with each alarm, so they are emptied first; entry 0 and the size of 1
        // then belong to the present code alone.
        machine->messages.clear();
        machine->flags.clear();
        KXFauto::RaiseBusAlarm(c.code, 0, 0, nullptr);
        ASSERT_EQ(machine->messages.size(), 1u) << c.code;
        // Looks for the text anywhere in the message, so anything put before or after it does not
        // fail the test.
        EXPECT_NE(machine->messages[0].find(c.text), std::string::npos) << machine->messages[0];
        EXPECT_EQ(machine->flags[0], c.flags) << c.code;
    }
}

TEST_F(MachineObject, StatusTextKeeps79Characters) {
    machine->OnStatusText("Ready!");
    EXPECT_EQ(machine->StatusText(), "Ready!");
    // A text that is too long is cut and not refused: of 120 characters the first 79 stay.
    std::string longText(120, 'x');
    machine->OnStatusText(longText.c_str());
    EXPECT_EQ(machine->StatusText(), std::string(79, 'x'));
}

TEST_F(MachineObject, InitControlNamesControllersCopiesSetPointsAndHoldsFans) {
    MACHINE& m = *machine;
    // The set points must be in place before InitControl, which has the host copy them into the
    // controllers; RecordingHost counts that call and does the copy. 12.5 and 40 are exact in
    // binary, so widening float to double leaves them equal.
    m.m_SetPointStacco = 12.5f;
    m.m_SetPointBallerino = 40.0f;
    m.InitControl();
    EXPECT_STREQ(m.m_PidStacco.name, "PID stacco");
    EXPECT_STREQ(m.m_PidBallerino.name, "PID ballerino");
    EXPECT_TRUE(thePidList.Contains(&m.m_PidStacco));
    EXPECT_TRUE(thePidList.Contains(&m.m_PidBallerino));
    EXPECT_EQ(host.copies.load(), 1);
    EXPECT_DOUBLE_EQ(m.m_PidStacco.setPoint.load(), 12.5);
    EXPECT_DOUBLE_EQ(m.m_PidBallerino.setPoint.load(), 40.0);
    // Both fan minimum-off timers run from the boot: 5000 ms before any fan may start.
    EXPECT_TRUE(m.m_FanOffTimer[0].Armed());
    EXPECT_TRUE(m.m_FanOffTimer[1].Armed());
    // Pins the limit as inclusive: 4999 ms is too early, and one more millisecond, 5000 in all, is
    // enough.
    vclock.clock.AdvanceMs(4999);
    EXPECT_FALSE(m.m_FanOffTimer[0].Elapsed(5000));
    EXPECT_FALSE(m.m_FanOffTimer[1].Elapsed(5000));
    vclock.clock.AdvanceMs(1);
    EXPECT_TRUE(m.m_FanOffTimer[0].Elapsed(5000));
    EXPECT_TRUE(m.m_FanOffTimer[1].Elapsed(5000));
}

TEST_F(MachineObject, DestroyedMachineLeavesThePidList) {
    auto other = std::make_unique<MACHINE>();
    other->InitControl();
    Pid* p = &other->m_PidStacco;
    EXPECT_TRUE(thePidList.Contains(p));
    // After the reset p points to freed memory and serves only as a key for the lookup. An entry
    // left in thePidList would dangle in the same way, so the machine has to take its controllers
    // out when it is destroyed.
    other.reset();
    EXPECT_FALSE(thePidList.Contains(p));
    // Building a second machine can move theAutomation away from the fixture's machine, so it is
    // pointed back here.
    theAutomation = machine.get();
}

TEST_F(MachineObject, RegistersTheTwentyOneTasksInOrder) {
    // The rig has registered them.
    int n = 0;
    // The bound is tested first, so a full table is not read past its end; otherwise the first
    // entry with a null fn ends it, the rule MachineRig's cycle() follows too.
    while (n < KXFauto::MAX_TASKS && machine->m_Tasks[n].fn) {
        EXPECT_EQ(machine->m_Tasks[n].arg, machine.get());
        ++n;
    }
    EXPECT_EQ(n, 21);
    // Running the table is one cycle of the machine: an open chain shows in the first cycle.
    set(IN_EMERGENCY, 0);
    for (int i = 0; i < n; ++i) machine->m_Tasks[i].fn(machine->m_Tasks[i].arg);
    EXPECT_EQ(machine->StatusText(), "Emergency");
    EXPECT_EQ(out(OUT_LAMP_RED), 1);
}

TEST_F(MachineObject, AnalogValueIsTheUnsignedRawScaled) {
    // The value is the unsigned raw word times gain plus offset: 100 * 2 - 5 = 195. The second to
    // fourth rows map 350 to 0 and the upper end to 100. Raw 65520 is stored as -16 in an int16_t
    // and 63000 as -2536, so a signed reading would give a value below zero.
    struct Case { int16_t raw; double gain, offset, value; } cases[] = {
        {0, 1.0, 0, 0},
        {350, 100.0 / (65520 - 350), -350 * 100.0 / (65520 - 350), 0},
        {int16_t(uint16_t(65520)), 100.0 / (65520 - 350), -350 * 100.0 / (65520 - 350), 100},
        {int16_t(uint16_t(63000)), 100.0 / (63000 - 350), -350 * 100.0 / (63000 - 350), 100},
        {-1, 1.0, 0, 65535},   // the raw word counts as unsigned
        {100, 2.0, -5, 195},
    };
    for (const Case& c : cases) {
        AnalogInput a;
        a.gain = c.gain;
        a.offset = c.offset;
        a.raw = c.raw;
        // The gains are fractions such as 100 / 65170 that binary cannot hold exactly, hence a
        // tolerance instead of equality.
        EXPECT_NEAR(a.Value(), c.value, 1e-9) << c.raw;
    }
}

TEST_F(MachineObject, DriveUnitsAreCutTowardZero) {
    // Units are pct * full / 100 without the fraction: 33.33 gives 999.9 and so 999, and the
    // negative gives -999, where rounding down would give -1000. Values out of range stop at the
    // limits, the lower one being INT32_MIN + 1, so that a result can be negated without overflow.
    struct Case { double pct, full; int32_t units; } cases[] = {
        {100, MACHINE::SERVO_FULL_SPEED, 3000}, {100, MACHINE::VSD_FULL_SPEED, 1500},
        {33.33, 3000, 999}, {-33.33, 3000, -999}, {80, 1500, 1200}, {0.01, 3000, 0},
        {1e12, 3000, INT32_MAX}, {-1e12, 3000, INT32_MIN + 1},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentToDriveUnits(c.pct, c.full), c.units) << c.pct;
    // C++ leaves the conversion of NaN to an integer undefined, so CutToInt32 has to give a fixed
    // 0 itself.
    EXPECT_EQ(CutToInt32(std::nan("")), 0);
}

TEST_F(MachineObject, ImagesAreTakenOverOnlyWithTheIoHead) {
    MACHINE& m = *machine;
    bool* emergency = m.InputImage("Emergency");
    bool* lamp = m.OutputImage("Lamp.Red");
    int16_t* analog = m.AnalogImage(2);
    ASSERT_TRUE(emergency && lamp && analog);
    EXPECT_TRUE(*emergency);   // the images start like the inputs
    EXPECT_EQ(m.InputImage("nothing"), nullptr);
    EXPECT_EQ(m.AnalogImage(5), nullptr);

    *emergency = false;
    *analog = 1234;
    m.SyncInputsFromImage();   // no I/O head: the shared inputs stay as they are
    EXPECT_EQ(m.In(IN_EMERGENCY), 1);

    FakeDrive io("IO112");
    m.m_pIO112 = &io;
    m.SyncInputsFromImage();
    EXPECT_EQ(m.In(IN_EMERGENCY), 0);
    EXPECT_EQ(m.m_Analog[2].raw.load(), 1234);
    m.SetOut(OUT_LAMP_RED, 1);
    // SetOut changes only the shared output; the image, which lamp points into, follows with this
    // call.
    m.SyncOutputsToImage();
    EXPECT_TRUE(*lamp);
    // io is a local and is destroyed before TearDown, while the machine lives on, so the pointer
    // must not outlast it.
    m.m_pIO112 = nullptr;
}

} // namespace

namespace {

// An I/O head that maps points onto process-data bytes of its own (module, point numbered from 1).
class FakeIoHead : public KXFdrv {
public:
    FakeIoHead() { std::strcpy(m_Name, "IO112"); }
    void MapDigitalIn(int module, int input, bool* variable) override {
        // Point 4 becomes index 3, byte 0 bit 3; point 9 becomes index 8, byte 1 bit 0. Append
        // takes the destination first: the variable for inputs, the process byte for outputs.
        int i = input - 1;
        m_DigitalInLinks.Append(variable, &in[module][i / 8], uint8_t(i % 8));
    }
    void MapDigitalOut(int, int output, bool* variable) override {
        // The module is ignored, so outputs of all modules share the same two bytes and a test
        // must not use one number twice.
        int i = output - 1;
        m_DigitalOutLinks.Append(&out[i / 8], variable, uint8_t(i % 8));
    }
    void MapAnalogIn(int, int channel, int16_t* variable) override {
        m_AnalogInLinks.Append(variable, &analog[channel - 1]);
    }
    // Changes the process byte as the field device would. The variable follows only when the next
    // RunCycle carries the links over.
    void SetIn(int module, int input, bool on) {
        int i = input - 1;
        if (on) in[module][i / 8] |= uint8_t(1u << (i % 8));
        else in[module][i / 8] &= uint8_t(~(1u << (i % 8)));
    }
    bool Out(int output) const { return (out[(output - 1) / 8] >> ((output - 1) % 8)) & 1; }

    // The module number is the row index itself, so modules 0 to 5 and points 1 to 16 fit.
    uint8_t in[6][2] = {};
    uint8_t out[2] = {};
    int16_t analog[4] = {};
};

TEST_F(MachineObject, OneLoopCycleFromTheIoHeadThroughTheTasksAndBack) {
    MACHINE& m = *machine;
    FakeIoHead io;
    m.AddDrive(&io);
    m.m_pIO112 = &io;
    io.MapDigitalIn(2, 4, m.InputImage("Emergency"));
    io.MapDigitalIn(3, 8, m.InputImage("EMCY Plotter"));
    io.MapDigitalIn(2, 1, m.InputImage("Autom.Key"));
    io.MapDigitalOut(1, 9, m.OutputImage("Lamp.Red"));
    io.MapDigitalOut(1, 1, m.OutputImage("Lamp.Autom"));
    io.MapDigitalOut(1, 7, m.OutputImage("CmdOKMachine"));
    io.MapAnalogIn(5, 3, m.AnalogImage(0));
    // The process bytes start at 0, which reads as open for these two normally closed inputs.
    // Without these lines the first cycle would already see an emergency.
    io.SetIn(2, 4, true);
    io.SetIn(3, 8, true);
    // Channel 3 was mapped to analog input 0, and channels count from 1, hence element 2.
    io.analog[2] = 4242;
    m.BeginLoop();

    ASSERT_TRUE(m.RunCycle(nullptr));
    EXPECT_EQ(m.m_Analog[0].raw.load(), 4242);
    EXPECT_FALSE(io.Out(9));
    EXPECT_TRUE(io.Out(7));   // machine OK

    // A short press of the Autom key through the I/O head gives Automatic and its lamp.
    io.SetIn(2, 1, true);
    for (int i = 0; i < 200; ++i) {
        vclock.clock.AdvanceMs(1);
        ASSERT_TRUE(m.RunCycle(nullptr));
    }
    // The mode is checked after the release cycle and not during the 200 ms of holding. The lamp
    // is given one further cycle before it is checked.
    io.SetIn(2, 1, false);
    vclock.clock.AdvanceMs(1);
    ASSERT_TRUE(m.RunCycle(nullptr));
    EXPECT_EQ(state(), MS_AUTOMATIC);
    vclock.clock.AdvanceMs(1);
    ASSERT_TRUE(m.RunCycle(nullptr));
    EXPECT_TRUE(io.Out(1));

    // The chain opens at the I/O head: Stop, the red lamp, the status line.
    io.SetIn(2, 4, false);
    vclock.clock.AdvanceMs(1);
    // One cycle must do it all: read the input, run the tasks and write the outputs, so state and
    // both lamps are checked without another step.
    ASSERT_TRUE(m.RunCycle(nullptr));
    EXPECT_EQ(state(), MS_STOP);
    EXPECT_TRUE(io.Out(9));
    EXPECT_FALSE(io.Out(1));
    EXPECT_EQ(m.StatusText(), "Emergency");
    m.m_pIO112 = nullptr;
}

} // namespace
