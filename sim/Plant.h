#pragma once
// The dryer's plant behind the simulated nodes, stepped with the simulator's clock: the printer
// and the media at the split, the exit compensator arm, the winder, the belt offset with its
// centring, the airflow of the fans and the exhauster, the heat of the two chambers, the fault
// sources and the operator's keys and emergency chains. Each step reads what the panel commands
// (the I/O head's outputs, the drives' speeds) and writes the I/O head's inputs. Every change of
// an output and of a drive's command is recorded with its simulator time.
//
// The plant is deterministic: the same commands at the same simulator times give the same
// inputs. It runs under the gateway's model lock (SimGateway::Lock), like the node models: a
// test or the console that touches it takes the same lock.
//
// Units: speeds in percent of full speed (a servo drive 3000 rpm, a variable-speed drive 1500);
// the printer's speed in percent; distances in mm; temperatures in degrees Celsius; times in
// simulator microseconds.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/SimNode.h"

namespace sim {

class Riq112Model;
class Lxm32Model;
class Atv340Model;

// The nodes the plant acts on (any may be null: that part of the plant stands still).
struct PlantNodes {
    Riq112Model* io = nullptr;
    Lxm32Model* belt = nullptr;
    Lxm32Model* thirdPass = nullptr;
    Lxm32Model* plaiterPull = nullptr;
    Lxm32Model* winder = nullptr;
    Atv340Model* fan1 = nullptr;
    Atv340Model* fan2 = nullptr;
    Atv340Model* exhauster = nullptr;
};

// One recorded change: what changed ("Lamp.Green", "Belt.speed", ...), its new value, when.
struct PlantEvent {
    int64_t us;
    std::string name;
    int64_t value;
};

class Plant : public StepHook {
public:
    // The plant's constants; any may be changed between steps.
    struct Settings {
        double printerSpeed = 50;          // % while the printer runs ("PauseLine" off)
        // Surface speed of each drive per percent of its speed, in percent of the printer's
        // full speed: a belt at 37 % carries the fabric as fast as the printer at 100 %.
        double beltRatio = 1.0 / 0.37;
        double thirdPassRatio = 1.0 / 0.37;
        double exitRatio = 2.5;            // plaiter pull; the winder's grows with its diameter
        double slackGain = 1.0;            // mm per second per % of speed difference at the split
        double armGain = 1.0;              // the same at the exit compensator
        double splitRange = 100;           // mm: the split sensor's full reading
        double armRange = 100;             // mm: the compensator's full reading
        double stopSlack = 95;             // mm: the stop photocell at the split ("FtcStopPlotter")
        double armUpStop = 98, armDownStop = 2;   // mm: the compensator's end switches
        double driftRate = 0.5;            // mm/s of belt offset while the belt turns
        double centringRate = 3;           // mm/s the centring outputs push back
        double centringPhotocell = 5, centringEndStop = 20;   // mm from the centre
        double coreDiameter = 100, maxDiameter = 600;         // mm of the winder
        double diameterRate = 0.05;        // mm of diameter per % of exit speed per second
        double airflowOn = 20;             // % of speed above which a pressure switch closes
        bool singleFan = false;            // one field: both fan pressure switches follow "Fan1"
        double ignitionDelay = 3;          // s from the burner enable (with airflow) to "Burner.ON"
        double ambient = 20;               // degrees
        double heatRate = 4;               // degrees per second of a lit field
        double coolTime = 120;             // s: the time constant of a field's cooling
        double maxTemperature = 200;       // degrees: "Max.Temp" opens
    };

    explicit Plant(const PlantNodes& nodes);

    // One step of the simulator clock (the gateway calls it before the nodes').
    void Step(const StepContext& step) override;

    Settings& Config() { return m_Settings; }

    // ---- the operator's side -------------------------------------------------------------
    void SetEmergency(bool closed) { m_EmergencyClosed = closed; }
    void SetPlotterEmergency(bool closed) { m_PlotterEmergencyClosed = closed; }
    void PressAutom(bool pressed) { m_AutomPressed = pressed; }
    void PressManual(bool pressed) { m_ManualPressed = pressed; }
    void PressPause(bool pressed) { m_PausePressed = pressed; }

