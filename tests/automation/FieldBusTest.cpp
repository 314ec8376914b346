// The fieldbus manager: address parse, node creation, routing of received records, the cycle's
// receive and send, the first-fault record, connect, stop and deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "FakeAccessNode.h"
#include "automation/FieldBus.h"
#include "automation/KXFdrv.h"
#include "framework/Log.h"
#include "platform/Clock.h"

namespace {

struct Bus : ::testing::Test {
    plat::ScopedVirtualClock vc;
    FakeGateway gateway;
    KXFdrv drive;   // outlives the nodes that point to it (TearDown deletes them)
    void SetUp() override {
        vc.clock.AdvanceMs(10000);
        ResetFieldBus();
    }
    void TearDown() override { ResetFieldBus(); }

    FakeAccessNode* AddFake(const char* address, KXFdrv* device = nullptr) {
        return static_cast<FakeAccessNode*>(theFieldBus.AddDevice("dev", address, device));
    }
};

// ---- addresses ----------------------------------------------------------------------------------

struct AddressCase {
    const char* address;
    bool ok;
    uint16_t kind;
    int gateway, line, node;
};

TEST(DeviceAddress, ParseTable) {
    const AddressCase cases[] = {
        {"ixxat_can:5", true, ACC_KIND_XAT, 0, 0, 5},
        {"ixxat_can: 7", true, ACC_KIND_XAT, 0, 0, 7},          // leading blank
        {"ixxat_can:31x", true, ACC_KIND_XAT, 0, 0, 31},        // stops at the non-digit
        {"tirek_riq:1->can0:3", true, ACC_KIND_RIQ, 1, 0, 3},
        {"tirek_riq:2->can1:17", true, ACC_KIND_RIQ, 2, 1, 17},
        {"tirek_riq:12->can3:31", true, ACC_KIND_RIQ, 12, 3, 31},
        {"tirek_riq:4", true, ACC_KIND_RIQ, 4, 0, 0},           // no line: 0 and 0
        {"tirek_riq:1->can2:5", true, ACC_KIND_RIQ, 1, 0, 0},   // can2 is no line
        {"tirek_riq:1->can1:4,can0:9", true, ACC_KIND_RIQ, 1, 1, 4},   // can1 is looked for later
        {"tirek_riq:1->can0:32", false, 0, 0, 0, 0},            // node id beyond the table
        {"tirek_riq:1->can0:257", false, 0, 0, 0, 0},           // would alias node 1 in 8 bits
        {"ixxat_can:-1", false, 0, 0, 0, 0},
        {"ixxat_can:99999999999999999999", false, 0, 0, 0, 0},
        {"tirek_riq:256->can0:1", false, 0, 0, 0, 0},
        {"tirek_riq:-3->can0:1", false, 0, 0, 0, 0},
        {"can0:1", false, 0, 0, 0, 0},
        {" tirek_riq:1->can0:1", false, 0, 0, 0, 0},            // the prefix is at the start
        {"", false, 0, 0, 0, 0},
        {nullptr, false, 0, 0, 0, 0},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "(null)");
        DeviceAddress a;
        EXPECT_EQ(ParseDeviceAddress(c.address, &a), c.ok);
        EXPECT_EQ(a.kind, c.kind);
        if (!c.ok) continue;
        EXPECT_EQ(a.gateway, c.gateway);
        EXPECT_EQ(a.line, c.line);
        EXPECT_EQ(a.nodeId, c.node);
    }
}

// ---- nodes ----------------------------------------------------------------------------------------

TEST_F(Bus, AddDeviceEntersNodesInTheTableAndTheList) {
    ACC_DEV* xat = theFieldBus.AddDevice("Fan1", "ixxat_can:6", &drive);
    ACC_DEV* riq = AddFake("tirek_riq:1->can1:6");
    ACC_DEV* riq3 = AddFake("tirek_riq:1->can3:2");
    ASSERT_TRUE(xat && riq && riq3);
    EXPECT_STREQ(xat->m_Name, "Fan1");
    EXPECT_EQ(xat->m_pDevice, &drive);
    EXPECT_EQ(xat->m_Kind, ACC_KIND_XAT);
    EXPECT_EQ(theFieldBus.m_NodeTable[6], xat);
    EXPECT_EQ(theFieldBus.m_NodeTable[32 + 6], riq);
    EXPECT_EQ(theFieldBus.m_NodeTable[96 + 2], riq3);
    EXPECT_EQ(theFieldBus.FindNode(1, 6), riq);
    EXPECT_EQ(theFieldBus.FindNode(2, 6), nullptr);
    EXPECT_EQ(theFieldBus.FindNode(0, 32), nullptr);
    EXPECT_EQ(theFieldBus.m_Kinds, ACC_KIND_XAT | ACC_KIND_RIQ);
    ASSERT_EQ(theFieldBus.m_NodeCount, 3);
    EXPECT_EQ(theFieldBus.m_Nodes[0], xat);
    EXPECT_EQ(theFieldBus.m_Nodes[2], riq3);
}

