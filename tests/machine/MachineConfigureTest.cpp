// The machine's set-up without a bus: which devices it creates from the presence settings and
// the switches, in which order and at which addresses, the node shared by "Belt" and "Plaiter",
// the network interfaces through the recording runner, the analog scaling, the I/O head's
// settings and points, the servo drives' motion values, and the tasks that come only with the
// I/O head.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "automation/ATV340.h"
#include "automation/FieldBus.h"
#include "automation/LXM32.h"
#include "automation/RIQ112.h"
#include "automation/RIQ204.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "machine/Machine.h"
#include "platform/Process.h"
#include "support/MachineParameters.h"
#include "support/TempFolder.h"

namespace {

// Runs the machine's set-up from presence flags and command-line switches and checks what it
// leaves behind: devices, node addresses, tasks, links, log lines and recorded process calls. Most
// tests hand a Presence, with every flag on unless cleared, to the fixture's Configure, which sets
// the command line, builds the machine, copies the flags and runs the set-up. SetUp has to renew
// the global field bus before that, and TearDown takes bus, devices and machine apart in a fixed
// order. The helpers turn the result into names, "line:node" strings and counts that compare
// easily.
struct Presence {
    bool riq = true, tappeto = true, traino = true, faldatore = true, avvolgitore = true, pendolo = true,
         ventole = true, esaustore = true, dueCampi = true;
};

class MachineConfigure : public ::testing::Test {
protected:
    void SetUp() override {
        theFieldBus.DeleteAll();
        // Destroying and rebuilding the global in its own storage keeps its address valid for
        // other code while dropping the state of an earlier test.
        theFieldBus.~FieldBus();
        new (&theFieldBus) FieldBus();
        // The link belongs to the bus object, so the rebuilt one is given its own before a set-up
        // adds devices.
        theFieldBus.InstallGatewayLink(RiqGatewayLink());
        // The runner is a member of the fixture, so TearDown has to uninstall it before the
        // fixture is destroyed.
        plat::InstallProcessRunner(&runner);
        m_SavedAutomation = theAutomation;
    }
    // Also called by hand between the cases of the fan test, and copes with a null machine, as
    // when a test ends before building one. The device pointers are collected first because the
    // list of them lives inside the machine.
    void TearDown() override {
        std::vector<KXFdrv*> devices;
        if (machine) {
            for (int i = 0; i < machine->m_DriveCount.load(); ++i) devices.push_back(machine->m_Drives[i].load());
        }
        // The nodes hold pointers to their devices, so the bus is emptied before the devices are
        // deleted. DeleteAll leaves the devices themselves alone, which is why the loop below has
        // to delete them.
        theFieldBus.DeleteAll();
        for (KXFdrv* d : devices) delete d;
        machine.reset();
        theAutomation = m_SavedAutomation;
        plat::InstallProcessRunner(nullptr);
        const char* argv[] = {"dryer-panel"};
        // Only the program name remains, so no switch of this test carries over to the next.
        plat::SetCommandLine(1, argv);
    }

    // The program name takes index 0, so one switch gives a count of 2. The flags are written
    // after construction and before the machine's Configure, which reads them; a switch such as
    // "-PaperOnly" may then change them again.
    void Configure(const Presence& p, std::vector<const char*> switches = {}) {
        std::vector<const char*> argv = {"dryer-panel"};
        argv.insert(argv.end(), switches.begin(), switches.end());
        plat::SetCommandLine(int(argv.size()), argv.data());
        machine = std::make_unique<MACHINE>();
        machine->m_PresenceRiq112 = p.riq;
        machine->m_PresenceTappeto = p.tappeto;
        machine->m_PresenceTraino = p.traino;
        machine->m_PresenceFaldatore = p.faldatore;
        machine->m_PresenceAvvolgitore = p.avvolgitore;
        machine->m_PresencePendolo = p.pendolo;
        machine->m_PresenceVentole = p.ventole;
        machine->m_PresenceEsaustore = p.esaustore;
        machine->m_DueCampi = p.dueCampi;
        // Taken just before the set-up, so that LogLines leaves out lines from earlier tests and
        // from the machine's construction.
        logStart = theLog.WriteCount();
        machine->Configure();
    }