    // ---- faults on demand ----------------------------------------------------------------
    void SetBurnerFault(bool on) { m_BurnerFault = on; }
    void SetResistorFault(bool on) { m_ResistorFault = on; }
    void SetFanOverload(bool on) { m_FanOverload = on; }
    // Trips the safety module: "Fault.SecMod" opens and stays open until the panel's
    // "ResetAlSicur" pulse rises (a trip while the pulse is on waits for the next one).
    void TripSafetyModule() { m_SafetyTripped = true; }
    // Holds an input at a value whatever the plant computes (-1 frees it). False for an
    // unknown point.
    bool ForceInput(const std::string& point, int value);

    // ---- the plant's state ---------------------------------------------------------------
    double PrinterSpeed() const { return m_PrinterSpeed; }   // % now
    double Slack() const { return m_Slack; }                  // mm at the split
    double Arm() const { return m_Arm; }                      // mm of the compensator arm
    double BeltOffset() const { return m_Offset; }            // mm, + toward DX
    double WinderDiameter() const { return m_Diameter; }
    double Temperature(int field) const { return field == 1 ? m_Temp[1] : m_Temp[0]; }
    bool BurnerLit() const { return m_BurnerLit; }
    bool SafetyTripped() const { return m_SafetyTripped; }
    void SetSlack(double mm) { m_Slack = mm; }
    void SetArm(double mm) { m_Arm = mm; }
    void SetBeltOffset(double mm) { m_Offset = mm; }
    void SetWinderDiameter(double mm) { m_Diameter = mm; }
    void SetTemperature(int field, double degrees) { m_Temp[field == 1 ? 1 : 0] = degrees; }
    // A drive's actual speed in % (0 for a missing node). Names: "Belt", "3th Pass",
    // "PlaiterPull", "Winder", "Fan1", "Fan2", "Exauster".
    double DriveSpeed(const std::string& drive) const;
    // An output of the I/O head by its point name ("Lamp.Green"); false when unknown.
    bool Output(const std::string& point) const;
    // An input as last written to the head.
    bool Input(const std::string& point) const;
    int64_t NowUs() const { return m_NowUs; }

    // ---- the record ----------------------------------------------------------------------
    // Every change of an output point (value 0 or 1) and of a drive's command: "<drive>.control"
    // (its control or command word), "<drive>.speed" (the speed it was told, in its own units:
    // rpm for a servo drive, 1/1500 of full speed for a variable-speed drive), in time order.
    const std::vector<PlantEvent>& Record() const { return m_Record; }
    // The events of one name.
    std::vector<PlantEvent> History(const std::string& name) const;
    // The pulses of an output: (rise, length) in us; a pulse still on has length -1.
    std::vector<std::pair<int64_t, int64_t>> Pulses(const std::string& point) const;
    void ClearRecord() { m_Record.clear(); }

    // A console line: "show", "set NAME VALUE", "key autom|manual|pause on|off",
    // "emergency open|close", "plotter-emergency open|close", "fault burner|resistor|fan on|off",
    // "fault safety", "force POINT 0|1|free", "record [COUNT]". False for an unknown or
    // malformed line.
    bool Command(const std::string& line, std::string* reply);

private:
    void ReadCommands();
    void WriteInputs();
    void Note(const std::string& name, int64_t value);
    void SetInput(const char* point, bool value);

    PlantNodes m_Nodes;
    Settings m_Settings;
    int64_t m_NowUs = 0;

    // Operator and faults.
    bool m_EmergencyClosed = true, m_PlotterEmergencyClosed = true;
    bool m_AutomPressed = false, m_ManualPressed = false, m_PausePressed = false;
    bool m_BurnerFault = false, m_ResistorFault = false, m_FanOverload = false, m_SafetyTripped = false;
    bool m_LastResetPulse = false;
    std::map<std::string, int> m_Forced;

    // State.
    double m_PrinterSpeed = 0;
    double m_Slack = 20, m_Arm = 50, m_Offset = 0, m_Diameter = 100;
    double m_WinderTurns = 0;
    double m_Temp[2] = {20, 20};
    double m_IgnitionS = 0;            // s the burner has been enabled with airflow
    bool m_BurnerLit = false;

    // What the record compares against.
    std::map<std::string, int64_t> m_Last;
    std::vector<PlantEvent> m_Record;
};

// The plant the gateway steps, or null.
Plant* FindPlant(class SimGateway& gateway);

} // namespace sim