TEST_F(Bus, RefusedDevicesGiveNoNodeAndALogLine) {
    ASSERT_NE(AddFake("tirek_riq:1->can0:3"), nullptr);
    struct Case { const char* address; const char* log; } cases[] = {
        {"tirek_riq:2->can0:3", "is taken by"},      // same line and node id, other gateway
        {"ixxat_can:3", "is taken by"},              // line 0 node 3 as well
        {"serial:3", "refused"},
        {"tirek_riq:1->can0:40", "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const int32_t mark = theLog.WriteCount();
        EXPECT_EQ(theFieldBus.AddDevice("dev", c.address, nullptr), nullptr);
        EXPECT_EQ(CountLogLines(mark, c.log), 1);
    }
    EXPECT_EQ(theFieldBus.m_NodeCount, 1);
    EXPECT_EQ(gateway.nodes.size(), 1u);   // a refused address creates no node

    // Without a gateway link a gateway address cannot make a node.
    theFieldBus.InstallGatewayLink(GatewayLink{});
    const int32_t mark = theLog.WriteCount();
    EXPECT_EQ(theFieldBus.AddDevice("dev", "tirek_riq:1->can1:3", nullptr), nullptr);
    EXPECT_EQ(CountLogLines(mark, "no gateway link"), 1);
}

TEST_F(Bus, SixtyFourNodesAtMost) {
    char address[40];
    for (int i = 0; i < 64; ++i) {
        snprintf(address, sizeof address, "tirek_riq:1->can%d:%d", i < 32 ? 0 : 1, i % 32);
        ASSERT_NE(AddFake(address), nullptr) << i;
    }
    EXPECT_EQ(theFieldBus.AddDevice("dev", "tirek_riq:1->can3:0", nullptr), nullptr);
    EXPECT_EQ(theFieldBus.m_NodeCount, 64);
}

TEST_F(Bus, DeleteAllEmptiesEverythingAndUnhooksTheDevice) {
    drive.m_pNode = AddFake("tirek_riq:1->can0:4", &drive);
    theFieldBus.AddDevice("x", "ixxat_can:5", nullptr);
    theFieldBus.DeleteAll();
    EXPECT_EQ(drive.m_pNode, nullptr);
    EXPECT_EQ(theFieldBus.m_NodeCount, 0);
    EXPECT_EQ(theFieldBus.m_Kinds, 0);
    for (ACC_DEV* n : theFieldBus.m_NodeTable) EXPECT_EQ(n, nullptr);
    // The places are free again.
    EXPECT_NE(AddFake("tirek_riq:1->can0:4"), nullptr);
}

// ---- receive ----------------------------------------------------------------------------------------

TEST_F(Bus, CycleRxTakesOneValuePerPdoPerCycle) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:2");
    uint64_t v1 = 0, v2 = 0;
    node->AddRxPdo(&v1, 0, 0);
    node->AddRxPdo(&v2, 0, 0);
    // PDO 1 twice, then PDO 2: the second value of PDO 1 and everything behind it waits.
    theFieldBus.ReceivePdo(0, 2, 1, 0xA1);
    theFieldBus.ReceivePdo(0, 2, 1, 0xA2);
    theFieldBus.ReceivePdo(0, 2, 2, 0xB1);
    EXPECT_EQ(node->m_RxCount, 3u);
    EXPECT_EQ(theFieldBus.m_RxFrames, 3u);
    EXPECT_TRUE(theFieldBus.m_PdoEvent.IsSet());

    struct Step { uint32_t updated; uint64_t v1, v2; } steps[] = {
        {0b01, 0xA1, 0}, {0b11, 0xA2, 0xB1}, {0b00, 0xA2, 0xB1}};
    for (const Step& s : steps) {
        EXPECT_TRUE(theFieldBus.CycleRx());
        EXPECT_EQ(node->m_RxUpdated, s.updated);
        EXPECT_EQ(v1, s.v1);
        EXPECT_EQ(v2, s.v2);
    }
    // Stamps: the bus's received count when the value arrived.
    EXPECT_EQ(node->m_RxPdo[0].m_Stamp, 1u);
    EXPECT_EQ(node->m_RxPdo[1].m_Stamp, 2u);
}

