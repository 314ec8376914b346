// Operating modes, emergency chains, lamps, buzzer and beeper, belt centring and the alarm watch.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "MachineRig.h"

using namespace rig;

namespace {

// Fixture shared by the tests below. The base SetUp runs first, so that m_ErrorBuz is written to
// the machine the test goes on to use. With m_ErrorBuz at 1 the buzzer may sound;
// NoSoundWithoutTheBuzzerAllowed shows that at 0 it stays silent. Tests that loop over cases call
// TearDown and SetUp themselves, which sets the flag again for the new machine.
class MachineModes : public MachineRig {
protected:
    void SetUp() override {
        MachineRig::SetUp();
        machine->m_ErrorBuz = 1;
    }
};

// ---- mode keys ----

// One action of a key script: set an input (or, with input -1, the machine state as the screens
// and the fault box do), then run ms cycles.
struct Act {
    int input;
    int value;
    int ms;
};

// Sequence tests for this value before it touches an input. ModeKeyTonesAndTexts does not: it
// passes the input number straight to set(), so its scripts must hold real inputs.
constexpr int STATE = -1;

// The expected state and simulate flag are compared once, after the whole script, so a wrong state
// in between goes unnoticed unless it affects the end. The name becomes part of the test's name,
// so it must be unique and made of letters, digits or underscores.
struct KeyCase {
    const char* name;
    std::vector<Act> script;
    int32_t state;
    uint8_t simulate;
};

// GoogleTest finds this overload by argument type and prints the case name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class MachineModeKeys : public MachineModes, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MachineModeKeys, Sequence) {
    const KeyCase& c = GetParam();
    // One cycle with the inputs at rest comes before the script, so that the first action is a
    // change from a known level.
    cycle();
    for (const Act& a : c.script) {
        if (a.input == STATE) machine->SetState(a.value);
        else set(a.input, uint8_t(a.value));
        step(a.ms);
    }
    EXPECT_EQ(state(), c.state);
    EXPECT_EQ(machine->m_Simulate.load(), c.simulate);
}

constexpr int AUTOM = IN_AUTOM_KEY;
constexpr int PAUSE = IN_PAUSE_KEY;   // 0 = pressed
constexpr int EMERG = IN_EMERGENCY;   // 0 = open

