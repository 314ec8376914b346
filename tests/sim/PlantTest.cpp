// The plant behind the default dryer, stepped by hand on the simulator's clock: the operator's
// keys and chains, the split and the stop photocell, the printer's pause, the burner's ignition
// with airflow, the latching safety module, the record of outputs and drive commands, and the
// console's plant commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/Atv340Model.h"
#include "sim/Dryer.h"
#include "sim/Lxm32Model.h"
#include "sim/Plant.h"
#include "sim/Riq112Model.h"

namespace {

using sim::Plant;

struct PlantRig {
    sim::SimGateway gateway{[] {
        sim::GatewayOptions o;
        o.stepUs = 0;
        return o;
    }()};
    Plant* plant = sim::AddDefaultDryer(gateway);
    sim::Riq112Model* head = dynamic_cast<sim::Riq112Model*>(gateway.Node(0, 1));

    // The panel's output image of module position 1, bit by bit (1-based).
    void Outputs(std::initializer_list<int> bits) {
        uint64_t v = 0;
        for (int b : bits) v |= uint64_t(1) << (b - 1);
        auto lock = gateway.Lock();
        head->ReceivePdo(1, v);
    }
    void Run(int ms) {
        for (int i = 0; i < ms; ++i) gateway.Advance(1000);
    }
    std::string Console(const std::string& line) {
        char* buf = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buf, &size);
        sim::RunConsoleCommand(gateway, line, out);
        fclose(out);
        std::string text(buf, size);
        free(buf);
        return text;
    }
};

TEST(Plant, KeysChainsAndFaultsReachTheHeadsInputsWithTheirPolarity) {
    PlantRig rig;
    rig.Run(1);
    EXPECT_TRUE(rig.plant->Input("Emergency"));
    EXPECT_TRUE(rig.plant->Input("EMCY Plotter"));
    EXPECT_TRUE(rig.plant->Input("Pause.Key"));      // closed while released
    EXPECT_TRUE(rig.plant->Input("Fault.SecMod"));
    EXPECT_TRUE(rig.plant->Input("Max.Temp"));
    EXPECT_FALSE(rig.plant->Input("Autom.Key"));
    rig.plant->SetEmergency(false);
    rig.plant->PressPause(true);
    rig.plant->PressAutom(true);
    rig.plant->SetFanOverload(true);
    rig.plant->TripSafetyModule();
    rig.Run(1);
    EXPECT_FALSE(rig.plant->Input("Emergency"));
    EXPECT_FALSE(rig.plant->Input("Pause.Key"));
    EXPECT_TRUE(rig.plant->Input("Autom.Key"));
    EXPECT_TRUE(rig.plant->Input("FanOverC"));
    EXPECT_FALSE(rig.plant->Input("Fault.SecMod"));
    // The safety module stays tripped until the reset output rises.
    rig.Run(100);
    EXPECT_FALSE(rig.plant->Input("Fault.SecMod"));
    rig.Outputs({4});   // "ResetAlSicur"
    rig.Run(2);
    EXPECT_TRUE(rig.plant->Input("Fault.SecMod"));
}

TEST(Plant, TheSplitFollowsTheBeltAgainstThePrinterAndThePauseStopsThePrinter) {
    PlantRig rig;
    rig.plant->SetSlack(50);
    rig.Run(1000);   // belt still, printer at 50 %: the slack runs down by 50 mm/s
    EXPECT_NEAR(rig.plant->Slack(), 0.0, 1e-9);
    EXPECT_EQ(rig.head->AnalogInput(5, 2), sim::Riq112Model::ANALOG_MIN);
    EXPECT_GT(rig.head->AnalogInput(5, 3), 30000);   // the printer's reference at 50 %

    // The belt at 3000 rpm (100 %) carries 270 %: the slack grows until the stop photocell.
    {
        auto lock = rig.gateway.Lock();
        auto* belt = dynamic_cast<sim::Lxm32Model*>(rig.gateway.Node(1, 14));
        belt->ReceivePdo(4, uint64_t(3000) | uint64_t(0x000F) << 32 | uint64_t(3) << 48);
    }
    rig.Run(5000);
    EXPECT_GT(rig.plant->DriveSpeed("Belt"), 99.0);
    EXPECT_GE(rig.plant->Slack(), rig.plant->Config().stopSlack);
    EXPECT_TRUE(rig.plant->Input("FtcStopPlotter"));
    EXPECT_FALSE(rig.plant->History("Belt.speed").empty());
    EXPECT_EQ(rig.plant->History("Belt.speed").back().value, 3000);

    rig.Outputs({6});   // "PauseLine"
    rig.Run(1);
    EXPECT_EQ(rig.plant->PrinterSpeed(), 0.0);
    EXPECT_EQ(rig.head->AnalogInput(5, 3), sim::Riq112Model::ANALOG_MIN);
}