// A packet's records as the receive thread takes them: each is in its ring and counted on its
// node at once; the bus count and the event follow once, when the batch is flushed.
TEST_F(Bus, ABatchSignalsTheLoopOnceAfterItsLastRecord) {
    FakeAccessNode* a = AddFake("tirek_riq:1->can0:2");
    FakeAccessNode* b = AddFake("tirek_riq:1->can1:3");
    uint64_t va = 0, vb = 0;
    a->AddRxPdo(&va, 0, 0);
    b->AddRxPdo(&vb, 0, 0);
    theFieldBus.m_PdoEvent.TryConsume();
    {
        FieldBus::ReceiveBatch batch(theFieldBus);
        EXPECT_TRUE(batch.Pdo(0, 2, 1, 0xA1));
        EXPECT_TRUE(batch.Pdo(1, 3, 1, 0xB1));
        EXPECT_FALSE(batch.Pdo(0, 7, 1, 0xC1));   // no node there: not taken, not counted
        EXPECT_TRUE(batch.Pdo(0, 2, 1, 0xA2));
        EXPECT_EQ(a->RingPending(), 2u);
        EXPECT_EQ(b->RingPending(), 1u);
        EXPECT_EQ(a->m_RxCount, 2u);
        EXPECT_EQ(theFieldBus.m_RxFrames, 0u);
        EXPECT_FALSE(theFieldBus.m_PdoEvent.IsSet());
        batch.Flush();
        EXPECT_EQ(theFieldBus.m_RxFrames, 3u);
        EXPECT_TRUE(theFieldBus.m_PdoEvent.TryConsume());
        batch.Flush();   // nothing new: the event stays clear
        EXPECT_FALSE(theFieldBus.m_PdoEvent.IsSet());
        EXPECT_TRUE(batch.Pdo(1, 3, 1, 0xB2));   // a new hold; its end flushes it
    }
    EXPECT_EQ(theFieldBus.m_RxFrames, 4u);
    EXPECT_TRUE(theFieldBus.m_PdoEvent.TryConsume());
    // Stamps: the bus's count when each record came, numbered on within the batch.
    theFieldBus.CycleRx();
    EXPECT_EQ(a->m_RxPdo[0].m_Stamp, 0u);
    EXPECT_EQ(b->m_RxPdo[0].m_Stamp, 1u);
    theFieldBus.CycleRx();
    EXPECT_EQ(a->m_RxPdo[0].m_Stamp, 2u);
    EXPECT_EQ(b->m_RxPdo[0].m_Stamp, 3u);
    EXPECT_EQ(va, 0xA2u);
    EXPECT_EQ(vb, 0xB2u);
}

TEST_F(Bus, ABurstIsAppliedInOrderOverSeveralCycles) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:2");
    uint64_t v = 0;
    node->AddRxPdo(&v, 0, 0);
    for (uint64_t i = 1; i <= 50; ++i) theFieldBus.ReceivePdo(0, 2, 1, i * 3);
    for (uint64_t i = 1; i <= 50; ++i) {
        theFieldBus.CycleRx();
        ASSERT_EQ(v, i * 3);
        ASSERT_EQ(node->m_RxUpdated, 1u);
    }
    theFieldBus.CycleRx();
    EXPECT_EQ(node->m_RxUpdated, 0u);
    EXPECT_EQ(node->RingPending(), 0u);
}

TEST_F(Bus, DirectPdosKeepTheNewestAndFlagOnlyAChange) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can1:9");
    uint64_t queued = 0, direct = 0;
    node->AddRxPdo(&queued, 0, 0);
    node->AddRxPdo(&direct, 0, PDO_DIRECT);
    EXPECT_EQ(node->m_HasDirect, 1u);
    theFieldBus.ReceivePdo(1, 9, 2, 5);
    theFieldBus.ReceivePdo(1, 9, 2, 6);    // replaces 5
    EXPECT_EQ(node->RingPending(), 0u);    // direct values never queue
    theFieldBus.CycleRx();
    EXPECT_EQ(direct, 6u);
    EXPECT_EQ(node->m_RxUpdated, 0b10u);
    theFieldBus.ReceivePdo(1, 9, 2, 6);    // the variable holds it already
    theFieldBus.CycleRx();
    EXPECT_EQ(node->m_RxUpdated, 0u);
    EXPECT_EQ(node->m_RxPdo[1].m_Stamp, 2u);
}

