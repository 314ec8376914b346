// The I/O head against the simulated head behind the simulated gateway on loopback: settings at
// bring-up, inputs set in the simulator reaching the machine's points, outputs set by the
// machine reaching the simulator, and the firmware upgrade from an older head.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GatewayRig.h"
#include "automation/RIQ112.h"
#include "sim/Riq112Model.h"
#include "support/SRecords.h"
#include "support/TempFolder.h"

namespace {

// A firmware file for the head whose header record names the version.
void WriteFirmware(const std::string& path, const std::string& version) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << Joined(FirmwareLines(6, "S8", version));
}

// The head on its simulated node and the machine points it is mapped to.
struct HeadRig : GatewayRig {
    explicit HeadRig(const sim::Riq112Model::Options& options) {
        model = gateway->AddNode(0, 1, std::make_unique<sim::Riq112Model>(options));
        EXPECT_TRUE(gateway->Start());
        head.reset(CreateRIQ112("IO112", 2, "tirek_riq:2->can0:1", "1:105,2:106,3:106,5:131"));
        head->MapDigitalIn(2, 1, &autoKey);
        head->MapDigitalIn(2, 4, &emergency);
        head->MapDigitalIn(3, 8, &plotterEmergency);
        head->MapDigitalOut(1, 11, &greenLamp);
        head->MapAnalogIn(5, 1, &compensator);
        head->Set("DI Filter", 2, 1);
        head->Set("D Refresh", 0, 1);
        head->Set("AI Threshold", 5, 2, 3);
        head->Set("A Refresh", 0, 20);
    }
    ~HeadRig() {
        theFieldBus.Stop();
        theFieldBus.DeleteAll();   // clears the head's node pointer while the head lives
        head.reset();
    }
    // Automation cycles (receive, copy in, copy out, send) until pred holds; at most timeoutMs
    // of real time.
    template <class Pred> bool CycleUntil(Pred pred, int timeoutMs = 5000) {
        for (int i = 0; i < timeoutMs; ++i) {
            theFieldBus.ResetSdoStats();
            theFieldBus.CycleRx();
            head->ReadInputs();
            head->CopyInputs();
            head->CopyOutputs();
            head->BeforeSend();
            theFieldBus.CycleTx();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool AllInputModulesArrived() const { return head->m_Arrived[1] && head->m_Arrived[2] && head->m_Arrived[4]; }

    sim::Riq112Model* model = nullptr;
    std::unique_ptr<RIQ112> head;
    // The machine's points with their defaults: the two emergency chains closed.
    bool autoKey = false, emergency = true, plotterEmergency = true, greenLamp = false;
    int16_t compensator = 0;
};

TEST(Riq112Link, InputsAndOutputsTravelBetweenTheSimulatedHeadAndTheMachine) {
    sim::Riq112Model::Options options;
    options.busyOnce = true;   // every module answers "busy" once at its first type read
    HeadRig rig(options);
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    EXPECT_STREQ(rig.head->m_Version, "RIQ112 V9999");
    EXPECT_EQ(rig.head->m_Modules[4].type, 4);
    {
        auto lock = rig.gateway->Lock();
        EXPECT_EQ(rig.model->Setting(2, 4), 1);    // DI filter of position 2
        EXPECT_EQ(rig.model->Setting(1, 3), 1);    // D refresh of position 1
        EXPECT_EQ(rig.model->Setting(5, 9), 20);   // A refresh of position 5
        EXPECT_EQ(rig.model->Setting(5, 14), 3);   // AI threshold 2 of position 5
        EXPECT_EQ(rig.model->Uploads(), 0);
    }

    // The head's first images: the chains closed at rest, the compensator at the bottom.
    ASSERT_TRUE(rig.CycleUntil([&] { return rig.AllInputModulesArrived(); }));
    EXPECT_TRUE(rig.emergency);
    EXPECT_TRUE(rig.plotterEmergency);
    EXPECT_FALSE(rig.autoKey);
    EXPECT_EQ(rig.compensator, 350);

    {
        auto lock = rig.gateway->Lock();
        rig.model->SetDigitalInput(2, 4, false);   // the emergency chain opens
        rig.model->SetDigitalInput(2, 1, true);
        rig.model->SetAnalogInput(5, 1, 30000);
    }
    EXPECT_TRUE(rig.CycleUntil([&] { return !rig.emergency && rig.autoKey && rig.compensator == 30000; }));
    EXPECT_TRUE(rig.plotterEmergency);

    rig.greenLamp = true;
    EXPECT_TRUE(rig.CycleUntil([&] {
        auto lock = rig.gateway->Lock();
        return rig.model->DigitalOutput(1, 11);
    }));
    rig.greenLamp = false;
    EXPECT_TRUE(rig.CycleUntil([&] {
        auto lock = rig.gateway->Lock();
        return !rig.model->DigitalOutput(1, 11);
    }));
}

TEST(Riq112Link, AnOlderHeadIsUpgradedAndTheNextConnectionRunsIt) {
    TempFolder folder("riq112e2e");
    ASSERT_TRUE(folder.Made());
    ScopedChdir inside(folder.Path());
    WriteFirmware("Updates/RIQ112-105.mhx", "0105");
    sim::Riq112Model::Options options;
    options.version = "0104";
    HeadRig rig(options);

    // The first connection resets the gateway, stops the bus, uploads the file to the head
    // and asks for a restart.
    EXPECT_FALSE(theFieldBus.Connect(nullptr));
    EXPECT_EQ(theFieldBus.GetError().code, FB_ERR_RESTART);
    EXPECT_STREQ(rig.head->m_Version, "RIQ112 V0104");
    const std::vector<uint32_t> commands = rig.gateway->Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), 16u), commands.end());
    int uploads = 0;
    for (const sim::JournalEntry& e : rig.gateway->Journal()) {
        if (e.kind != sim::JournalEntry::UploadHeader || e.code != 48) continue;
        ++uploads;
        EXPECT_EQ(e.bytes[8], 0);   // line
        EXPECT_EQ(e.bytes[9], 1);   // node id
        EXPECT_EQ(e.bytes[10], 3);
    }
    EXPECT_EQ(uploads, 1);
    {
        auto lock = rig.gateway->Lock();
        EXPECT_EQ(rig.model->Uploads(), 1);
        EXPECT_EQ(rig.model->Version(), "0105");
    }

    // The repeated connection finds the new version: no upload, the head runs.
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
    EXPECT_STREQ(rig.head->m_Version, "RIQ112 V0105");
    {
        auto lock = rig.gateway->Lock();
        EXPECT_EQ(rig.model->Uploads(), 1);
    }
    ASSERT_TRUE(rig.CycleUntil([&] { return rig.AllInputModulesArrived(); }));
    EXPECT_TRUE(rig.emergency);
    {
        auto lock = rig.gateway->Lock();
        rig.model->SetDigitalInput(3, 8, false);
    }
    EXPECT_TRUE(rig.CycleUntil([&] { return !rig.plotterEmergency; }));
}

} // namespace