TEST(Plant, TheRecordGivesEachOutputsPulsesOnTheSimulatorsClock) {
    PlantRig rig;
    rig.Run(10);
    rig.Outputs({6, 11});
    rig.Run(2000);
    rig.Outputs({11});
    rig.Run(10);
    const auto pulses = rig.plant->Pulses("PauseLine");
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].second, 2000 * 1000);
    const auto green = rig.plant->Pulses("Lamp.Green");
    ASSERT_EQ(green.size(), 1u);
    EXPECT_EQ(green[0].second, -1);   // still on
}

TEST(Plant, TheBurnerLightsAfterItsDelayOnlyWithAirflowAndTheChamberHeats) {
    PlantRig rig;
    rig.Outputs({12});   // "Enable.Burn" without a fan
    rig.Run(5000);
    EXPECT_FALSE(rig.plant->BurnerLit());
    {
        auto lock = rig.gateway.Lock();
        auto* fan = dynamic_cast<sim::Atv340Model*>(rig.gateway.Node(0, 12));
        // The strict power sequence 6, 7, 0x0F, then the speed reference of 100 %.
        for (uint16_t cw : {uint16_t(6), uint16_t(7), uint16_t(0x0F)}) {
            fan->ReceivePdo(1, uint64_t(cw) | uint64_t(1500) << 16);
            rig.gateway.Advance(1000);
        }
    }
    rig.Run(1000);
    EXPECT_GE(rig.plant->DriveSpeed("Fan1"), rig.plant->Config().airflowOn);
    EXPECT_TRUE(rig.plant->Input("Press 2 fan dx"));
    rig.Run(1500);
    EXPECT_FALSE(rig.plant->BurnerLit());
    rig.Run(2000);
    EXPECT_TRUE(rig.plant->BurnerLit());
    EXPECT_TRUE(rig.plant->Input("Burner.ON"));
    const double t = rig.plant->Temperature(0);
    rig.Run(1000);
    EXPECT_GT(rig.plant->Temperature(0), t + 3);
    rig.plant->SetBurnerFault(true);
    rig.Run(1);
    EXPECT_FALSE(rig.plant->BurnerLit());
    EXPECT_TRUE(rig.plant->Input("Fault.Burner"));
    rig.plant->SetTemperature(0, 250);
    rig.Run(1);
    EXPECT_FALSE(rig.plant->Input("Max.Temp"));
}

TEST(Plant, TheConsoleDrivesThePlant) {
    PlantRig rig;
    EXPECT_NE(rig.Console("plant emergency open").find("emergency chain open"), std::string::npos);
    EXPECT_NE(rig.Console("plant force Press 1 exhaust 1").find("Press 1 exhaust forced 1"), std::string::npos);
    EXPECT_NE(rig.Console("plant set printer 80").find("printer = 80"), std::string::npos);
    EXPECT_NE(rig.Console("plant bogus").find("plant show"), std::string::npos);   // the usage
    rig.Run(1);
    EXPECT_FALSE(rig.plant->Input("Emergency"));
    EXPECT_TRUE(rig.plant->Input("Press 1 exhaust"));
    EXPECT_EQ(rig.plant->PrinterSpeed(), 80.0);
    EXPECT_NE(rig.Console("plant show").find("printer 80.0 %"), std::string::npos);
    EXPECT_NE(rig.Console("plant force Press 1 exhaust free").find("free"), std::string::npos);
    rig.Run(1);
    EXPECT_FALSE(rig.plant->Input("Press 1 exhaust"));
    EXPECT_NE(rig.Console("plant record 100").find("CmdOKMachine = 0"), std::string::npos);
}

} // namespace
