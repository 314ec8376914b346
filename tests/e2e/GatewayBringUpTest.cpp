// The bring-up of a gateway and its nodes against the simulator, and the exchanges once it runs.
#include <gtest/gtest.h>

#include <cstring>

#include "GatewayRig.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<sim::JournalEntry> CommandsOf(const sim::SimGateway& g, uint32_t code) {
    std::vector<sim::JournalEntry> out;
    for (const auto& e : g.Journal())
        if (e.kind == sim::JournalEntry::Command && e.code == code) out.push_back(e);
    return out;
}

struct Rig : GatewayRig {
    Rig() {
        fan = gateway->AddNode(0, 12, std::make_unique<sim::SimNode>());
        servo = gateway->AddNode(1, 14, std::make_unique<sim::SimNode>());
        EXPECT_TRUE(gateway->Start());
        nodeFan = AddNode("Fan1", 2, 0, 12, 2, 2, 14);
        nodeServo = AddNode("Belt", 2, 1, 14, 1, 1);
    }
    sim::SimNode* fan = nullptr;
    sim::SimNode* servo = nullptr;
    ACC_DEV* nodeFan = nullptr;
    ACC_DEV* nodeServo = nullptr;
};

} // namespace

TEST(GatewayBringUp, FollowsTheOrderOfTheStepsAndLeavesTheThreadsRunning) {
    Rig rig;
    ASSERT_TRUE(rig.nodeFan && rig.nodeServo);
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;

    // Versions, line set-up, the node configuration of the node with configuration bytes, the
    // line start and its state poll, one announcement per receive PDO, the guarding writes of
    // each node, then operational.
    const std::vector<uint32_t> expected = {0, 5, 15, 1, 6, 7, 10, 10, 10, 2, 2, 2, 2, 4};
    EXPECT_EQ(rig.gateway->Commands(), expected);

    const auto lineParams = CommandsOf(*rig.gateway, 15);
    ASSERT_EQ(lineParams.size(), 1u);
    EXPECT_EQ(lineParams[0].bytes[4], 1);   // line 0 has nodes
    EXPECT_EQ(lineParams[0].bytes[5], 1);   // line 1 has nodes
    const auto announced = CommandsOf(*rig.gateway, 10);
    ASSERT_EQ(announced.size(), 3u);
    const int expectedPlaces[3][3] = {{1, 12, 1}, {2, 12, 2}, {3, 14, 1}};   // running, node, PDO
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(announced[i].bytes[4], expectedPlaces[i][0]);
        EXPECT_EQ(announced[i].bytes[7], expectedPlaces[i][1]);
        EXPECT_EQ(announced[i].bytes[8], expectedPlaces[i][2]);
    }
    // Guarding: 250 ms and factor 5, little-endian.
    EXPECT_EQ(rig.fan->Store().Value(0x100C, 0), 250u);
    EXPECT_EQ(rig.fan->Store().Value(0x100D, 0), 5u);
    EXPECT_EQ(rig.servo->Store().Value(0x100C, 0), 250u);
    uint8_t config[8];
    ASSERT_TRUE(rig.gateway->NodeConfig(0, 12, config));
    EXPECT_EQ(config[0], 14);
    EXPECT_FALSE(rig.gateway->NodeConfig(1, 14, config));   // first byte 0: none sent

    // Every transmit PDO left once with the first flush.
    // (the data connection is read on a thread of its own: its records may still be on the way)
    uint64_t v;
    EXPECT_TRUE(rig.gateway->WaitFor([&] {
        return rig.gateway->RxPdo(0, 12, 1, &v) && rig.gateway->RxPdo(0, 12, 2, &v) && rig.gateway->RxPdo(1, 14, 1, &v);
    }, 3000));
    EXPECT_TRUE(rig.nodeFan->m_Connected.load());

    // The watchdog runs.
    EXPECT_TRUE(rig.gateway->WaitFor([&] { return !CommandsOf(*rig.gateway, 13).empty(); }, 5000));
    const auto wd = CommandsOf(*rig.gateway, 13);
    ASSERT_FALSE(wd.empty());
    EXPECT_EQ(Le32(wd[0].bytes, 4), 1000u);
}