TEST_F(Bus, ReceivedRecordsWithBadIndexesAreRefusedAndLoggedOnce) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:2");
    uint64_t v = 0;
    node->AddRxPdo(&v, 0, 0);
    const int32_t mark = theLog.WriteCount();
    struct Case { int line, node, n; } bad[] = {{2, 2, 1}, {4, 2, 1}, {0, 32, 1}, {-1, 0, 1},
                                                {0, 2, 0}, {0, 2, 2}, {0, 2, 9}, {0, 2, 300}};
    for (int round = 0; round < 2; ++round)
        for (const Case& c : bad) EXPECT_FALSE(theFieldBus.ReceivePdo(c.line, c.node, c.n, 1));
    EXPECT_FALSE(theFieldBus.ReceivePdo(0, 3, 1, 1));   // no node there: ignored, not logged
    EXPECT_EQ(CountLogLines(mark, "Received record for line"), 1);
    EXPECT_EQ(CountLogLines(mark, "Received PDO"), 1);
    EXPECT_EQ(node->RingPending(), 0u);
    EXPECT_EQ(theFieldBus.m_RxFrames, 0u);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(theFieldBus.ReceiveEmcy(3, 40, 0x1000, 1, data));
}

TEST_F(Bus, EmergencyIsStoredAndLoggedWhenItsCodeIsNotZero) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:2");
    const uint8_t data[5] = {0xA, 0xB, 0xC, 0xD, 0xE};
    const int32_t mark = theLog.WriteCount();
    EXPECT_TRUE(theFieldBus.ReceiveEmcy(0, 2, 0x2310, 4, data));
    EXPECT_EQ(CountLogLines(mark, "EMCY: value=0x2310, register=4, err_data=0A,0B,0C,0D,0E"), 1);
    EXPECT_EQ(node->m_Emcy.m_ErrorCode, 0x2310);
    EXPECT_EQ(node->m_Emcy.m_Data[4], 0xE);
    EXPECT_TRUE(theFieldBus.ReceiveEmcy(0, 2, 0, 0, data));
    EXPECT_EQ(node->m_Emcy.m_ErrorCode, 0);
    EXPECT_EQ(CountLogLines(mark, "EMCY"), 1);
}

TEST_F(Bus, AFullRingStores425StopsTheBusAndDropsWhatWaits) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can1:5");
    uint64_t v = 0;
    node->AddRxPdo(&v, 0, 0);
    node->AddRxPdo(nullptr, 0, 0);
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(theFieldBus.ReceivePdo(1, 5, 1, uint64_t(i + 1)));
    EXPECT_FALSE(theFieldBus.HasError());
    EXPECT_EQ(node->RingPending(), 127u);
    EXPECT_FALSE(theFieldBus.ReceivePdo(1, 5, 2, 999));
    const FieldBusError e = theFieldBus.GetError();
    EXPECT_EQ(e.code, 425);
    EXPECT_EQ(e.sub, 32 + 5);
    EXPECT_EQ(e.value, 2);
    EXPECT_EQ(node->stops, 1);
    EXPECT_EQ(node->disconnects, 1);
    EXPECT_EQ(gateway.stopAlls, 1);
    EXPECT_FALSE(theFieldBus.CycleRx());
    EXPECT_EQ(node->m_RxUpdated, 0u);   // the waiting values were discarded
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(node->RingPending(), 0u);
}

// ---- send ---------------------------------------------------------------------------------------

