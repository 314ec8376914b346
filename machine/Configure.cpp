// The machine's set-up, once on the boot thread after the parameter files were loaded and
// before the runtime starts: the command-line switches, the two network interfaces, the field
// devices the presence settings ask for, the I/O head's points bound to the machine's
// variables, the devices' dictionary files and settings, the servo drives' motion values and
// the cycle tasks. Nothing here reports a failure: a missing file or an unreachable device is
// found by the runtime's start.
#include <cstdio>
#include <iterator>

#include "automation/ATV340.h"
#include "automation/FieldBus.h"
#include "automation/LXM32.h"
#include "automation/RIQ112.h"
#include "framework/Log.h"
#include "framework/SysUtil.h"
#include "machine/Machine.h"
#include "platform/Process.h"

namespace {

// Every device of this machine is behind gateway 2.
constexpr int kGateway = 2;

// Digital inputs of the I/O head: (module, bit) and the machine's point.
struct PointRow {
    int module;
    int bit;
    const char* point;
};

constexpr PointRow kDigitalInputs[] = {
    {2, 1, "Autom.Key"},       {2, 2, "Pause.Key"},       {2, 3, "Manual.Key"},
    {2, 4, "Emergency"},       {2, 5, "Fault.Resis"},     {2, 6, "Fault.Burner"},
    {2, 7, "Max.Temp"},        {2, 8, "Burner.ON"},       {2, 9, "FtcCentSX"},
    {2, 10, "FtcCentDX"},      {2, 11, "FCCentSX"},       {2, 12, "FCCentDX"},
    {2, 13, "Fault.SecMod"},   {2, 14, "FanOverC"},       {2, 15, "FCOutCompUp"},
    {2, 16, "FCOutCompDn"},    {3, 1, "FtcStopPlotter"},  {3, 2, "Press 1 exhaust"},
    {3, 3, "Press 2 fan dx"},  {3, 4, "Press 3 fan sx"},  {3, 6, "FtcMaxDiam"},
    {3, 7, "PrxPosWinder"},    {3, 8, "EMCY Plotter"},
};

// Digital outputs, all on module 1.
constexpr PointRow kDigitalOutputs[] = {
    {1, 1, "Lamp.Autom"},   {1, 2, "CentBeltSX"},   {1, 3, "CentBeltDX"},   {1, 4, "ResetAlSicur"},
    {1, 5, "Buzzer"},       {1, 6, "PauseLine"},    {1, 7, "CmdOKMachine"}, {1, 9, "Lamp.Red"},
    {1, 10, "Lamp.Yellow"}, {1, 11, "Lamp.Green"},  {1, 12, "Enable.Burn"}, {1, 13, "Enable.Resis"},
    {1, 15, "Exhauster"},
};

// The servo drives, in the order they are created.
struct ServoRow {
    const char* name;
    KXFdrv* MACHINE::*pointer;
    int link;                  // its DriveLink and axis-index place
    int number;                // also its node id on can1
    const char* configFile;
    int scaleRevolutions;      // 0: no "EncoderScaling"
    int scaleUnits;
    int32_t jogDec, moveAcc, moveDec;   // the motion values that differ between the drives
};

constexpr ServoRow kServos[] = {
    {"Belt", &MACHINE::m_pBelt, LINK_BELT, 14, "DeviceConfigs/Tapp-LXI-01.ccr", 1, 2000, 18000, 20000, 20000},
    {"3th Pass", &MACHINE::m_pThirdPass, LINK_THIRD_PASS, 15, "DeviceConfigs/ThPass-LXI-01.ccr", 1, 2000, 18000,
     20000, 20000},
    {"PlaiterPull", &MACHINE::m_pPlaiterPull, LINK_PLAITER_PULL, 16, "DeviceConfigs/CilFald-LXI-01.ccr", 1, 2000,
     12000, 20000, 20000},
    {"Plaiter", &MACHINE::m_pPlaiter, LINK_PLAITER, 14, "DeviceConfigs/Pend-LXI-01.ccr", 1, 4096, 12000, 100000,
     100000},
    {"Winder", &MACHINE::m_pWinder, LINK_WINDER, 11, "DeviceConfigs/Avvolgit-LXI-01.ccr", 0, 0, 12000, 20000,
     20000},
};

constexpr int kServoLine = 1;

// The analog scaling: 0 at the raw reading 350, 100 at the full reading.
void Scale(AnalogInput& input, double full) {
    input.gain = 100.0 / (full - 350.0);
    input.offset = -350.0 * input.gain;
}

} // namespace

