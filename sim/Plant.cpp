// The dryer's plant: the physics behind the nodes, the record of what the panel commanded, and
// the plant's console commands.
#include "sim/Plant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/Atv340Model.h"
#include "sim/Lxm32Model.h"
#include "sim/Riq112Model.h"
#include "sim/SimGateway.h"

namespace sim {

namespace {

// The dryer's wiring at the I/O head: (module position, bit) of each point. The plant keeps its
// own copy, as the machine's electrical drawing would: the panel's I/O map is checked against it
// by the end-to-end runs rather than agreeing with it by construction.
struct Wire {
    int position;
    int bit;
    const char* point;
};

constexpr Wire kInputs[] = {
    {2, 1, "Autom.Key"},       {2, 2, "Pause.Key"},       {2, 3, "Manual.Key"},
    {2, 4, "Emergency"},       {2, 5, "Fault.Resis"},     {2, 6, "Fault.Burner"},
    {2, 7, "Max.Temp"},        {2, 8, "Burner.ON"},       {2, 9, "FtcCentSX"},
    {2, 10, "FtcCentDX"},      {2, 11, "FCCentSX"},       {2, 12, "FCCentDX"},
    {2, 13, "Fault.SecMod"},   {2, 14, "FanOverC"},       {2, 15, "FCOutCompUp"},
    {2, 16, "FCOutCompDn"},    {3, 1, "FtcStopPlotter"},  {3, 2, "Press 1 exhaust"},
    {3, 3, "Press 2 fan dx"},  {3, 4, "Press 3 fan sx"},  {3, 6, "FtcMaxDiam"},
    {3, 7, "PrxPosWinder"},    {3, 8, "EMCY Plotter"},
};

constexpr Wire kOutputs[] = {
    {1, 1, "Lamp.Autom"},   {1, 2, "CentBeltSX"},   {1, 3, "CentBeltDX"},   {1, 4, "ResetAlSicur"},
    {1, 5, "Buzzer"},       {1, 6, "PauseLine"},    {1, 7, "CmdOKMachine"}, {1, 9, "Lamp.Red"},
    {1, 10, "Lamp.Yellow"}, {1, 11, "Lamp.Green"},  {1, 12, "Enable.Burn"}, {1, 13, "Enable.Resis"},
    {1, 15, "Exhauster"},
};

// The analog inputs: module 5, channel 3 the printer's speed reference, 2 the split, 1 the
// compensator arm.
constexpr int kAnalogPosition = 5;
constexpr int kChannelPrinter = 3, kChannelSplit = 2, kChannelArm = 1;

// Events kept at most (the oldest go first).
constexpr size_t kRecordLimit = 200000;

// The match is exact, including case and blanks. The result points into the constant table, or is
// null for an unknown point.
const Wire* FindWire(const Wire* table, size_t n, const std::string& point) {
    for (size_t i = 0; i < n; ++i)
        if (point == table[i].point) return &table[i];
    return nullptr;
}

// Scales 0..range linearly onto the analog span. With range 100, a value of 50 lands midway
// between the two limits, and 120 gives the same raw value as 100.
int RawOf(double value, double range) {
    const double f = std::clamp(value / range, 0.0, 1.0);
    return int(std::lround(Riq112Model::ANALOG_MIN + f * (Riq112Model::ANALOG_MAX - Riq112Model::ANALOG_MIN)));
}

// Full scale is 3000 rpm, so 1500 rpm reads as 50 %. A node that is not there counts as standing
// still, which lets the plant run with some drives left out.
double ServoPercent(const Lxm32Model* m) { return m ? m->Velocity() / 30.0 : 0.0; }
// Full scale is 1500 here, so an actual speed of 750 reads as 50 %.
double VsdPercent(const Atv340Model* m) { return m ? m->ActualSpeed() / 15.0 : 0.0; }

} // namespace

Plant::Plant(const PlantNodes& nodes) : m_Nodes(nodes) {}

// Stores the override; SetInput applies it when the next step writes the inputs. A negative value
// removes it, 0 forces off and a positive value forces on. Output points are refused, as the
// lookup covers the input table alone.
bool Plant::ForceInput(const std::string& point, int value) {
    if (!FindWire(kInputs, std::size(kInputs), point)) return false;
    if (value < 0) m_Forced.erase(point);
    else m_Forced[point] = value ? 1 : 0;
    return true;
}

// Gives the speed the drive model reports, not the one commanded. The names must match these
// spellings exactly: an unknown name gives 0, just like a stopped drive.
double Plant::DriveSpeed(const std::string& drive) const {
    if (drive == "Belt") return ServoPercent(m_Nodes.belt);
    if (drive == "3th Pass") return ServoPercent(m_Nodes.thirdPass);
    if (drive == "PlaiterPull") return ServoPercent(m_Nodes.plaiterPull);
    if (drive == "Winder") return ServoPercent(m_Nodes.winder);
    if (drive == "Fan1") return VsdPercent(m_Nodes.fan1);
    if (drive == "Fan2") return VsdPercent(m_Nodes.fan2);
    if (drive == "Exauster") return VsdPercent(m_Nodes.exhauster);
    return 0;
}

// False means off, an unknown point or no I/O node; callers can't tell these apart.
bool Plant::Output(const std::string& point) const {
    const Wire* w = FindWire(kOutputs, std::size(kOutputs), point);
    return w && m_Nodes.io && m_Nodes.io->DigitalOutput(w->position, w->bit);
}

bool Plant::Input(const std::string& point) const {
    const Wire* w = FindWire(kInputs, std::size(kInputs), point);
    return w && m_Nodes.io && m_Nodes.io->DigitalInput(w->position, w->bit);
}

// Records changes, not samples: a value equal to the last one under that name is dropped. The
// first value seen is recorded even when it is 0. The time stamp is m_NowUs, so Step must set it
// before reading the commands.
void Plant::Note(const std::string& name, int64_t value) {
    auto it = m_Last.find(name);
    if (it != m_Last.end() && it->second == value) return;
    m_Last[name] = value;
    // Drops the oldest half in one go, so the costly shift of the vector comes once per 100000
    // events. m_Last is kept, so unchanged values are not recorded again after the cut.
    if (m_Record.size() >= kRecordLimit) m_Record.erase(m_Record.begin(), m_Record.begin() + kRecordLimit / 2);
    m_Record.push_back(PlantEvent{m_NowUs, name, value});
}

void Plant::ReadCommands() {
    if (m_Nodes.io)
        for (const Wire& w : kOutputs) Note(w.point, m_Nodes.io->DigitalOutput(w.position, w.bit) ? 1 : 0);
    const std::pair<const char*, Lxm32Model*> servos[] = {
        {"Belt", m_Nodes.belt}, {"3th Pass", m_Nodes.thirdPass}, {"PlaiterPull", m_Nodes.plaiterPull},
        {"Winder", m_Nodes.winder}};
    // Each servo yields two series, such as "Belt.control" and "Belt.speed"; History expects these
    // full names. The speed is the commanded target, while the physics uses the actual velocity.
    for (const auto& [name, m] : servos) {
        if (!m) continue;
        Note(std::string(name) + ".control", m->Controlword());
        Note(std::string(name) + ".speed", m->TargetVelocity());
    }
    const std::pair<const char*, Atv340Model*> vsds[] = {
        {"Fan1", m_Nodes.fan1}, {"Fan2", m_Nodes.fan2}, {"Exauster", m_Nodes.exhauster}};
    for (const auto& [name, m] : vsds) {
        if (!m) continue;
        Note(std::string(name) + ".control", m->CommandWord());
        Note(std::string(name) + ".speed", m->SpeedReference());
    }
}

// Advances the plant by the elapsed time. Commands are read first, the physics integrates with dt
// in seconds, and the inputs are written last so that they show this step's state. Within the
// physics the order matters too: the slack needs the new printer speed, and the field temperatures
// need the burner state.
void Plant::Step(const StepContext& step) {
    m_NowUs = step.nowUs;
    const double dt = double(step.elapsedUs) / 1e6;
    const Settings& s = m_Settings;
    ReadCommands();

    // The printer pauses while the panel holds "PauseLine".
    m_PrinterSpeed = Output("PauseLine") ? 0.0 : s.printerSpeed;

    // The split: the belt takes the fabric from the printer.
    const double belt = DriveSpeed("Belt") * s.beltRatio;
    // A belt faster than the printer raises the value and a slower one lowers it. With belt 50,
    // printer 40 and dt 0.01, the change is 0.1 times the gain. The clamp stops the integration
    // from running past either end.
    m_Slack = std::clamp(m_Slack + s.slackGain * (belt - m_PrinterSpeed) * dt, 0.0, s.splitRange);

    // The exit: what the belt (or the third pass) brings against what the exit drive takes.
    const double third = DriveSpeed("3th Pass") * s.thirdPassRatio;
    // The third pass feeds the exit once it turns by more than 0.01 % in either direction;
    // otherwise the belt feeds it directly.
    const double feed = std::fabs(third) > 0.01 ? third : belt;
    const double winder = DriveSpeed("Winder");
    // The winder's take-up grows with its roll: at twice the core diameter the same speed takes
    // twice the fabric. Plaiter and winder add up, so either one can serve as the exit.
    const double exit = DriveSpeed("PlaiterPull") * s.exitRatio + winder * s.exitRatio * m_Diameter / s.coreDiameter;
    m_Arm = std::clamp(m_Arm + s.armGain * (exit - feed) * dt, 0.0, s.armRange);
    // The roll grows in both directions of rotation. The limit lies 10 above maxDiameter so that
    // the "FtcMaxDiam" threshold can be reached and passed.
    m_Diameter = std::min(m_Diameter + s.diameterRate * std::fabs(winder) * dt, s.maxDiameter + 10);
    // Sums percent times seconds, with sign; WriteInputs derives the winder's proximity pulses
    // from it.
    m_WinderTurns += winder * dt;

    // The belt wanders toward DX while it turns; the centring pushes it back.
    if (std::fabs(DriveSpeed("Belt")) > 0.5) m_Offset += s.driftRate * dt;
    // Positive offset is the DX side. The two outputs act in opposite directions, cancel out when
    // both are on, and move the belt even while it stands.
    if (Output("CentBeltDX")) m_Offset -= s.centringRate * dt;
    if (Output("CentBeltSX")) m_Offset += s.centringRate * dt;

    // Air and heat.
    const bool air1 = DriveSpeed("Fan1") >= s.airflowOn;
    const bool air2 = DriveSpeed("Fan2") >= s.airflowOn;
    const bool burnerEnabled = Output("Enable.Burn");
    // The time must build up without a break: losing the enable or the Fan1 airflow, or a burner
    // fault, puts out the flame and makes the next ignition wait the full delay.
    if (burnerEnabled && air1 && !m_BurnerFault) m_IgnitionS += dt;
    else m_IgnitionS = 0;
    m_BurnerLit = m_IgnitionS >= s.ignitionDelay;
    const bool resistors = Output("Enable.Resis") && !m_ResistorFault;
    // Either heat source warms a field, but each field needs the airflow of its own fan; the
    // burner itself depends on Fan1.
    const bool lit[2] = {(m_BurnerLit || resistors) && air1, (m_BurnerLit || resistors) && air2};
    // The loss is proportional to the excess over ambient, so a heated field levels off at ambient
    // plus heatRate times coolTime. A rate of 2 and a time of 60 would settle 120 degrees above
    // ambient.
    for (int f = 0; f < 2; ++f)
        m_Temp[f] += (lit[f] ? s.heatRate * dt : 0.0) - (m_Temp[f] - s.ambient) * dt / s.coolTime;

    // The safety module latches until the reset pulse rises.
    const bool reset = Output("ResetAlSicur");
    // Acting on the edge means that a trip occurring while the output is held on stays latched
    // until the output goes off and on again.
    if (reset && !m_LastResetPulse) m_SafetyTripped = false;
    m_LastResetPulse = reset;

    WriteInputs();
}

// Every digital input of the plant passes through here, so a forced value replaces the simulated
// one whatever the physics says. The simulated state itself runs on unaffected.
void Plant::SetInput(const char* point, bool value) {
    const Wire* w = FindWire(kInputs, std::size(kInputs), point);
    if (!w || !m_Nodes.io) return;
    auto it = m_Forced.find(point);
    m_Nodes.io->SetDigitalInput(w->position, w->bit, it != m_Forced.end() ? it->second != 0 : value);
}

void Plant::WriteInputs() {
    if (!m_Nodes.io) return;
    const Settings& s = m_Settings;
    SetInput("Autom.Key", m_AutomPressed);
    // This contact is inverted: it reads 1 at rest and 0 while pressed, unlike the other two keys.
    SetInput("Pause.Key", !m_PausePressed);
    SetInput("Manual.Key", m_ManualPressed);
    SetInput("Emergency", m_EmergencyClosed);
    SetInput("EMCY Plotter", m_PlotterEmergencyClosed);
    SetInput("Fault.Resis", m_ResistorFault);
    SetInput("Fault.Burner", m_BurnerFault);
    // The hotter field decides. The input is 1 while the temperature is below the limit and drops
    // to 0 on reaching it.
    SetInput("Max.Temp", std::max(m_Temp[0], m_Temp[1]) < s.maxTemperature);
    SetInput("Burner.ON", m_BurnerLit);
    // SX is the negative side. Between the two photocell thresholds neither input is on, and the
    // end stops use the same signs with their own threshold.
    SetInput("FtcCentSX", m_Offset < -s.centringPhotocell);
    SetInput("FtcCentDX", m_Offset > s.centringPhotocell);
    SetInput("FCCentSX", m_Offset < -s.centringEndStop);
    SetInput("FCCentDX", m_Offset > s.centringEndStop);
    // 1 means healthy here, while the burner and resistor fault inputs are 1 on a fault.
    SetInput("Fault.SecMod", !m_SafetyTripped);
    SetInput("FanOverC", m_FanOverload);
    // The upper stop lies at the low end of the arm's travel, so an exit drive that outruns the
    // feed moves the arm toward the lower stop.
    SetInput("FCOutCompUp", m_Arm < s.armUpStop);
    SetInput("FCOutCompDn", m_Arm > s.armDownStop);
    SetInput("FtcStopPlotter", m_Slack >= s.stopSlack);
    SetInput("Press 1 exhaust", DriveSpeed("Exauster") >= s.airflowOn);
    SetInput("Press 2 fan dx", DriveSpeed("Fan1") >= s.airflowOn);
    // With a single fan, Fan1 operates both pressure switches.
    SetInput("Press 3 fan sx", DriveSpeed(s.singleFan ? "Fan1" : "Fan2") >= s.airflowOn);
    SetInput("FtcMaxDiam", m_Diameter >= s.maxDiameter);
    // On for the first half of every 2 units: 4.3 leaves 0.3 and reads 1, while 3.4 leaves 1.4 and
    // reads 0. The absolute value gives the same pattern in reverse.
    SetInput("PrxPosWinder", std::fmod(std::fabs(m_WinderTurns), 2.0) < 1.0);
    m_Nodes.io->SetAnalogInput(kAnalogPosition, kChannelPrinter, RawOf(m_PrinterSpeed, 100.0));
    m_Nodes.io->SetAnalogInput(kAnalogPosition, kChannelSplit, RawOf(m_Slack, s.splitRange));
    m_Nodes.io->SetAnalogInput(kAnalogPosition, kChannelArm, RawOf(m_Arm, s.armRange));
}

std::vector<PlantEvent> Plant::History(const std::string& name) const {
    std::vector<PlantEvent> out;
    for (const PlantEvent& e : m_Record)
        if (e.name == name) out.push_back(e);
    return out;
}

// Pairs each switch-on with the next switch-off as start and duration: on at 1000 and off at 1500
// gives {1000, 500}. A pulse still running keeps duration -1. An off event with no start before
// it, such as the initial 0, is skipped.
std::vector<std::pair<int64_t, int64_t>> Plant::Pulses(const std::string& point) const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const PlantEvent& e : History(point)) {
        if (e.value) out.push_back({e.us, -1});
        else if (!out.empty() && out.back().second < 0) out.back().second = e.us - out.back().first;
    }
    return out;
}