TEST_F(Bus, CycleTxSendsChangesWithMasksAndEveryPdoFirst) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:7");
    FakeAccessNode* idle = AddFake("tirek_riq:1->can0:8");   // never connected
    ACC_DEV* xat = theFieldBus.AddDevice("x", "ixxat_can:9", nullptr);
    uint64_t a = 0x1122, b = 0;
    node->AddTxPdo(&a, 0);
    node->AddTxPdo(&b, 0);
    node->AddTxPdo(nullptr, 0x222);
    idle->AddTxPdo(nullptr, 0);
    xat->AddTxPdo(nullptr, 0);
    // Before the first send the variable takes the value the last-sent marker was given.
    b = 0xFF;
    node->m_Connected = 1;

    EXPECT_TRUE(theFieldBus.CycleTx());
    using Sent = std::vector<std::pair<int, uint64_t>>;
    EXPECT_EQ(node->sent, (Sent{{1, 0x1122}, {2, 0xFF}, {3, 0}}));
    EXPECT_EQ(gateway.flushes, 1);
    node->sent.clear();
    EXPECT_TRUE(theFieldBus.CycleTx());
    EXPECT_TRUE(node->sent.empty());

    struct Step { uint64_t a, andMask, orMask; bool sends; uint64_t value; } steps[] = {
        {0x1123, ~0ull, 0, true, 0x1123},
        {0x1123, ~0ull, 0, false, 0},
        {0x1123, ~0xFull, 0x8000, true, 0x9120},   // the monitor forces bits
        {0x1120, ~0xFull, 0x8000, false, 0},       // masked value unchanged
        {0x1120, ~0ull, 0, true, 0x1120},
    };
    for (const Step& s : steps) {
        a = s.a;
        node->m_TxPdo[0].m_AndMask = s.andMask;
        node->m_TxPdo[0].m_OrMask = s.orMask;
        node->sent.clear();
        theFieldBus.CycleTx();
        EXPECT_EQ(node->sent, (s.sends ? Sent{{1, s.value}} : Sent{}));
    }
    EXPECT_EQ(node->m_TxCount, 6u);
    EXPECT_EQ(theFieldBus.m_TxFrames, 6u);
    EXPECT_TRUE(idle->sent.empty());
    EXPECT_EQ(idle->m_TxCount, 0u);

    node->cycleTxResult = false;
    EXPECT_FALSE(theFieldBus.CycleTx());
}

TEST_F(Bus, LogFlagsLogEveryValueSentOrReceived) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:7");
    uint64_t out = 0xAB;
    node->AddTxPdo(&out, 0);
    node->AddRxPdo(nullptr, 0, 0);
    node->AddRxPdo(nullptr, 0, PDO_DIRECT);
    node->m_Connected = 1;
    const int32_t mark = theLog.WriteCount();
    theFieldBus.ReceivePdo(0, 7, 1, 1);
    theFieldBus.CycleTx();
    EXPECT_EQ(CountLogLines(mark, "PDO"), 0);
    node->m_LogRxPdo = 1;
    node->m_LogTxPdo = 1;
    theFieldBus.ReceivePdo(0, 7, 2, 0x1234);
    out = 0xABCDEF;
    theFieldBus.CycleTx();
    theFieldBus.CycleTx();   // unchanged: not sent, not logged
    EXPECT_EQ(CountLogLines(mark, "RxPDO2=0x0000000000001234"), 1);
    EXPECT_EQ(CountLogLines(mark, "TxPDO1=0x0000000000ABCDEF"), 1);
    EXPECT_EQ(CountLogLines(mark, "PDO"), 2);
}

TEST_F(Bus, TransmitAndReceivePdoDefaults) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:7");
    for (int i = 0; i < 9; ++i) node->AddTxPdo(nullptr, i == 1 ? 0x333 : 0);
    for (int i = 0; i < 9; ++i) node->AddRxPdo(nullptr, 0, 0);
    EXPECT_EQ(node->m_TxPdoCount, 8);
    EXPECT_EQ(node->m_RxPdoCount, 8);
    const uint16_t tx[8] = {0x200, 0x333, 0x400, 0x500, 0, 0, 0, 0};
    const uint16_t rx[8] = {0x180, 0x280, 0x380, 0x480, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(node->m_TxPdo[i].m_CobId, tx[i]);
        EXPECT_EQ(node->m_RxPdo[i].m_CobId, rx[i]);
        EXPECT_EQ(node->m_TxPdo[i].m_pVariable, node->m_TxPdo[i].m_OwnBlock);
        EXPECT_EQ(node->m_RxPdo[i].m_pVariable, &node->m_RxPdo[i].m_Data);
    }
    // A receive PDO bound to its own data field takes the ring's value there.
    theFieldBus.ReceivePdo(0, 7, 3, 77);
    theFieldBus.CycleRx();
    EXPECT_EQ(node->m_RxPdo[2].m_Data, 77u);
    EXPECT_EQ(node->m_RxUpdated, 0b100u);
}

