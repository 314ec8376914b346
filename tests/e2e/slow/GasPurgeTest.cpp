// The gas dryer's first heating against the simulator: the 70 s chamber purge with both fans and
// the exhauster at 80 %, then the exhauster at its setting and the burner lit, all on the
// program's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "e2e/DryerRig.h"

namespace {

using e2e::DryerRig;

// When a recorded value first became `value` at or after fromUs; -1 when it never did.
int64_t FirstAt(DryerRig& rig, const char* name, int64_t value, int64_t fromUs = 0) {
    for (const sim::PlantEvent& e : rig.OnPlant([&](sim::Plant& p) { return p.History(name); }))
        if (e.us >= fromUs && e.value == value) return e.us;
    return -1;
}

TEST(GasPurge, SeventySecondsOfAirBeforeTheBurnerLights) {
    DryerRig rig("", {"Settings.Campo1On=1"});
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(rig.InitializeAxes());   // the purge waits for the running machine
    rig.SetStepMs(9);
    // Both fans and the exhauster at 80 %: 1200 of 1500.
    ASSERT_TRUE(rig.RunUntil([&] { return FirstAt(rig, "Fan1.speed", 1200) >= 0; }, 2000));
    EXPECT_TRUE(rig.RunUntil([&] { return FirstAt(rig, "Fan2.speed", 1200) >= 0 &&
                                          FirstAt(rig, "Exauster.speed", 1200) >= 0; }, 1000));
    // The purge began with the first of the three commands; the record sees each as its process
    // data arrive, so the times agree within a few cycles.
    const int64_t start = std::min({FirstAt(rig, "Fan1.speed", 1200), FirstAt(rig, "Fan2.speed", 1200),
                                    FirstAt(rig, "Exauster.speed", 1200)});
    constexpr int64_t kCyclesUs = 50 * 1000;
    EXPECT_EQ(rig.machine->m_PurgeRunning.load(), 1);
    rig.RunMs(60000);
    EXPECT_EQ(rig.machine->m_PurgeRunning.load(), 1) << rig.Explain();
    EXPECT_FALSE(rig.Output("Enable.Burn"));
    EXPECT_GT(rig.Speed("Fan2"), 75.0);
    EXPECT_TRUE(rig.OnPlant([](sim::Plant& p) {
        return p.Input("Press 1 exhaust") && p.Input("Press 2 fan dx") && p.Input("Press 3 fan sx");
    }));

    // The purge ends after 70 s; the exhauster goes to its 70 % and the field starts.
    ASSERT_TRUE(rig.RunUntil([&] { return FirstAt(rig, "Enable.Burn", 1) >= 0; }, 20000));
    const int64_t burner = FirstAt(rig, "Enable.Burn", 1);
    EXPECT_EQ(rig.machine->m_ChamberPurged.load(), 1);
    EXPECT_EQ(rig.machine->m_PurgeRunning.load(), 0);
    EXPECT_GE(burner - start, 70000 * 1000LL - kCyclesUs) << [&] {
        std::string text;
        for (const sim::PlantEvent& e : rig.OnPlant([](sim::Plant& p) { return p.Record(); }))
            if (e.name == "Enable.Burn" || e.name == "Fan1.speed" || e.name == "Exauster.speed")
                text += std::to_string(e.us / 1000) + " " + e.name + "=" + std::to_string(e.value) + "\n";
        for (int c : rig.app.Codes()) text += "alarm " + std::to_string(c) + "\n";
        return text;
    }();
    EXPECT_LT(burner - start, 71000 * 1000LL);
    EXPECT_GE(FirstAt(rig, "Exauster.speed", 1050, start), start + 70000 * 1000LL - kCyclesUs);
    EXPECT_TRUE(rig.RunUntil([&] { return rig.OnPlant([](sim::Plant& p) { return p.BurnerLit(); }); }, 5000));
    EXPECT_TRUE(rig.app.Codes().empty());   // no manostat alarm: the air was there all along
}

} // namespace