TEST(GatewayBringUp, SdoRoundTripAndRefusal) {
    Rig rig;
    ASSERT_TRUE(theFieldBus.Connect(nullptr));
    rig.fan->Store().Seed(0x2001, 3, 0x11223344, 4);
    uint8_t buf[8] = {};
    EXPECT_EQ(rig.nodeFan->ReadSdoOrdered(0x2001, 3, 4, buf, nullptr), 4);
    EXPECT_EQ(buf[0], 0x44);
    EXPECT_EQ(buf[3], 0x11);
    EXPECT_TRUE(rig.nodeFan->WriteSdoValue(0x2002, 1, 2, 0xBEEF, nullptr));
    EXPECT_EQ(rig.fan->Store().Value(0x2002, 1), 0xBEEFu);

    // A refused read without the report flag: 0, logged, no fault.
    rig.fan->Store().Refuse(0x2003, 0, sim::SDO_ABORT_NO_OBJECT);
    const int32_t mark = theLog.WriteCount();
    EXPECT_EQ(rig.nodeFan->ReadSDO(0x2003, 0, 2, buf, false), 0);
    EXPECT_EQ(CountLines(mark, "ReadSDO failed: node=12 id=0x2003 subid=0 len=2"), 1);
    EXPECT_EQ(theFieldBus.GetError().code, 0);
    // Reported, and a refused write: 413 first, which stays.
    EXPECT_EQ(rig.nodeFan->ReadSDO(0x2003, 0, 2, buf, true), 0);
    EXPECT_EQ(theFieldBus.GetError().code, 413);
    EXPECT_EQ(theFieldBus.GetError().value, 12);
}

TEST(GatewayBringUp, ProcessDataBothWays) {
    Rig rig;
    ASSERT_TRUE(theFieldBus.Connect(nullptr));
    // PC to node: a changed transmit PDO leaves with the cycle's flush as one 'b' record.
    uint64_t image = 0x0102030405060708ull;
    memcpy(rig.nodeFan->m_TxPdo[1].m_pVariable, &image, 8);
    theFieldBus.CycleTx();
    uint64_t got = 0;
    ASSERT_TRUE(rig.gateway->WaitFor([&] { return rig.gateway->RxPdo(0, 12, 2, &got) && got == image; }, 3000));

    // Node to PC: records reach the node's ring through the receive thread.
    rig.gateway->SendPdo(0, 12, 1, 0xAABBCCDDull);
    rig.gateway->SendPdo(0, 12, 1, 0xAABBCCDEull);
    ASSERT_TRUE(rig.gateway->WaitFor([&] { return rig.nodeFan->RingPending() == 2; }, 3000));
    // One value per PDO and cycle, in order.
    theFieldBus.CycleRx();
    EXPECT_EQ(rig.nodeFan->m_RxPdo[0].m_Data.load(), 0xAABBCCDDull);
    theFieldBus.CycleRx();
    EXPECT_EQ(rig.nodeFan->m_RxPdo[0].m_Data.load(), 0xAABBCCDEull);
    EXPECT_EQ(rig.nodeFan->m_RxCount.load(), 2u);
}

namespace {
// A model that offers the value of its member as its transmit PDO 1 at every step.
struct Offering : sim::SimNode {
    uint64_t value = 7;
    void Step(const sim::StepContext&, sim::NodeOutput& out) override { out.TransmitPdo(1, value); }
};
} // namespace

TEST(GatewayBringUp, AModelsTransmitPdoLeavesOnChangeOnly) {
    GatewayRig rig(2, sim::GatewayOptions{.stepUs = 0});
    Offering* model = rig.gateway->AddNode(0, 5, std::make_unique<Offering>());
    ASSERT_TRUE(rig.gateway->Start());
    ACC_DEV* node = rig.AddNode("IO", 2, 0, 5, 1, 0);
    ASSERT_TRUE(theFieldBus.Connect(nullptr));
    // Operational: the first image goes out once.
    rig.gateway->Advance(1000);
    ASSERT_TRUE(rig.gateway->WaitFor([&] { return node->m_RxCount.load() == 1; }, 3000));
    rig.gateway->Advance(1000);   // unchanged: nothing
    {
        auto lock = rig.gateway->Lock();
        model->value = 8;
    }
    rig.gateway->Advance(1000);
    ASSERT_TRUE(rig.gateway->WaitFor([&] { return node->m_RxCount.load() == 2; }, 3000));
    theFieldBus.CycleRx();
    theFieldBus.CycleRx();
    EXPECT_EQ(node->m_RxPdo[0].m_Data.load(), 8u);
}