// ---- faults ---------------------------------------------------------------------------------------

TEST_F(Bus, FaultTableStickyAndStopping) {
    struct Case { int code; bool clears; bool stops; } cases[] = {
        {400, true, false}, {413, true, false}, {418, true, false}, {419, false, true},
        {420, false, true}, {421, false, true}, {422, true, true}, {424, true, true},
        {425, true, true}, {426, true, false}, {427, false, false}, {434, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ResetFieldBus();
        FakeAccessNode* node = AddFake("tirek_riq:1->can0:1");
        node->m_Connected = 1;
        theFieldBus.SetError(c.code, 3, 4, nullptr);
        EXPECT_EQ(node->disconnects, c.stops ? 1 : 0);
        EXPECT_EQ(node->m_Connected, c.stops ? 0 : 1);
        EXPECT_FALSE(theFieldBus.CycleRx());
        EXPECT_EQ(theFieldBus.ClearError(), c.clears);
        EXPECT_EQ(theFieldBus.GetError().code, c.clears ? 0 : c.code);
        // The next connect clears every fault, sticky ones included.
        EXPECT_TRUE(theFieldBus.Connect(nullptr));
        EXPECT_FALSE(theFieldBus.HasError());
    }
}

TEST_F(Bus, OnlyTheFirstFaultIsKept) {
    theFieldBus.SetError(426, 0, 5, nullptr);
    theFieldBus.SetError(414, 0, 6, nullptr);
    theFieldBus.SetError(419, 1, 2, nullptr);   // does not stop either: nothing stored
    const FieldBusError e = theFieldBus.GetError();
    EXPECT_EQ(e.code, 426);
    EXPECT_EQ(e.value, 5);
    EXPECT_FALSE(theFieldBus.m_Stopped);
}

TEST_F(Bus, TwoThreadsStoringAtOnceKeepOneWholeRecord) {
    for (int round = 0; round < 200; ++round) {
        ResetFieldBus();
        std::thread t([] { theFieldBus.SetError(413, 13, 130, nullptr); });
        theFieldBus.SetError(414, 14, 140, nullptr);
        t.join();
        const FieldBusError e = theFieldBus.GetError();
        ASSERT_TRUE((e.code == 413 && e.sub == 13 && e.value == 130) ||
                    (e.code == 414 && e.sub == 14 && e.value == 140));
    }
}

TEST_F(Bus, ReportInitErrorTable) {
    struct Case { int result; int fault; int alarm; } cases[] = {
        {0, 0, 0}, {1, 400, 0}, {2, 0, 431}, {3, 0, 432}, {4, 0, 429},
        {5, 0, 433}, {6, 0, 430}, {7, 0, 428}, {8, 0, 0}, {-1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ResetFieldBus();
        ACC_DEV* node = AddFake("tirek_riq:1->can0:12", &drive);
        node->ReportInitError(c.result);
        const FieldBusError e = theFieldBus.GetError();
        EXPECT_EQ(e.code, c.fault);
        if (c.fault) {
            EXPECT_EQ(e.value, 12);
        }
        ASSERT_EQ(RecordedAlarms().size(), c.alarm ? 1u : 0u);
        if (!c.alarm) continue;
        const AlarmRecord& a = RecordedAlarms()[0];
        EXPECT_EQ(a.device, &drive);
        EXPECT_EQ(a.code, c.alarm);
        EXPECT_EQ(a.axis, -1);
        EXPECT_EQ(a.sub1, 0);
        EXPECT_EQ(a.sub2, 0);
        EXPECT_EQ(a.text, "");
    }
    // Restart needed while another fault is stored: that fault stays.
    ResetFieldBus();
    ACC_DEV* node = AddFake("tirek_riq:1->can0:12", &drive);
    theFieldBus.SetError(413, 0, 1, nullptr);
    node->ReportInitError(1);
    EXPECT_EQ(theFieldBus.GetError().code, 413);
}

// ---- connect and stop -----------------------------------------------------------------------------

TEST_F(Bus, ConnectWithoutNodesDoesNothing) {
    theFieldBus.SetError(413, 0, 0, nullptr);
    EXPECT_TRUE(theFieldBus.Connect(nullptr));
    EXPECT_EQ(theFieldBus.m_LogChannel, 0);
    EXPECT_EQ(theFieldBus.GetError().code, 413);
    EXPECT_EQ(gateway.starts, 0);
}

static void progressSink(const char*) {}

TEST_F(Bus, ConnectStartsGatewaysAndArmsEveryReceivePdo) {
    FakeAccessNode* a = AddFake("tirek_riq:1->can0:1");
    FakeAccessNode* b = AddFake("tirek_riq:1->can1:1");
    a->AddRxPdo(nullptr, 0, 0);
    a->AddRxPdo(nullptr, 0, 0);
    b->AddRxPdo(nullptr, 0, 0);
    theFieldBus.SetError(427, 0, 0, nullptr);
    EXPECT_TRUE(theFieldBus.Connect(&progressSink));
    EXPECT_NE(theFieldBus.m_LogChannel, 0);
    EXPECT_EQ(theFieldBus.m_Progress, &progressSink);
    EXPECT_FALSE(theFieldBus.HasError());
    EXPECT_EQ(gateway.starts, 1);
    EXPECT_EQ(a->armed, (std::vector<int>{1, 2}));
    EXPECT_EQ(b->armed, (std::vector<int>{1}));
    EXPECT_EQ(a->m_Connected, 1);

    gateway.startResult = false;
    EXPECT_FALSE(theFieldBus.Connect(nullptr));
    EXPECT_EQ(a->armed.size(), 2u);   // a failed start arms nothing
}

TEST_F(Bus, ConnectWaitsThreeSecondsAfterAStopOnTheMonotonicClock) {
    AddFake("tirek_riq:1->can0:1");
    struct Case { int64_t afterStopMs; int64_t wallJumpS; int64_t minWaitMs, maxWaitMs; } cases[] = {
        {1000, 0, 2000, 2100},
        {0, 0, 3000, 3100},
        {3000, 0, 0, 0},
        {500, -3600, 2500, 2600},   // the wall clock set back an hour changes nothing
        {500, +3600, 2500, 2600},   // nor set forward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterStopMs);
        theFieldBus.Stop();
        vc.clock.AdvanceMs(c.afterStopMs);
        vc.clock.SetWall(plat::WallNow().seconds + c.wallJumpS);
        const int64_t t0 = plat::PerfCounter();
        EXPECT_TRUE(theFieldBus.Connect(nullptr));
        const int64_t waited = plat::MsSince(t0);
        EXPECT_GE(waited, c.minWaitMs);
        EXPECT_LE(waited, c.maxWaitMs);
    }
}

TEST_F(Bus, APcInterfaceNodeFailsItsTransfersAndIsNeverSent) {
    ACC_DEV* node = theFieldBus.AddDevice("x", "ixxat_can:9", nullptr);
    node->AddTxPdo(nullptr, 0);
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_FALSE(node->SendSDO(0x1000, 0, 4, b));
    FieldBusError e = theFieldBus.GetError();
    EXPECT_EQ(e.code, 426);
    EXPECT_EQ(e.sub, 0);
    EXPECT_EQ(e.value, 9);
    EXPECT_TRUE(theFieldBus.ClearError());
    EXPECT_EQ(node->ReadSDO(0x1000, 0, 4, b, false), 0);
    EXPECT_EQ(theFieldBus.GetError().code, 426);
    EXPECT_TRUE(theFieldBus.Connect(nullptr));   // nothing to start
    EXPECT_EQ(gateway.starts, 0);
    EXPECT_EQ(node->m_Connected, 0);
    EXPECT_TRUE(theFieldBus.CycleTx());
    EXPECT_EQ(node->m_TxCount, 0u);
}

// The gateway's receive thread stores a fault that stops the bus while the UI thread's stop is
// waiting for that very thread to end: neither may wait for the other.
TEST_F(Bus, AStopFromTheReceiveThreadDuringAStopDoesNotDeadlock) {
    AddFake("tirek_riq:1->can0:1");
    static std::atomic<bool> stopping{false};
    static std::thread* receiver = nullptr;
    stopping = false;
    std::thread rx([] {
        while (!stopping) std::this_thread::yield();
        theFieldBus.SetError(419, 0, 1, nullptr);   // stored; its stop finds the running one
    });
    receiver = &rx;
    gateway.onStopAll = [] {
        if (std::this_thread::get_id() == receiver->get_id()) return;   // never joins itself
        stopping = true;
        receiver->join();
    };
    theFieldBus.Stop();
    EXPECT_FALSE(rx.joinable());
    EXPECT_EQ(theFieldBus.GetError().code, 419);
    EXPECT_EQ(gateway.stopAlls, 1);
}

TEST_F(Bus, AFaultStoredByAStopStepDoesNotRestartTheStop) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:1");
    gateway.onStopAll = [] { theFieldBus.SetError(421, 0, 0, nullptr); };
    theFieldBus.Stop();
    EXPECT_EQ(theFieldBus.GetError().code, 421);
    EXPECT_EQ(gateway.stopAlls, 1);
    EXPECT_EQ(node->disconnects, 1);
}

// DeleteAll on a thread of its own, as the UI thread runs it.
class DeleteAllThread {
public:
    DeleteAllThread() : m_Thread([this] {
        theFieldBus.DeleteAll();
        m_Done = true;
    }) {}
    ~DeleteAllThread() { Join(); }
    // Real time, not the test's clock: long enough for a DeleteAll that does not wait to end.
    bool StillWaiting() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!m_Done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        return !m_Done;
    }
    // True when DeleteAll returned.
    bool Join() {
        if (m_Thread.joinable()) m_Thread.join();
        return m_Done;
    }

private:
    std::atomic<bool> m_Done{false};
    std::thread m_Thread;
};