    std::vector<std::string> DeviceNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < machine->m_DriveCount.load(); ++i) names.emplace_back(machine->m_Drives[i].load()->m_Name);
        return names;
    }
    // Counts the filled slots from the start and stops at the first one without a function. The
    // bound is tested first, so a full table is not read past its end.
    int Tasks() const {
        int n = 0;
        while (n < KXFauto::MAX_TASKS && machine->m_Tasks[n].fn) ++n;
        return n;
    }
    static std::string Where(KXFdrv* d) {
        if (!d || !d->m_pNode) return "none";
        return std::to_string(d->m_pNode->m_Line) + ":" + std::to_string(d->m_pNode->m_NodeId);
    }
    // Counts the lines since logStart that contain the text anywhere. Entries that can't be copied
    // are skipped, not counted.
    int LogLines(const char* text) const {
        int n = 0;
        for (int32_t i = logStart; i < theLog.WriteCount(); ++i) {
            LogEntry e;
            if (theLog.CopyEntry(i, e) && strstr(e.text, text)) ++n;
        }
        return n;
    }

    // Members are destroyed in reverse order, so the app and the runner outlive the machine.
    KXFapp app;
    plat::RecordingProcessRunner runner;
    std::unique_ptr<MACHINE> machine;
    int32_t logStart = 0;

private:
    KXFauto* m_SavedAutomation = nullptr;
};

TEST_F(MachineConfigure, AFullDryerHasItsEightDevicesInOrderAtTheirAddresses) {
    Configure(Presence{});
    // The drive array is compared in order, so a device created at another point of the set-up
    // fails here even if its address is right.
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"IO112", "Belt", "3th Pass", "PlaiterPull", "Winder", "Fan1",
                                                       "Fan2", "Exauster"}));
    EXPECT_EQ(Where(machine->m_pIO112), "0:1");
    EXPECT_EQ(Where(machine->m_pBelt), "1:14");
    EXPECT_EQ(Where(machine->m_pThirdPass), "1:15");
    EXPECT_EQ(Where(machine->m_pPlaiterPull), "1:16");
    EXPECT_EQ(Where(machine->m_pWinder), "1:11");
    EXPECT_EQ(Where(machine->m_pFan1), "0:12");
    EXPECT_EQ(Where(machine->m_pFan2), "0:10");
    EXPECT_EQ(Where(machine->m_pExauster), "0:13");
    EXPECT_EQ(machine->m_pPlaiter, nullptr);   // only with "-Release2"
    EXPECT_EQ(machine->m_pIO112->m_Number, 2);
    // The full task list; without the I/O head the count is 0, as a later test checks.
    EXPECT_EQ(Tasks(), 21);
    EXPECT_EQ(machine->StatusText(), "Initializing...");
    // Every device sits behind gateway 2.
    for (int i = 0; i < machine->m_DriveCount.load(); ++i)
        EXPECT_EQ(static_cast<ACC_DEV_RIQ*>(machine->m_Drives[i].load()->m_pNode)->m_GatewayNumber, 2) << i;
}