// The rows bracket the 3 s limit of the Automatic key at 2900 and 3100 ms. Below it the release
// starts Automatic, which is why NoAutomaticWhileHeld stays in Stop; beyond it the hold sets the
// simulation and the release starts nothing. The Pause key acts when pressed: the first press
// gives Manual, and a press already in Manual clears the simulation. A press that overlaps an open
// chain or an alarm at any point must not be remembered and start Automatic later.
INSTANTIATE_TEST_SUITE_P(
    Table, MachineModeKeys,
    ::testing::Values(
        KeyCase{"ShortPressGivesAutomatic", {{AUTOM, 1, 2900}, {AUTOM, 0, 10}}, MS_AUTOMATIC, 0},
        KeyCase{"NoAutomaticWhileHeld", {{AUTOM, 1, 2900}}, MS_STOP, 0},
        KeyCase{"HoldGivesSimulationOnly", {{AUTOM, 1, 3100}, {AUTOM, 0, 10}}, MS_STOP, 1},
        KeyCase{"LongHoldStaysSimulation", {{AUTOM, 1, 9500}, {AUTOM, 0, 10}}, MS_STOP, 1},
        // After a hold, switching the simulation off with the Pause key must not start Automatic.
        KeyCase{"HoldThenPauseNoAutomatic",
                {{AUTOM, 1, 3100}, {AUTOM, 0, 50}, {PAUSE, 0, 50}, {PAUSE, 1, 50}, {PAUSE, 0, 50},
                 {PAUSE, 1, 500}},
                MS_MANUAL, 0},
        KeyCase{"PauseWhileHoldingNoAutomatic",
                {{AUTOM, 1, 3100}, {PAUSE, 0, 50}, {PAUSE, 1, 50}, {PAUSE, 0, 50}, {PAUSE, 1, 50},
                 {AUTOM, 0, 500}},
                MS_MANUAL, 0},
        KeyCase{"ShortPressWithSimulationOnThenPause",
                {{AUTOM, 1, 3100}, {AUTOM, 0, 50}, {AUTOM, 1, 500}, {AUTOM, 0, 50}, {PAUSE, 0, 50},
                 {PAUSE, 1, 50}, {PAUSE, 0, 50}, {PAUSE, 1, 500}},
                MS_MANUAL, 0},
        KeyCase{"PressDuringOpenChain",
                {{EMERG, 0, 50}, {AUTOM, 1, 500}, {AUTOM, 0, 50}, {EMERG, 1, 500}}, MS_STOP, 0},
        KeyCase{"PressDuringAlarmThenCleared",
                {{STATE, MS_ALARM, 10}, {AUTOM, 1, 500}, {AUTOM, 0, 50}, {STATE, MS_STOP, 500}},
                MS_STOP, 0},
        KeyCase{"PressStartedBeforeAlarmReleasedDuringIt",
                {{AUTOM, 1, 500}, {STATE, MS_ALARM, 10}, {AUTOM, 0, 50}, {STATE, MS_STOP, 500}},
                MS_STOP, 0},
        KeyCase{"PauseKeyGivesManual", {{PAUSE, 0, 20}, {PAUSE, 1, 20}}, MS_MANUAL, 0},
        KeyCase{"PauseKeyInAlarmGivesManual", {{STATE, MS_ALARM, 10}, {PAUSE, 0, 20}}, MS_MANUAL, 0},
        KeyCase{"PauseInManualClearsSimulation",
                {{AUTOM, 1, 3100}, {AUTOM, 0, 10}, {PAUSE, 0, 20}, {PAUSE, 1, 20}, {PAUSE, 0, 20}},
                MS_MANUAL, 0},
        KeyCase{"ShortPressFromManual", {{STATE, MS_MANUAL, 10}, {AUTOM, 1, 200}, {AUTOM, 0, 10}},
                MS_AUTOMATIC, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The tones the mode keys sound, counted on the buzzer, and the status line they leave.
TEST_F(MachineModes, ModeKeyTonesAndTexts) {
    // The text "before" is what the test itself writes, so expecting it means that the keys wrote
    // no status line. In the last row the tones add up as one for the 3 s mark, two for the first
    // Pause press and two for the second. The 2500 ms between the presses outlasts the first two
    // tones (120 + 60 + 120 = 300 ms); a request made while they were still pending would be
    // ignored.
    struct Case {
        const char* name;
        std::vector<Act> script;
        int tones;
        const char* text;
    } cases[] = {
        {"short press gives Automatic", {{AUTOM, 1, 200}, {AUTOM, 0, 1000}}, 1, "Automatico"},
        {"each 3 s of a hold", {{AUTOM, 1, 6100}, {AUTOM, 0, 1000}}, 2, "before"},
        {"Pause gives Manual, then clears the simulation",
         {{AUTOM, 1, 3100}, {AUTOM, 0, 500}, {PAUSE, 0, 50}, {PAUSE, 1, 2500}, {PAUSE, 0, 50},
          {PAUSE, 1, 1000}},
         1 + 2 + 2, "Manuale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls these once per test, so the loop rebuilds the rig by hand; otherwise
        // the mode, the simulation flag and a running tone would carry over into the next case.
        TearDown();
        SetUp();
        cycle();
        // Written after the first cycle, so that nothing that cycle puts in the status line can
        // replace it.
        machine->SetStatusText("before");
        std::vector<uint8_t> buzzer;
        for (const Act& a : c.script) {
            set(a.input, uint8_t(a.value));
            // sample() runs the cycles as step() would and returns the output of each one. Joining
            // the pieces in one vector keeps a tone that spans two actions as a single pulse.
            for (uint8_t v : sample(OUT_BUZZER, a.ms)) buzzer.push_back(v);
        }
        // Pulses() returns a pair for each stretch at 1: the index where it starts and its length
        // in cycles.
        auto tones = Pulses(buzzer);
        EXPECT_EQ(int(tones.size()), c.tones);
        for (auto& t : tones) EXPECT_EQ(t.second, 120);
        EXPECT_EQ(machine->StatusText(), c.text);
    }
}

TEST_F(MachineModes, PausePressInAutomaticGivesManualTwoBeepsAndOnePulse) {
    machine->SetState(MS_AUTOMATIC);
    cycle();
    set(IN_PAUSE_KEY, 0);
    // A single cycle must do everything checked below: change the mode, write the text, request
    // the beeps and start the pulse.
    step(1);
    EXPECT_EQ(state(), MS_MANUAL);
    EXPECT_EQ(machine->StatusText(), "Manuale");
    EXPECT_EQ(machine->m_BeepCount.load(), 2);
    EXPECT_EQ(machine->m_PauseLinePulse.load(), 1);
    // Held for 5 s: one pulse of 2000 ms and nothing more.
    std::vector<uint8_t> line{out(OUT_PAUSE_LINE)};
    // The cycle that saw the press has already run, so its output was put in front of these
    // samples. Without it the pulse would measure 1999 instead of 2000.
    std::vector<uint8_t> more = sample(OUT_PAUSE_LINE, 5000);
    line.insert(line.end(), more.begin(), more.end());
    auto pulses = Pulses(line);
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].first, 0);
    EXPECT_EQ(pulses[0].second, 2000);
    EXPECT_EQ(state(), MS_MANUAL);
    EXPECT_EQ(machine->m_PauseLinePulse.load(), 0);
}

TEST_F(MachineModes, ManualKeyDrivesThePauseLine) {
    cycle();
    set(IN_MANUAL_KEY, 1);
    step(1);
    EXPECT_EQ(out(OUT_PAUSE_LINE), 1);
    EXPECT_EQ(machine->m_BeepCount.load(), 2);
    EXPECT_EQ(machine->m_BeepPending.load(), 1);
    // Long enough for the two beeps to finish, so that a new request would show up in
    // m_BeepPending.
    step(3000);
    EXPECT_EQ(out(OUT_PAUSE_LINE), 1);
    EXPECT_EQ(machine->m_BeepPending.load(), 0);
    // A pulse that ends while the key is held leaves the output on without a gap, so it gives
    // no new rising edge and no new beeps.
    machine->m_PauseLinePulse = 1;
    // The 3000 samples outlast a 2000 ms pulse, so its end falls inside them while the key is
    // still held. A zero count of 0 samples shows that the output never dropped when the pulse
    // handed over to the key.
    std::vector<uint8_t> line = sample(OUT_PAUSE_LINE, 3000);
    EXPECT_EQ(std::count(line.begin(), line.end(), 0), 0);
    EXPECT_EQ(machine->m_PauseLinePulse.load(), 0);
    EXPECT_EQ(machine->m_BeepPending.load(), 0);
    set(IN_MANUAL_KEY, 0);
    step(1);
    EXPECT_EQ(out(OUT_PAUSE_LINE), 0);
    // Unlike the Pause key, this key leaves the mode alone: the machine is still in Stop after
    // being pressed and released.
    EXPECT_EQ(state(), MS_STOP);
}

// ---- emergency ----

struct ChainCase {
    const char* name;
    // 0 = chain open, 1 = closed. When both are open the printer's text is the one that stays.
    uint8_t emergency, plotter;
    const char* text;
};

// Three chain combinations in five states, each on a fresh rig. Opening turns the heating off and
// leads to Stop, except that an Alarm stays an Alarm.
TEST_F(MachineModes, EmergencyEdgesInEveryState) {
    const ChainCase chains[] = {
        {"machine", 0, 1, "Emergency"},
        {"printer", 1, 0, "Plotter Emergency"},
        {"both", 0, 0, "Plotter Emergency"},
    };
    for (const ChainCase& ch : chains) {
        for (int32_t s : {MS_STOP, MS_MANUAL, MS_AUTOMATIC, MS_ALARM, MS_MAINTENANCE}) {
            SCOPED_TRACE(std::string(ch.name) + " state " + std::to_string(s));
            TearDown();
            SetUp();
            MACHINE& m = *machine;
            cycle();
            m.SetState(s);
            m.SetStatusText("before");
            m.m_Campo[0].On = 1;
            m.m_Campo[1].On = 1;
            m.SetHeating(-1, 1);
            host.appState = APP_RUNNING;
            // One cycle with the chains closed, so that the opening that follows is a real edge
            // out of state s.
            step(1);
            // Opening.
            set(IN_EMERGENCY, ch.emergency);
            set(IN_EMCY_PLOTTER, ch.plotter);
            step(1);
            EXPECT_EQ(state(), s == MS_ALARM ? MS_ALARM : MS_STOP);
            EXPECT_EQ(m.StatusText(), ch.text);
            EXPECT_EQ(host.appState.load(), APP_READY);
            EXPECT_EQ(host.Pages(), std::vector<std::string>{"StartupPage"});
            EXPECT_EQ(m.m_BeepCount.load(), 7);
            EXPECT_EQ(m.m_Campo[0].On, 0);
            EXPECT_EQ(m.m_Campo[1].On, 0);
            EXPECT_EQ(m.BurnerEnabled(-1), 0);
            EXPECT_EQ(m.ResistorEnabled(-1), 0);
            // Both chains opening in the same cycle count as one emergency, not two.
            EXPECT_EQ(m.m_EmergencyCount.load(), 1u);
            // Held open: nothing more.
            m.SetStatusText("held");
            // If the code acted on the level instead of the edge, these 100 cycles would overwrite
            // "held" and open more pages.
            step(100);
            EXPECT_EQ(m.StatusText(), "held");
            EXPECT_EQ(host.Pages().size(), 1u);
            // Closing.
            set(IN_EMERGENCY, 1);
            set(IN_EMCY_PLOTTER, 1);
            step(1);
            // Closing the chain must not cancel or relabel an alarm, so there the text "held"
            // survives. In the other states the machine is already in Stop and just the status
            // line changes.
            if (s == MS_ALARM) {
                EXPECT_EQ(state(), MS_ALARM);
                EXPECT_EQ(m.StatusText(), "held");
            } else {
                EXPECT_EQ(state(), MS_STOP);
                EXPECT_EQ(m.StatusText(), "Stop");
            }
            EXPECT_EQ(host.Pages().size(), 1u);
        }
    }
}

TEST_F(MachineModes, ChainOpenAtStartUpActsInTheFirstCycle) {
    set(IN_EMERGENCY, 0);
    // Set before the first cycle, because the heating must already be off when that cycle ends. No
    // closed level has been seen yet, so waiting for a change from 1 to 0 would miss this opening.
    machine->m_Campo[0].On = 1;
    cycle();
    EXPECT_EQ(machine->StatusText(), "Emergency");
    EXPECT_EQ(host.Pages(), std::vector<std::string>{"StartupPage"});
    EXPECT_EQ(machine->m_BeepCount.load(), 7);
    EXPECT_EQ(machine->m_Campo[0].On, 0);
    EXPECT_EQ(host.appState.load(), APP_READY);
}

// ---- lamps ----

TEST_F(MachineModes, LampsPerState) {
    // The rows share one machine, so each sets both chains and the state afresh. The lamps must
    // follow from these values alone, whatever the previous row left lit.
    struct Case { int32_t state; uint8_t emergency, plotter; uint8_t yellow, red, green, autom; } cases[] = {
        {MS_STOP, 1, 1, 0, 0, 0, 0},
        {MS_MANUAL, 1, 1, 1, 0, 0, 0},
        {MS_AUTOMATIC, 1, 1, 0, 0, 1, 1},
        {MS_ALARM, 1, 1, 0, 1, 0, 0},
        {MS_MAINTENANCE, 1, 1, 0, 0, 0, 0},
        {MS_STOP, 0, 1, 0, 1, 0, 0},        // the machine's chain lights red outside Alarm
        {MS_STOP, 1, 0, 0, 0, 0, 0},        // the printer's chain alone does not
    };
    for (const Case& c : cases) {
        set(IN_EMERGENCY, c.emergency);
        set(IN_EMCY_PLOTTER, c.plotter);
        machine->SetState(c.state);
        // Called directly instead of through cycle(), so the emergency handling does not run and
        // cannot change the state under test.
        machine->TaskLamps();
        EXPECT_EQ(out(OUT_LAMP_YELLOW), c.yellow) << c.state;
        EXPECT_EQ(out(OUT_LAMP_RED), c.red) << c.state;
        EXPECT_EQ(out(OUT_LAMP_GREEN), c.green) << c.state;
        EXPECT_EQ(out(OUT_LAMP_AUTOM), c.autom) << c.state;
    }
}

// ---- buzzer, beeper, machine OK ----

// The alarm's pause-line pulse would beep when the line output rises; the Manual key holds the
// line output on, so that only the alarm tones sound.
TEST_F(MachineModes, AlarmBuzzerSounds150msEvery900ms) {
    set(IN_MANUAL_KEY, 1);
    cycle();
    // Pressing the Manual key raised the line output and requested two beeps; they must be over
    // before the alarm tones are sampled.
    step(3000);
    machine->OnError(nullptr);
    std::vector<uint8_t> buzzer = sample(OUT_BUZZER, 3000);
    auto pulses = Pulses(buzzer);
    EXPECT_EQ(pulses, (std::vector<std::pair<int, int>>{{900, 150}, {1800, 150}, {2700, 150}}));
    // The last tone ended at sample 2850, yet the flag still reads 1, so it does not follow the
    // tone itself.
    EXPECT_EQ(machine->m_AlarmBuzzerOn.load(), 1);
    // Leaving the alarm in the middle of a tone silences it at once.
    step(611);
    // 3000 + 611 cycles have run since the alarm. The fourth tone begins at sample 3600, so the
    // output is now in the 11th cycle of its 150.
    ASSERT_EQ(out(OUT_BUZZER), 1);
    machine->SetState(MS_STOP);
    step(1);
    EXPECT_EQ(out(OUT_BUZZER), 0);
    EXPECT_EQ(machine->m_AlarmBuzzerOn.load(), 0);
}

TEST_F(MachineModes, EachAlarmStartsTheBuzzerPeriodAfresh) {
    set(IN_MANUAL_KEY, 1);
    cycle();
    step(3000);
    machine->OnError(nullptr);
    // 1350 = 900 + 450. Had the old period merely been suspended, the next alarm would sound after
    // 450 cycles; the test expects 900.
    step(1350);   // half way through a period
    machine->SetState(MS_STOP);
    step(5000);
    machine->OnError(nullptr);
    // The first tone comes 900 ms after this alarm began, not when the old period would end.
    EXPECT_EQ(Pulses(sample(OUT_BUZZER, 1100)), (std::vector<std::pair<int, int>>{{900, 150}}));
}

TEST_F(MachineModes, BeepsAre120msTonesWith60msPauses) {
    cycle();
    machine->Beep(3);
    machine->Beep(5);   // ignored: a request is pending
    // Five tones would fit as well, the fifth ending near 840, so counting three shows that the
    // second request was dropped and did not replace the first.
    auto pulses = Pulses(sample(OUT_BUZZER, 1000));
    ASSERT_EQ(pulses.size(), 3u);
    for (auto& p : pulses) EXPECT_EQ(p.second, 120);
    EXPECT_EQ(pulses[0].first, 0);
    // Measured from the end of one tone to the start of the next; one cycle of tolerance is
    // allowed for the pause, none for the tone length.
    EXPECT_NEAR(pulses[1].first - (pulses[0].first + 120), 60, 1);
    EXPECT_NEAR(pulses[2].first - (pulses[1].first + 120), 60, 1);
    EXPECT_EQ(machine->m_BeepPending.load(), 0);
}

TEST_F(MachineModes, BeepOfNothingLeavesNothingPending) {
    // A pending request blocks later ones, so a count of zero or less that set the flag could
    // silence the beeper for good.
    for (int n : {0, -1, -100}) {
        machine->Beep(n);
        EXPECT_EQ(machine->m_BeepPending.load(), 0) << n;
    }
    // A later real request still plays.
    machine->Beep(1);
    EXPECT_EQ(machine->m_BeepPending.load(), 1);
    EXPECT_EQ(Pulses(sample(OUT_BUZZER, 500)).size(), 1u);
}

TEST_F(MachineModes, NoSoundWithoutTheBuzzerAllowed) {
    machine->m_ErrorBuz = 0;
    cycle();
    machine->Beep(3);
    machine->OnError(nullptr);
    // 4000 cycles would contain four alarm tones, at 900, 1800, 2700 and 3600, besides the three
    // beeps.
    std::vector<uint8_t> buzzer = sample(OUT_BUZZER, 4000);
    EXPECT_TRUE(Pulses(buzzer).empty());
    EXPECT_EQ(machine->m_BeepPending.load(), 1);   // stays pending until the buzzer is allowed
    // The alarm ends before the buzzer is allowed again, so that the pulses counted next come from
    // the stored Beep(3) and not from alarm tones.
    machine->SetState(MS_STOP);
    step(10);
    machine->m_ErrorBuz = 1;
    EXPECT_EQ(Pulses(sample(OUT_BUZZER, 1000)).size(), 3u);
}

TEST_F(MachineModes, BeepCutShortWhenTheBuzzerIsForbidden) {
    cycle();
    machine->Beep(2);
    // 50 cycles end inside the first 120 ms tone, so the ban must cut a tone that is sounding. The
    // 1000 cycles further down would also reveal the second beep.
    step(50);
    ASSERT_EQ(out(OUT_BUZZER), 1);
    machine->m_ErrorBuz = 0;
    step(1);
    EXPECT_EQ(out(OUT_BUZZER), 0);
    step(1000);
    EXPECT_EQ(out(OUT_BUZZER), 0);
}

TEST_F(MachineModes, SafetyResetPulseAtStartAndAfterAnAlarm) {
    cycle();
    std::vector<uint8_t> reset{out(OUT_RESET_AL_SICUR)};
    // The first cycle already raised the output, so its value was stored first and the pulse
    // counts from index 0.
    for (uint8_t v : sample(OUT_RESET_AL_SICUR, 2000)) reset.push_back(v);
    EXPECT_EQ(Pulses(reset), (std::vector<std::pair<int, int>>{{0, 1000}}));
    EXPECT_EQ(out(OUT_CMD_OK_MACHINE), 1);

    machine->OnError(nullptr);
    step(1);
    EXPECT_EQ(out(OUT_CMD_OK_MACHINE), 0);
    step(2000);
    EXPECT_EQ(out(OUT_RESET_AL_SICUR), 0);
    machine->SetState(MS_STOP);   // the fault box's Restart
    // No value is put in front this time: no cycle has run since SetState, so sample 0 is the
    // first cycle after the restart.
    reset = sample(OUT_RESET_AL_SICUR, 2000);
    EXPECT_EQ(Pulses(reset), (std::vector<std::pair<int, int>>{{0, 1000}}));
    EXPECT_EQ(out(OUT_CMD_OK_MACHINE), 1);
}

// ---- belt centring ----

TEST_F(MachineModes, CentringOutputsStay120msAfterThePhotocell) {
    // Both sides run on the same machine. Each round ends with its output off, so the second side
    // starts clean.
    struct Side { int photocell, output; } sides[] = {{IN_FTC_CENT_DX, OUT_CENT_BELT_DX},
                                                     {IN_FTC_CENT_SX, OUT_CENT_BELT_SX}};
    for (const Side& s : sides) {
        cycle();
        set(s.photocell, 1);
        step(1);
        EXPECT_EQ(out(s.output), 1);
        set(s.photocell, 0);
        step(119);
        EXPECT_EQ(out(s.output), 1);
        // Covered again within the delay: the delay starts over.
        set(s.photocell, 1);
        // A single covered cycle is enough to restart the delay. Without the restart the output
        // would drop during the next 120 cycles, since 119 clear ones had already passed.
        step(1);
        set(s.photocell, 0);
        step(120);   // on for 120 cycles after the one that first sees it clear
        EXPECT_EQ(out(s.output), 1);
        step(1);
        EXPECT_EQ(out(s.output), 0);
    }
}

TEST_F(MachineModes, CentringEndStopsRaiseEverySecond) {
    struct Side { int endStop, alarm; } sides[] = {{IN_FC_CENT_DX, ALARM_CENTER_DX},
                                                  {IN_FC_CENT_SX, ALARM_CENTER_SX}};
    for (const Side& s : sides) {
        // The rig is not rebuilt between the sides, so the first side's alarms must be removed or
        // the size check would count them too.
        machine->alarms.clear();
        cycle();
        set(s.endStop, 1);
        step(1);
        step(3499);   // 3.5 s
        // An alarm in the very first cycle would make four by 3.5 s, so the first one comes only
        // after a full second. The Alarm state does not stop the repetition; releasing the end
        // stop does.
        EXPECT_EQ(machine->AlarmCount(s.alarm), 3);
        EXPECT_EQ(machine->alarms.size(), 3u);
        EXPECT_EQ(state(), MS_ALARM);
        set(s.endStop, 0);
        step(2000);
        EXPECT_EQ(machine->alarms.size(), 3u);
        // Back to Stop, so that the second side has to bring about the Alarm state itself.
        machine->SetState(MS_STOP);
    }
}

// ---- alarm watch ----

struct WatchCase {
    const char* name;
    // Runs after the start state is set and may change it: the Automatic rows call SetState
    // themselves.
    std::function<void(MACHINE&)> condition;
    // Counted from the cycle that first sees the condition, so the alarm comes in cycle delayMs +
    // 1.
    int delayMs;
    int alarm;
    bool heatingOff;
    int repeatMs;         // 0: acts once (the action or the Alarm state removes the condition)
    bool inMaintenance;   // the row also acts in Maintenance
    bool clearsPurge;     // the chamber no longer counts as purged after the row acts
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

// Index -1 addresses both fields at once. The On flags and the heating enables are set separately
// because Run checks that a row clears both.
void HeatBoth(MACHINE& m) {
    m.m_Campo[0].On = 1;
    m.m_Campo[1].On = 1;
    m.SetHeating(-1, 1);
}

class MachineAlarmWatch : public MachineModes, public ::testing::WithParamInterface<WatchCase> {
protected:
    // For the Burner row with 500 ms, cycle 1 starts the timer, cycles 2 to 500 must stay quiet
    // and cycle 501 raises the alarm. Checking both sides of that limit catches a delay that is
    // one cycle off.
    void Run(int32_t startState) {
        const WatchCase& c = GetParam();
        TestMachine& m = *machine;
        cycle();
        // Preset to 1 so that a row that clears it can be told from one that leaves it alone.
        m.m_ChamberPurged = 1;
        m.SetState(startState);
        c.condition(m);
        step(1);   // the row's timer starts here
        step(c.delayMs - 1);
        EXPECT_EQ(m.AlarmCount(c.alarm), 0);
        step(1);
        EXPECT_EQ(m.AlarmCount(c.alarm), 1);
        // Exactly one entry in total: the condition must not set off a second row as well.
        EXPECT_EQ(m.alarms.size(), 1u);
        EXPECT_EQ(state(), MS_ALARM);
        if (c.heatingOff) {
            EXPECT_EQ(m.m_Campo[0].On, 0);
            EXPECT_EQ(m.m_Campo[1].On, 0);
            EXPECT_EQ(m.BurnerEnabled(-1), 0);
            EXPECT_EQ(m.ResistorEnabled(-1), 0);
        }
        EXPECT_EQ(m.m_ChamberPurged.load(), c.clearsPurge ? 0 : 1);
        if (c.repeatMs) {
            step(c.repeatMs - 1);
            EXPECT_EQ(m.AlarmCount(c.alarm), 1);
            step(1);
            EXPECT_EQ(m.AlarmCount(c.alarm), 2);
        } else {
            // Longer than the largest delay in the table, 12000, so a timer that wrongly ran again
            // would show.
            step(30000);
            EXPECT_EQ(m.AlarmCount(c.alarm), 1);
        }
    }
};

TEST_P(MachineAlarmWatch, RowActsAfterItsDelay) { Run(MS_STOP); }

TEST_P(MachineAlarmWatch, RowInMaintenance) {
    const WatchCase& c = GetParam();
    // Rows that act in Maintenance must show the same timing there. The others take the path
    // below, which checks that Maintenance discards the time already counted.
    if (c.inMaintenance) {
        Run(MS_MAINTENANCE);
        return;
    }
    cycle();
    c.condition(*machine);
    // Read after the condition, which may have switched to Automatic; restoring an earlier state
    // would remove the condition.
    int32_t before = state();
    // The row's delay has nearly run when Maintenance begins.
    step(c.delayMs - 100);
    EXPECT_TRUE(machine->alarms.empty());
    machine->SetState(MS_MAINTENANCE);
    // Just 100 cycles of the delay were left, so a timer still running in Maintenance would raise
    // the alarm early in this stretch.
    step(30000);
    EXPECT_TRUE(machine->alarms.empty());
    EXPECT_EQ(state(), MS_MAINTENANCE);
    // Leaving Maintenance with the condition still there: the whole delay runs again.
    machine->SetState(before);
    // For a 500 ms row, 400 cycles had been counted before Maintenance. A timer that kept them
    // would fire within this step, while a fresh one fires in the cycle after it.
    step(c.delayMs);
    EXPECT_TRUE(machine->alarms.empty());
    step(1);
    EXPECT_EQ(machine->AlarmCount(c.alarm), 1);
}

// Inputs set to 0 here signal their fault by going low, those set to 1 by going high. The two exit
// compensator rows differ in repetition: the alarm takes the machine out of Automatic, which ends
// that condition, while m_Simulate stays 1 and lets the other row act again after 500 cycles.
INSTANTIATE_TEST_SUITE_P(
    Rows, MachineAlarmWatch,
    ::testing::Values(
        WatchCase{"Burner", [](MACHINE& m) { m.m_Tipo = 0; HeatBoth(m); m.SetIn(IN_FAULT_BURNER, 1); },
                  500, ALARM_BURNER, true, 0, true, false},
        WatchCase{"BurnerOfSecondField",
                  [](MACHINE& m) { m.m_Tipo = 0; m.SetHeating(1, 1); m.SetIn(IN_FAULT_BURNER, 1); },
                  500, ALARM_BURNER, true, 0, true, false},
        WatchCase{"Resistors", [](MACHINE& m) { m.m_Tipo = 1; HeatBoth(m); m.SetIn(IN_FAULT_RESIS, 1); },
                  500, ALARM_RESISTORS, true, 0, true, false},
        WatchCase{"SecurityPlc",
                  [](MACHINE& m) { m.m_Tipo = 0; HeatBoth(m); m.SetIn(IN_FAULT_SECMOD, 0); },
                  500, ALARM_SECURITY_PLC, true, 0, true, true},
        WatchCase{"FanOverload", [](MACHINE& m) { HeatBoth(m); m.SetIn(IN_FAN_OVERC, 1); },
                  2000, ALARM_FAN_OVERLOAD, true, 2000, true, false},
        WatchCase{"MaxTemperature", [](MACHINE& m) { HeatBoth(m); m.SetIn(IN_MAX_TEMP, 0); },
                  12000, ALARM_MAX_TEMPERATURE, true, 12001, true, false},
        WatchCase{"ExitCompensatorInAutomatic",
                  [](MACHINE& m) { m.SetState(MS_AUTOMATIC); m.SetIn(IN_FC_OUT_COMP_UP, 0); },
                  500, ALARM_EXIT_COMP_HIGH, false, 0, false, false},
        WatchCase{"ExitCompensatorInSimulation",
                  [](MACHINE& m) { m.m_Simulate = 1; m.SetIn(IN_FC_OUT_COMP_UP, 0); },
                  500, ALARM_EXIT_COMP_HIGH, false, 500, false, false},
        WatchCase{"ManostatDuringPurge",
                  [](MACHINE& m) { m.m_PurgeRunning = 1; m.SetIn(IN_PRESS2_FAN_DX, 0); },
                  4000, ALARM_MANOSTAT, false, 4000, true, false},
        WatchCase{"MaxDiameter",
                  [](MACHINE& m) { m.SetState(MS_AUTOMATIC); m.m_TipoUscita = 1; m.SetIn(IN_FTC_MAX_DIAM, 1); },
                  10000, ALARM_MAX_DIAMETER, false, 0, false, false}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

TEST_F(MachineModes, AlarmWatchConditionsThatDoNotHold) {
    // Each setup has the faulty input of a watch row but lacks another part of its condition, such
    // as lit heating, the right m_Tipo, a running purge or Automatic. The 20000 cycles exceed the
    // longest delay, 12000, so a row that ignored the missing part would act.
    struct Case { const char* name; std::function<void(MACHINE&)> setup; } cases[] = {
        {"burner fault without gas", [](MACHINE& m) { m.m_Tipo = 1; HeatBoth(m); m.SetIn(IN_FAULT_BURNER, 1); }},
        {"burner fault, nothing lit", [](MACHINE& m) { m.m_Tipo = 0; m.SetIn(IN_FAULT_BURNER, 1); }},
        {"resistor fault with gas", [](MACHINE& m) { m.m_Tipo = 0; m.SetHeating(0, 0); m.SetIn(IN_FAULT_RESIS, 1); }},
        {"exit end stop in Stop", [](MACHINE& m) { m.SetIn(IN_FC_OUT_COMP_UP, 0); }},
        {"pressure missing, no purge", [](MACHINE& m) { m.SetIn(IN_PRESS1_EXHAUST, 0); }},
        {"max diameter with a plaiter", [](MACHINE& m) { m.SetState(MS_AUTOMATIC); m.m_TipoUscita = 0; m.SetIn(IN_FTC_MAX_DIAM, 1); }},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        cycle();
        c.setup(*machine);
        // A condition that flickers never completes its delay.
        step(20000);
        EXPECT_TRUE(machine->alarms.empty()) << c.name;
    }
    // The last case left its input and state set, so the flicker test needs a fresh rig.
    TearDown();
    SetUp();
    cycle();
    // The overload input is on for 19990 cycles in total, far beyond the 2000 ms delay, but never
    // for more than 1999 in a row. A single clear cycle must reset the timer, or the alarm would
    // come in the second round.
    for (int i = 0; i < 10; ++i) {
        set(IN_FAN_OVERC, 1);
        step(1999);
        set(IN_FAN_OVERC, 0);
        step(1);
    }
    EXPECT_TRUE(machine->alarms.empty());
}

} // namespace