// A stop runs on the receive thread; the UI thread's stop returns at once, and its DeleteAll
// waits until that stop has finished with the nodes.
TEST_F(Bus, DeleteAllWaitsForAStopOnAnotherThread) {
    AddFake("tirek_riq:1->can0:1");
    static std::atomic<int> phase{0};
    phase = 0;
    gateway.onStopAll = [] {
        phase = 1;
        while (phase != 2) std::this_thread::yield();
    };
    std::thread rx([] { theFieldBus.SetError(425, 0, 1, nullptr); });
    while (phase != 1) std::this_thread::yield();
    theFieldBus.Stop();   // returns: the other stop does the work
    DeleteAllThread ui;
    EXPECT_TRUE(ui.StillWaiting());
    phase = 2;
    rx.join();
    EXPECT_TRUE(ui.Join());
    EXPECT_EQ(theFieldBus.m_NodeCount, 0);
}


// A receive thread is still handling a record (here: it is writing the record's log line) when
// the UI thread deletes the nodes: DeleteAll waits until the record is done with its node.
TEST_F(Bus, DeleteAllWaitsForARecordBeingReceived) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:1");
    node->AddRxPdo(nullptr, 0, 0);
    node->m_LogRxPdo = 1;
    static std::atomic<int> phase{0};
    static std::atomic<std::thread::id> receiver{};
    phase = 0;
    theLog.SetNewLineCallback(
        [](void*) {
            if (std::this_thread::get_id() != receiver.load()) return;
            phase = 1;   // inside ReceivePdo, past the ring
            while (phase != 2) std::this_thread::yield();
        },
        nullptr);
    std::thread rx([] {
        receiver = std::this_thread::get_id();
        theFieldBus.ReceivePdo(0, 1, 1, 7);
    });
    while (phase != 1) std::this_thread::yield();
    DeleteAllThread ui;
    EXPECT_TRUE(ui.StillWaiting());
    phase = 2;
    rx.join();
    EXPECT_TRUE(ui.Join());
    theLog.SetNewLineCallback(nullptr, nullptr);
    EXPECT_EQ(theFieldBus.m_NodeCount, 0);
    EXPECT_EQ(theFieldBus.FindNode(0, 1), nullptr);
}

// A batch holds the nodes from its first record to its flush: DeleteAll on another thread waits
// for the flush.
TEST_F(Bus, DeleteAllWaitsForAHoldingBatch) {
    FakeAccessNode* node = AddFake("tirek_riq:1->can0:1");
    node->AddRxPdo(nullptr, 0, 0);
    FieldBus::ReceiveBatch batch(theFieldBus);
    ASSERT_TRUE(batch.Pdo(0, 1, 1, 7));
    DeleteAllThread ui;
    EXPECT_TRUE(ui.StillWaiting());
    EXPECT_EQ(node->RingPending(), 1u);   // the node is still there
    batch.Flush();
    EXPECT_TRUE(ui.Join());
    EXPECT_EQ(theFieldBus.m_NodeCount, 0);
    EXPECT_FALSE(batch.Pdo(0, 1, 1, 8));   // nothing to route to any more
}

} // namespace