// Splits the line at blanks and matches the command together with its word count. Arguments are
// checked before anything changes, so a false return leaves the plant as it was and the reply
// empty. The reply pointer must not be null.
bool Plant::Command(const std::string& line, std::string* reply) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    char buf[512];
    auto onOff = [](const std::string& v, bool* out) {
        if (v == "on" || v == "1") return *out = true, true;
        if (v == "off" || v == "0") return *out = false, true;
        return false;
    };
    auto number = [](const std::string& v, double* out) {
        char* end = nullptr;
        *out = strtod(v.c_str(), &end);
        // The whole word has to be a number: "12" passes, "12x" does not.
        return end && *end == 0 && !v.empty();
    };
    reply->clear();
    if (w.empty()) return false;
    const std::string& cmd = w[0];
    if (cmd == "show" && w.size() == 1) {
        snprintf(buf, sizeof buf,
                 "t %.3f s, printer %.1f %%, slack %.1f mm, arm %.1f mm, belt offset %.1f mm, winder %.0f mm, "
                 "fields %.1f / %.1f C, burner %s, safety %s\n"
                 "speeds %%: Belt %.1f, 3th Pass %.1f, PlaiterPull %.1f, Winder %.1f, Fan1 %.1f, Fan2 %.1f, "
                 "Exauster %.1f",
                 double(m_NowUs) / 1e6, m_PrinterSpeed, m_Slack, m_Arm, m_Offset, m_Diameter, m_Temp[0], m_Temp[1],
                 m_BurnerLit ? "lit" : "off", m_SafetyTripped ? "tripped" : "ok", DriveSpeed("Belt"),
                 DriveSpeed("3th Pass"), DriveSpeed("PlaiterPull"), DriveSpeed("Winder"), DriveSpeed("Fan1"),
                 DriveSpeed("Fan2"), DriveSpeed("Exauster"));
        *reply = buf;
        return true;
    }
    // Values go straight into the state without a range check; slack and arm are clamped in the
    // next step, from which the physics carries on.
    if (cmd == "set" && w.size() == 3) {
        double v;
        if (!number(w[2], &v)) return false;
        if (w[1] == "printer") m_Settings.printerSpeed = v;
        else if (w[1] == "slack") m_Slack = v;
        else if (w[1] == "arm") m_Arm = v;
        else if (w[1] == "offset") m_Offset = v;
        else if (w[1] == "diameter") m_Diameter = v;
        else if (w[1] == "temp1") m_Temp[0] = v;
        else if (w[1] == "temp2") m_Temp[1] = v;
        else if (w[1] == "singlefan") m_Settings.singleFan = v != 0;
        else return false;
        *reply = w[1] + " = " + w[2];
        return true;
    }
    if (cmd == "key" && w.size() == 3) {
        bool on;
        if (!onOff(w[2], &on)) return false;
        if (w[1] == "autom") m_AutomPressed = on;
        else if (w[1] == "manual") m_ManualPressed = on;
        else if (w[1] == "pause") m_PausePressed = on;
        else return false;
        *reply = w[1] + " key " + (on ? "pressed" : "released");
        return true;
    }
    if ((cmd == "emergency" || cmd == "plotter-emergency") && w.size() == 2) {
        // Other words must be rejected first, because the assignment below would take anything but
        // "close" as open.
        if (w[1] != "open" && w[1] != "close") return false;
        (cmd == "emergency" ? m_EmergencyClosed : m_PlotterEmergencyClosed) = w[1] == "close";
        *reply = cmd + " chain " + (w[1] == "close" ? "closed" : "open");
        return true;
    }
    // The trip takes no on or off: it ends with a rising "ResetAlSicur" output.
    if (cmd == "fault" && w.size() == 2 && w[1] == "safety") {
        m_SafetyTripped = true;
        *reply = "safety module tripped";
        return true;
    }
    if (cmd == "fault" && w.size() == 3) {
        bool on;
        if (!onOff(w[2], &on)) return false;
        if (w[1] == "burner") m_BurnerFault = on;
        else if (w[1] == "resistor") m_ResistorFault = on;
        else if (w[1] == "fan") m_FanOverload = on;
        else return false;
        *reply = w[1] + " fault " + (on ? "on" : "off");
        return true;
    }
    if (cmd == "force" && w.size() >= 3) {
        // The point's name may hold blanks ("Press 1 exhaust"): the last word is the value.
        std::string point = w[1];
        // Stops before the last word: "force Press 1 exhaust 0" joins to "Press 1 exhaust" with
        // value 0. Repeated blanks collapse to one, matching the table's spelling.
        for (size_t i = 2; i + 1 < w.size(); ++i) point += " " + w[i];
        const std::string& v = w.back();
        // -2 marks an invalid word, kept apart from -1 because ForceInput takes any negative value
        // as a release.
        const int value = v == "free" ? -1 : v == "1" ? 1 : v == "0" ? 0 : -2;
        if (value == -2 || !ForceInput(point, value)) return false;
        *reply = point + (value < 0 ? " free" : value ? " forced 1" : " forced 0");
        return true;
    }
    if (cmd == "record" && w.size() <= 2) {
        double count = 20;
        if (w.size() == 2 && !number(w[1], &count)) return false;
        // A negative count becomes 0, as converting a negative double to size_t is undefined.
        const size_t n = count < 0 ? 0 : size_t(count);
        std::string text;
        // The size is compared first because the unsigned subtraction would wrap. With 50 events
        // and a count of 20, the listing starts at index 30.
        for (size_t i = m_Record.size() > n ? m_Record.size() - n : 0; i < m_Record.size(); ++i) {
            snprintf(buf, sizeof buf, "%s%.3f s %s = %lld", text.empty() ? "" : "\n", double(m_Record[i].us) / 1e6,
                     m_Record[i].name.c_str(), (long long)m_Record[i].value);
            text += buf;
        }
        *reply = text.empty() ? "(nothing recorded)" : text;
        return true;
    }
    return false;
}

// Null when the gateway has no step hook or its hook is not a Plant, so callers must check.
Plant* FindPlant(SimGateway& gateway) { return dynamic_cast<Plant*>(gateway.GetStepHook()); }

} // namespace sim