TEST(GatewayBringUp, LineThreeNodesAndNodesWithoutGuarding) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> nodes;   // (line, node id)
        std::vector<uint32_t> commands;
    } cases[] = {
        {"line 3 only", {{3, 4}, {3, 9}}, {0, 5, 15, 9, 10, 10, 2, 2, 2, 2, 11, 12}},
        {"lines 0 and 3", {{3, 4}, {0, 7}}, {0, 5, 15, 6, 7, 9, 10, 10, 2, 2, 2, 2, 4, 11, 12}},
    };
    for (const Case& c : cases) {
        GatewayRig rig;
        std::vector<sim::SimNode*> models;
        for (auto [line, id] : c.nodes) models.push_back(rig.gateway->AddNode(line, id, std::make_unique<sim::SimNode>()));
        ASSERT_TRUE(rig.gateway->Start());
        std::vector<ACC_DEV*> nodes;
        for (auto [line, id] : c.nodes) nodes.push_back(rig.AddNode("N", 2, line, id, 1, 1));
        nodes[0]->m_Options = 1;   // no node guarding for the first
        ASSERT_TRUE(theFieldBus.Connect(nullptr)) << c.name;
        EXPECT_EQ(rig.gateway->Commands(), c.commands) << c.name;
        const auto list = CommandsOf(*rig.gateway, 9);
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].bytes[9], 1) << c.name;
        EXPECT_EQ(list[0].bytes[17], 4) << c.name;
        EXPECT_EQ(models[0]->Store().Value(0x100C, 0, 99), 0u) << c.name;
        EXPECT_EQ(models[0]->Store().Value(0x100D, 0, 99), 0u) << c.name;
        EXPECT_EQ(models[1]->Store().Value(0x100C, 0), 250u) << c.name;
    }
}

namespace {
// A node whose read replies carry the object's true size (4 bytes) whatever length was asked.
struct TrueSize : sim::SimNode {
    uint32_t SdoRead(uint16_t, uint8_t, size_t, std::vector<uint8_t>& data) override {
        data = {0x11, 0x22, 0x33, 0x44};
        return 0;
    }
};
} // namespace

TEST(GatewayBringUp, AReadReplyWithTheObjectsTrueSizeGivesTheLengthAsked) {
    GatewayRig rig;
    rig.gateway->AddNode(1, 14, std::make_unique<TrueSize>());
    ASSERT_TRUE(rig.gateway->Start());
    ACC_DEV* node = rig.AddNode("Belt", 2, 1, 14, 1, 1);
    ASSERT_TRUE(theFieldBus.Connect(nullptr));
    uint8_t buf[4] = {0, 0, 0xEE, 0xEE};
    EXPECT_EQ(node->ReadSdoOrdered(0x301C, 0x0C, 2, buf, "2"), 2);
    EXPECT_EQ(buf[0], 0x22);   // swapped by the pattern
    EXPECT_EQ(buf[1], 0x11);
    EXPECT_EQ(buf[2], 0xEE);   // nothing beyond the length asked
    EXPECT_EQ(theFieldBus.GetError().code, 0);
}

TEST(GatewayBringUp, MoreThan64TransmitRecordsOfOneCycleAllLeave) {
    GatewayRig rig;
    for (int id = 1; id <= 9; ++id) rig.gateway->AddNode(0, id, std::make_unique<sim::SimNode>());
    ASSERT_TRUE(rig.gateway->Start());
    for (int id = 1; id <= 9; ++id) ASSERT_NE(rig.AddNode("N", 2, 0, id, 0, 8), nullptr);
    ASSERT_TRUE(theFieldBus.Connect(nullptr));   // 72 records in the first flush
    EXPECT_TRUE(rig.gateway->WaitFor([&] {
        int records = 0;
        for (const auto& e : rig.gateway->Journal()) records += e.kind == sim::JournalEntry::TxPdo ? 1 : 0;
        return records == 72;
    }, 3000));
    uint64_t v;
    EXPECT_TRUE(rig.gateway->RxPdo(0, 9, 8, &v));
}