TEST_F(MachineConfigure, TheDictionaryFilesScalingAndMotionValuesOfTheServoDrives) {
    Configure(Presence{}, {"-Release2"});
    // Holds the values looked up per drive; the loop compares the others with one number for all
    // four. moveAcc stands for both the acceleration and the deceleration of a move.
    struct Row {
        KXFdrv* drive;
        const char* file;
        int units;
        int32_t jogDec, moveAcc;
    };
    // "Plaiter" is not created beside "Belt" (see below), so its row is checked alone there.
    const Row rows[] = {
        {machine->m_pBelt, "DeviceConfigs/Tapp-LXI-01.ccr", 2000, 18000, 20000},
        {machine->m_pThirdPass, "DeviceConfigs/ThPass-LXI-01.ccr", 2000, 18000, 20000},
        {machine->m_pPlaiterPull, "DeviceConfigs/CilFald-LXI-01.ccr", 2000, 12000, 20000},
        {machine->m_pWinder, "DeviceConfigs/Avvolgit-LXI-01.ccr", 131072, 12000, 20000},   // no scaling set
    };
    for (const Row& r : rows) {
        // Stops the test before the cast pointer is used if the set-up did not create the drive.
        ASSERT_NE(r.drive, nullptr);
        auto* servo = static_cast<LXM32*>(r.drive);
        EXPECT_STREQ(servo->m_ConfigFile, r.file);
        EXPECT_EQ(servo->m_ScaleUnits, r.units) << r.file;
        const AxisRecord& a = servo->m_Axis[0];
        EXPECT_EQ(a.HomeAcc.load(), 1800);
        EXPECT_EQ(a.HomeDec.load(), 6000);
        EXPECT_EQ(a.HomeSpeedHigh.load(), 1000);
        EXPECT_EQ(a.HomeSpeedLow.load(), 350);
        EXPECT_EQ(a.JogAcc.load(), 1800);
        EXPECT_EQ(a.JogDec.load(), r.jogDec) << r.file;
        EXPECT_EQ(a.MoveAcc.load(), r.moveAcc);
        EXPECT_EQ(a.MoveDec.load(), r.moveAcc);
        EXPECT_EQ(a.MaxJogSpeed.load(), 3000);
        EXPECT_EQ(a.PositionEventTime.load(), 250);
        // The set-up binds the drive-link signals of axis 0.
        EXPECT_EQ(servo->m_PositionLinks.count, 1);
        EXPECT_EQ(servo->m_StatusLinks.count, 2);
    }
    // Both fans are expected to load the same dictionary file, the one named after Fan1.
    EXPECT_STREQ(static_cast<ATV340*>(machine->m_pFan1)->m_ConfigFile, "DeviceConfigs/Fan1-ATV340-02.ccr");
    EXPECT_STREQ(static_cast<ATV340*>(machine->m_pFan2)->m_ConfigFile, "DeviceConfigs/Fan1-ATV340-02.ccr");
    EXPECT_STREQ(static_cast<ATV340*>(machine->m_pExauster)->m_ConfigFile, "DeviceConfigs/Exau-ATV340-02.ccr");
}

TEST_F(MachineConfigure, BeltKeepsNode14AndThePlaiterIsNotCreatedBesideIt) {
    Configure(Presence{}, {"-Release2"});
    ASSERT_NE(machine->m_pBelt, nullptr);
    EXPECT_EQ(machine->m_pPlaiter, nullptr);
    EXPECT_EQ(theFieldBus.FindNode(1, 14)->m_pDevice, machine->m_pBelt);
    EXPECT_EQ(LogLines("Plaiter not created: can1 node 14 is taken by Belt"), 1);
    for (const std::string& n : DeviceNames()) EXPECT_NE(n, "Plaiter");
}

// With the belt's flag off the node is free, so "-Release2" brings in the plaiter, with a scaling
// and a move acceleration of its own.
TEST_F(MachineConfigure, WithoutTheBeltThePlaiterTakesNode14) {
    Presence p;
    p.tappeto = false;
    Configure(p, {"-Release2"});
    ASSERT_NE(machine->m_pPlaiter, nullptr);
    EXPECT_EQ(machine->m_pBelt, nullptr);
    EXPECT_EQ(Where(machine->m_pPlaiter), "1:14");
    auto* pendulum = static_cast<LXM32*>(machine->m_pPlaiter);
    EXPECT_STREQ(pendulum->m_ConfigFile, "DeviceConfigs/Pend-LXI-01.ccr");
    EXPECT_EQ(pendulum->m_ScaleUnits, 4096);
    EXPECT_EQ(pendulum->m_Axis[0].MoveAcc.load(), 100000);
    EXPECT_EQ(pendulum->m_Axis[0].JogDec.load(), 12000);
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"IO112", "3th Pass", "PlaiterPull", "Plaiter", "Winder",
                                                       "Fan1", "Fan2", "Exauster"}));
    // Looks for the shorter text, so a refusal of another device would be noticed too.
    EXPECT_EQ(LogLines("not created"), 0);
}

// The flags were all set to true before the set-up ran, so each 0 read here was written by the
// set-up itself. The pendulum flag stays 1, yet no "Plaiter" appears, as "-Release2" is not given.
TEST_F(MachineConfigure, PaperOnlyClearsFourPresenceFlagsAndCreatesNoServoDrive) {
    Configure(Presence{}, {"-PaperOnly"});
    EXPECT_EQ(machine->m_PaperOnly.load(), 1);
    EXPECT_EQ(machine->m_PresenceTappeto, 0);
    EXPECT_EQ(machine->m_PresenceTraino, 0);
    EXPECT_EQ(machine->m_PresenceFaldatore, 0);
    EXPECT_EQ(machine->m_PresenceAvvolgitore, 0);
    EXPECT_EQ(machine->m_PresencePendolo, 1);   // not among the four
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"IO112", "Fan1", "Fan2", "Exauster"}));
}