void MACHINE::Configure() {
    // 1. The channel and the first status text.
    m_LogChannel = theLog.RegisterChannel("Automat");
    SetStatusText("Initializing...");

    // 2. The switches.
    m_PaperOnly = plat::HasOption("-PaperOnly") ? 1 : 0;
    m_Release2 = plat::HasOption("-Release2") ? 1 : 0;
    m_NoSetDataIP = plat::HasOption("-NoSetDataIP") ? 1 : 0;

    // 3. The network interfaces, at every boot; their result is not looked at.
    SetInterfaceAddress("AutomatPort", "2.1.1.102", "255.255.255.0", "none");
    if (m_NoSetDataIP.load()) SetInterfaceAddress("DataPort", "dhcp", "255.255.255.0", "none");
    else SetInterfaceAddress("DataPort", "192.168.4.1", "255.255.255.0", "none");

    char address[64];
    char label[16];

    // 4. The I/O head, its points and settings, and the cycle tasks.
    if (m_PresenceRiq112) {
        snprintf(address, sizeof address, "tirek_riq:%d->can0:1", kGateway);
        KXFdrv* head = CreateRIQ112("IO112", 2, address, "1:105,2:106,3:106,5:131");
        AddDrive(head);
        m_pIO112 = head;

        for (const PointRow& p : kDigitalInputs) {
            head->MapDigitalIn(p.module, p.bit, InputImage(p.point));
            snprintf(label, sizeof label, "D.IN:%d:%d", p.module, p.bit);
            head->SetMonitorLabel(label, p.point);
        }
        for (const PointRow& p : kDigitalOutputs) {
            head->MapDigitalOut(p.module, p.bit, OutputImage(p.point));
            snprintf(label, sizeof label, "D.OUT:%d:%d", p.module, p.bit);
            head->SetMonitorLabel(label, p.point);
        }

        head->Set("DI Filter", 2, 1);
        head->Set("D Refresh", 0, 1);

        head->MapAnalogIn(5, 3, AnalogImage(0));
        Scale(m_Analog[0], 65520);
        head->SetMonitorLabel("A.IN:5:3", "PlotterRef");
        Scale(m_Analog[1], 65520);
        head->MapAnalogIn(5, 2, AnalogImage(1));
        Scale(m_Analog[2], 65520);
        head->MapAnalogIn(5, 2, AnalogImage(2));
        head->Set("AI Threshold", 5, 2, 3);
        head->SetMonitorLabel("A.IN:5:2", "In.split");
        Scale(m_Analog[3], 63000);
        head->MapAnalogIn(5, 1, AnalogImage(3));
        Scale(m_Analog[4], 65520);
        head->MapAnalogIn(5, 1, AnalogImage(4));
        head->Set("AI Threshold", 5, 2, 3);
        head->Set("AI Threshold", 5, 3, 3);
        head->Set("AI Threshold", 5, 4, 3);
        head->Set("A Refresh", 0, 20);
        head->SetMonitorLabel("A.IN:5:1", "Exit.Compens");

        RegisterTasks();
    }

    // 5. The servo drives, or none for a paper-only machine (the cleared presence flags reach
    // "Settings.par" through the saver's periodic check of the bound variables).
    if (m_PaperOnly.load()) {
        m_PresenceFaldatore = 0;
        m_PresenceAvvolgitore = 0;
        m_PresenceTappeto = 0;
        m_PresenceTraino = 0;
    } else {
        for (const ServoRow& s : kServos) {
            bool wanted = false;
            switch (s.link) {
            case LINK_BELT: wanted = m_PresenceTappeto; break;
            case LINK_THIRD_PASS: wanted = m_PresenceTraino; break;
            case LINK_PLAITER_PULL: wanted = m_PresenceFaldatore; break;
            case LINK_PLAITER: wanted = m_Release2.load() && m_PresencePendolo; break;
            case LINK_WINDER: wanted = m_PresenceAvvolgitore; break;
            }
            if (!wanted) continue;
            // "Belt" and "Plaiter" share can1 node 14: the one created first keeps the node,
            // the other is not created (the fieldbus would refuse its node, and a drive without
            // a node must never take the other's process data or control word).
            if (ACC_DEV* taken = theFieldBus.FindNode(kServoLine, s.number)) {
                theLog.Printf(m_LogChannel, "%s not created: can%d node %d is taken by %s", s.name, kServoLine,
                              s.number, taken->m_Name);
                continue;
            }
            snprintf(address, sizeof address, "tirek_riq:%d->can1:%d", kGateway, s.number);
            KXFdrv* drive = CreateLXM32(s.name, s.number, address);
            AddDrive(drive);
            this->*s.pointer = drive;
            m_AxisIndex[s.link] = 0;

            DriveLink& link = m_DriveLinks[s.link];
            drive->MapPosition(0, &link.Position);
            drive->MapCommand(0, "Power", &link.Power);
            drive->MapStatus(0, "Home", &link.Home);
            drive->MapStatus(0, "RefDone", &link.RefDone);

            drive->Set("ConfigFile", s.configFile);
            if (s.scaleRevolutions) drive->Set("EncoderScaling", s.scaleRevolutions, s.scaleUnits);

            AxisRecord& a = drive->m_Axis[0];
            a.HomeAcc = 1800;
            a.HomeDec = 6000;
            a.HomeSpeedHigh = 1000;
            a.HomeSpeedLow = 350;
            a.JogAcc = 1800;
            a.JogDec = s.jogDec;
            a.MoveAcc = s.moveAcc;
            a.MoveDec = s.moveDec;
            a.MaxJogSpeed = 3000;
            a.PositionEventTime = 250;
        }
    }

    // 6. The variable-speed drives (both fans take the same dictionary file).
    struct VsdRow {
        const char* name;
        KXFdrv* MACHINE::*pointer;
        int number;
        const char* configFile;
        bool wanted;
    };
    const VsdRow vsds[] = {
        {"Fan1", &MACHINE::m_pFan1, 12, "DeviceConfigs/Fan1-ATV340-02.ccr", m_PresenceVentole != 0},
        {"Fan2", &MACHINE::m_pFan2, 10, "DeviceConfigs/Fan1-ATV340-02.ccr", m_PresenceVentole && m_DueCampi},
        {"Exauster", &MACHINE::m_pExauster, 13, "DeviceConfigs/Exau-ATV340-02.ccr", m_PresenceEsaustore != 0},
    };
    for (const VsdRow& v : vsds) {
        if (!v.wanted) continue;
        snprintf(address, sizeof address, "tirek_riq:%d->can0:%d", kGateway, v.number);
        KXFdrv* drive = CreateATV340(v.name, v.number, address);
        AddDrive(drive);
        this->*v.pointer = drive;
        drive->Set("ConfigFile", v.configFile);
    }
}