// Builds the machine by hand instead of through the fixture's Configure, because the flags have to
// come from the file through the parameter set.
TEST_F(MachineConfigure, PaperOnlyFlagsReachSettingsParAtTheSaversCheck) {
    TempFolder folder("configurepar");
    ASSERT_TRUE(folder.Made());
    FILE* f = fopen(folder.File("Settings.par").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const char* key : {"Riq112", "Tappeto", "Traino", "Faldatore", "Avvolgitore", "Pendolo", "Ventole"})
        fprintf(f, "Settings.Presence.%s=1\n", key);
    fclose(f);
    const char* argv[] = {"dryer-panel", "-PaperOnly"};
    plat::SetCommandLine(2, argv);
    machine = std::make_unique<MACHINE>();
    Parms parms(nullptr, false);
    parms.SetFolder(folder.Path());
    auto declared = support::DeclareMachineParameters(*machine, &parms);
    parms.Load();
    // Shows that the file's 1 reached the machine, so the 0 found later comes from the set-up and
    // not from a load that did nothing.
    EXPECT_EQ(machine->m_PresenceTappeto, 1);
    machine->Configure();
    // The saver's periodic pass takes the variables the set-up changed directly.
    EXPECT_TRUE(parms.SaveModified(true));
    // Stays empty if the file can't be opened, and the searches below then fail.
    std::string text;
    if (FILE* in = fopen(folder.File("Settings.par").c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, in)) text += line;
        fclose(in);
    }
    // The line end is part of the search, so the whole value has to match and not just its first
    // digit.
    for (const char* key : {"Tappeto", "Traino", "Faldatore", "Avvolgitore"})
        EXPECT_NE(text.find(std::string("Settings.Presence.") + key + "=0\n"), std::string::npos) << key;
    EXPECT_NE(text.find("Settings.Presence.Pendolo=1\n"), std::string::npos);
    EXPECT_NE(text.find("Settings.Presence.Riq112=1\n"), std::string::npos);
    // Drops the declarations while the machine and the parameter set they were made from still
    // exist.
    declared.clear();
}

// Fan1 needs only the fans' flag, Fan2 needs dueCampi as well: with ventole off and dueCampi on,
// neither is created.
TEST_F(MachineConfigure, FansFollowVentoleAndDueCampi) {
    struct Case {
        bool ventole, dueCampi;
        bool fan1, fan2;
    };
    const Case cases[] = {{true, true, true, true}, {true, false, true, false}, {false, true, false, false}};
    for (const Case& c : cases) {
        Presence p;
        p.ventole = c.ventole;
        p.dueCampi = c.dueCampi;
        Configure(p);
        EXPECT_EQ(machine->m_pFan1 != nullptr, c.fan1) << c.ventole << c.dueCampi;
        EXPECT_EQ(machine->m_pFan2 != nullptr, c.fan2) << c.ventole << c.dueCampi;
        // Each case needs an empty bus and no leftover devices. The last SetUp is matched by the
        // TearDown that the test framework calls at the end.
        TearDown();
        SetUp();
    }
}

// Only the tasks and the head itself depend on the riq flag; the other seven devices keep their
// order.
TEST_F(MachineConfigure, WithoutTheIoHeadNoTaskIsRegisteredButTheDrivesAre) {
    Presence p;
    p.riq = false;
    Configure(p);
    EXPECT_EQ(Tasks(), 0);
    EXPECT_EQ(machine->m_pIO112, nullptr);
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Belt", "3th Pass", "PlaiterPull", "Winder", "Fan1", "Fan2",
                                                       "Exauster"}));
}

TEST_F(MachineConfigure, TheNetworkInterfacesGoThroughTheRunner) {
    Configure(Presence{});
    bool automat = false, data = false;
    for (const auto& call : runner.calls) {
        const std::vector<std::string> a(call.begin(), call.end());
        // The whole argument list has to match, so an extra or missing argument counts as not
        // found.
        if (a == std::vector<std::string>{"ip", "addr", "add", "2.1.1.102/24", "dev", "AutomatPort"}) automat = true;
        if (a == std::vector<std::string>{"ip", "addr", "add", "192.168.4.1/24", "dev", "DataPort"}) data = true;
    }
    EXPECT_TRUE(automat);
    EXPECT_TRUE(data);
    EXPECT_EQ(LogLines("netsh interface ip set address \"AutomatPort\" static 2.1.1.102 255.255.255.0 none"), 1);
    EXPECT_EQ(LogLines("netsh interface ip set address \"DataPort\" static 192.168.4.1 255.255.255.0 none"), 1);
}

TEST_F(MachineConfigure, NoSetDataIpAsksForDhcp) {
    Configure(Presence{}, {"-NoSetDataIP"});
    EXPECT_EQ(machine->m_NoSetDataIP.load(), 1);
    EXPECT_EQ(LogLines("netsh interface ip set address \"DataPort\" dhcp"), 1);
    EXPECT_EQ(LogLines("\"DataPort\" static"), 0);
    for (const auto& call : runner.calls)
        for (const std::string& arg : call) EXPECT_EQ(arg.find("192.168.4.1"), std::string::npos);
}

TEST_F(MachineConfigure, AnalogScalingGivesZeroAt350AndHundredAtTheFullReading) {
    Configure(Presence{});
    struct Case {
        int element;
        uint16_t raw;
        double value;
    };
    // Element 3 reaches 100 at 63000, the others at 65520. The last case lies below the zero
    // point: (0 - 350) * 100 / 65170 is about -0.54, so the value is not cut off at 0.
    const Case cases[] = {
        {0, 350, 0.0}, {0, 65520, 100.0}, {1, 65520, 100.0}, {2, 350, 0.0}, {2, 65520, 100.0},
        {3, 63000, 100.0}, {3, 350, 0.0}, {4, 65520, 100.0}, {4, 0, -350.0 * 100.0 / (65520 - 350)},
    };
    for (const Case& c : cases) {
        // The raw field is signed: 65520 is stored as -16, and Value has to read it as unsigned
        // again to reach 100.
        machine->m_Analog[c.element].raw = int16_t(c.raw);
        EXPECT_NEAR(machine->m_Analog[c.element].Value(), c.value, 1e-9) << c.element << " " << c.raw;
    }
}

TEST_F(MachineConfigure, TheIoHeadGetsItsSettingsAndPoints) {
    Configure(Presence{});
    auto* head = static_cast<RIQ112*>(machine->m_pIO112);
    EXPECT_EQ(head->m_DigitalInLinks.count, 23);
    EXPECT_EQ(head->m_DigitalOutLinks.count, 13);
    EXPECT_EQ(head->m_AnalogInLinks.count, 5);
    EXPECT_EQ(head->m_ListedType[0], RIQ_MODULE_DIGITAL_OUT);
    EXPECT_EQ(head->m_ListedType[1], RIQ_MODULE_DIGITAL_IN);
    EXPECT_EQ(head->m_ListedType[2], RIQ_MODULE_DIGITAL_IN);
    EXPECT_EQ(head->m_ListedType[4], RIQ_MODULE_ANALOG);
    const RIQ112::Module& analog = head->m_Modules[4];
    EXPECT_EQ(analog.aiThreshold[0], 0);   // channel 1 keeps the head's own threshold
    EXPECT_EQ(analog.aiThreshold[1], 3);
    EXPECT_EQ(analog.aiThreshold[2], 3);
    EXPECT_EQ(analog.aiThreshold[3], 3);
    for (int k = 0; k < RIQ112::POSITIONS; ++k) {
        // Position 1 alone has the short filter of 1; the others have 5.
        EXPECT_EQ(head->m_Modules[k].diFilter, k == 1 ? 1 : 5) << k;
        EXPECT_EQ(head->m_Modules[k].dRefresh, 1) << k;
        EXPECT_EQ(head->m_Modules[k].aRefresh, 20) << k;
    }
    // Each digital point's link points at the machine's own image of it.
    bool found = false;
    for (int i = 0; i < head->m_DigitalInLinks.count; ++i)
        found |= head->m_DigitalInLinks.links[i].dst == machine->InputImage("EMCY Plotter");
    EXPECT_TRUE(found);
    found = false;
    // Outputs are matched by source and inputs by destination, since input links write into the
    // machine's image and output links read from it.
    for (int i = 0; i < head->m_DigitalOutLinks.count; ++i)
        found |= head->m_DigitalOutLinks.links[i].src == machine->OutputImage("Exhauster");
    EXPECT_TRUE(found);
}

} // namespace
