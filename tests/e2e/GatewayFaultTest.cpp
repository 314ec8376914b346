// What the link does when the gateway fails, falls silent or sends what it must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "GatewayRig.h"

namespace {

// The tests set a simulated gateway against the real field bus object, provoke a failure and read
// the outcome from the bus's error record, the log and the simulator's journal. Rig registers the
// model with the simulator and the matching node with the bus but starts nothing, so a test can
// arrange delays, refusals or node settings before Up(). Up() starts the simulator first and
// connects second. Faults that arise on the link's own threads are awaited with WaitUntil, since
// they appear some time after the trigger.
struct Rig : GatewayRig {
    explicit Rig(sim::GatewayOptions options = {}, std::vector<std::string> args = {})
        : GatewayRig(2, options, std::move(args)) {
        model = gateway->AddNode(0, 12, std::make_unique<sim::SimNode>());
        node = AddNode("Fan1", 2, 0, 12, 2, 1);
    }
    bool Up() { return gateway->Start() && theFieldBus.Connect(nullptr); }
    sim::SimNode* model = nullptr;
    ACC_DEV* node = nullptr;
};

int ErrorCode() { return theFieldBus.GetError().code; }

} // namespace

TEST(GatewayFault, SilentWatchdogReplyIsConnectionLostSub1) {
    Rig rig;
    // Command 13 is the watchdog. The bring-up itself does not send it, so Up() still succeeds and
    // the silence is met only once the link runs.
    rig.gateway->DelayReply(13, -1, -1);   // never answered
    ASSERT_TRUE(rig.Up());
    ASSERT_TRUE(WaitUntil([] { return ErrorCode() != 0; }));
    const FieldBusError e = theFieldBus.GetError();
    EXPECT_EQ(e.code, 427);
    EXPECT_EQ(e.sub, 1);
    EXPECT_FALSE(theFieldBus.ClearError());   // sticky
}

TEST(GatewayFault, WatchdogFailureIsConnectionLostSub2) {
    Rig rig;
    ASSERT_TRUE(rig.Up());
    // The mark is taken before the trigger, so the line cannot be logged ahead of the range that
    // is searched.
    const int32_t mark = theLog.WriteCount();
    rig.gateway->SetWatchdogStatus(3);
    ASSERT_TRUE(WaitUntil([] { return ErrorCode() != 0; }));
    EXPECT_EQ(theFieldBus.GetError().code, 427);
    EXPECT_EQ(theFieldBus.GetError().sub, 2);
    // The first 3 is the status set above; 3E8 is hexadecimal for 1000, the value the watchdog
    // command carries. The line has a wait of its own because the error may be visible before it
    // is logged.
    EXPECT_TRUE(WaitUntil([&] { return CountLines(mark, "RIQ204->Failure: 3,3E8,") == 1; }));
}

TEST(GatewayFault, NoWatchdogOptionSendsNoCommand13) {
    Rig rig({}, {"-no_watchdog"});
    ASSERT_TRUE(rig.Up());
    uint8_t b[2];
    // A read that works shows the command connection is alive, so the absence of watchdog commands
    // is not just a dead link.
    EXPECT_EQ(rig.node->ReadSDO(0x1000, 0, 2, b, true), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));   // more than two watchdog periods
    EXPECT_TRUE(rig.gateway->Commands(true) == rig.gateway->Commands(false));
}

TEST(GatewayFault, ALateReplyNeverAnswersTheNextRequest) {
    Rig rig;
    ASSERT_TRUE(rig.Up());
    // The two objects hold different values so that a mixed-up reply would show: 0x11 in the
    // second read would be the answer to the first. Both bytes of each value are equal, so byte
    // order plays no part.
    rig.model->Store().Seed(0x2000, 1, 0x1111, 2);
    rig.model->Store().Seed(0x2000, 2, 0x2222, 2);
    // Only one reply is held back, so the reads after the reconnect are answered normally.
    rig.gateway->DelayReply(3, 1500, 1);   // beyond the 1 s reply wait
    uint8_t b[2] = {};
    EXPECT_EQ(rig.node->ReadSDO(0x2000, 1, 2, b, true), 0);
    EXPECT_EQ(ErrorCode(), 427);           // the gateway fell silent
    // The next request does not get the late reply: it fails at once on the closed connection.
    EXPECT_EQ(rig.node->ReadSDO(0x2000, 2, 2, b, true), 0);
    EXPECT_EQ(b[0], 0);

    // The runtime's reconnect brings a fresh connection whose replies are right.
    theFieldBus.Stop();
    ASSERT_TRUE(theFieldBus.Connect(nullptr));
    EXPECT_EQ(rig.node->ReadSdoOrdered(0x2000, 2, 2, b, nullptr), 2);
    EXPECT_EQ(b[0], 0x22);
    EXPECT_EQ(rig.node->ReadSdoOrdered(0x2000, 1, 2, b, nullptr), 2);
    EXPECT_EQ(b[0], 0x11);
}

TEST(GatewayFault, DroppedLinkIsConnectionLostAndTheReconnectRecovers) {
    Rig rig;
    ASSERT_TRUE(rig.Up());
    rig.gateway->DropLink();
    ASSERT_TRUE(WaitUntil([] { return ErrorCode() != 0; }));
    EXPECT_EQ(ErrorCode(), 427);
    rig.gateway->ClearJournal();
    theFieldBus.Stop();
    ASSERT_TRUE(theFieldBus.Connect(nullptr)) << ErrorCode();
    EXPECT_EQ(rig.gateway->CommandConnects(), 2);
    // The new connection gets every transmit image again, changed or not. (A record of the old
    // connection may still be journaled late: only the records of the newest connection count.)
    EXPECT_TRUE(rig.gateway->WaitFor([&] {
        // One copy of the journal serves both loops, so they judge the same records even if more
        // arrive meanwhile.
        const auto journal = rig.gateway->Journal();
        uint64_t newest = 0;
        for (const auto& e : journal) newest = std::max(newest, e.kind == sim::JournalEntry::TxPdo ? e.connection : 0);
        int images = 0;
        for (const auto& e : journal) images += e.kind == sim::JournalEntry::TxPdo && e.connection == newest ? 1 : 0;
        return images == 1 && newest > 2;   // connections 1 and 2 were the first data and command ones
    }, 3000));
    rig.model->Store().Seed(0x2000, 0, 5, 1);
    uint8_t b = 0;
    EXPECT_EQ(rig.node->ReadSDO(0x2000, 0, 1, &b, true), 1);
    EXPECT_EQ(b, 5);
}

namespace {
// A device whose first configuration asks for a restart of the connection.
struct RestartOnce : KXFdrv {
    int configures = 0;
    // Returning 1 asks for the restart, 0 lets the bring-up go on. Were it 1 on each call, the
    // second Connect would not succeed either.
    int Configure() override { return ++configures == 1 ? 1 : 0; }
};
} // namespace

TEST(GatewayFault, ARestartRequestRepeatsTheBringUpOnTheOpenConnection) {
    RestartOnce device;   // outlives the rig's DeleteAll
    GatewayRig rig;
    rig.gateway->AddNode(0, 12, std::make_unique<sim::SimNode>());
    ASSERT_TRUE(rig.gateway->Start());
    device.m_pNode = theFieldBus.AddDevice("Fan1", "tirek_riq:2->can0:12", &device);
    ASSERT_NE(device.m_pNode, nullptr);
    EXPECT_FALSE(theFieldBus.Connect(nullptr));
    EXPECT_EQ(ErrorCode(), 400);
    ASSERT_TRUE(theFieldBus.Connect(nullptr));   // what the runtime does on 400
    EXPECT_EQ(device.configures, 2);
    EXPECT_EQ(rig.gateway->CommandConnects(), 1);
    // The first pass breaks off after the state poll (7). The second repeats those five commands
    // and goes on with the two guarding writes (2, 2) and operational (4). There is no 1 or 10, as
    // this node has no configuration bytes and no receive PDOs.
    const std::vector<uint32_t> expected = {0, 5, 15, 6, 7, 0, 5, 15, 6, 7, 2, 2, 4};
    EXPECT_EQ(rig.gateway->Commands(), expected);
}

TEST(GatewayFault, NoGatewayAfterFiveAttemptsIs441) {
    GatewayRig rig;   // the simulator never starts
    rig.AddNode("Fan1", 2, 0, 12, 1, 1);
    EXPECT_FALSE(theFieldBus.Connect(nullptr));
    const FieldBusError e = theFieldBus.GetError();
    EXPECT_EQ(e.code, 441);
    // The sub code carries the errno of the failed connect, and the value carries the gateway
    // number.
    EXPECT_EQ(e.sub, ECONNREFUSED);
    EXPECT_EQ(e.value, 2);
}

TEST(GatewayFault, CommandPortRefusedIsTheBootLoaderAndLeavesNoSocket) {
    Rig rig;
    ASSERT_TRUE(rig.gateway->Start());
    rig.gateway->RefuseCommandPort(true);
    // The gateway object exists as soon as a node is registered on it, before any connect. Calling
    // its Connect directly shows the return code 2 for this case.
    RIQ204* g = theGatewaysByNumber[2].load();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Connect(), 2);
    EXPECT_EQ(g->m_CommandSocket.load(), -1);
    // The data socket must be closed as well, although only the command port was refused.
    EXPECT_EQ(g->m_DataSocket.load(), -1);
    // A command after the close: false at once, nothing sent.
    uint8_t reply[64];
    EXPECT_FALSE(g->SendCmd(riq::VersionQuery(), reply));
    EXPECT_TRUE(rig.gateway->Commands().empty());
}

TEST(GatewayFault, FailedStepsAreExplainedByTheLineDetail) {
    struct Case {
        const char* name;
        int failing;           // the command answered with status 2
        uint32_t line0Status, line1Status, wordB;
        uint8_t nodeId;
        int code, sub, value;
    } cases[] = {
        {"line set-up, no devices on line 0", 5, 0x20, 0, 0x4, 0, 444, 1, 0},
        {"line set-up, no devices on line 1", 15, 0, 0x20, 0x4, 0, 444, 2, 0},
        {"node configuration, node not ready", 1, 0x20, 0, 0x400, 12, 445, 0, 12},
        {"line start, unknown", 6, 0x20, 0, 0x1, 0, 459, 0, 0},
        {"line state unreadable", 7, 0, 0, 0, 0, 443, 0, 0},
        {"nothing to explain", 5, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new rig for each row: the last row expects code 0, so no fault of an earlier row may
        // remain.
        Rig rig;
        // With a first byte of 0 no node configuration is sent, and the row that fails command 1
        // would have nothing to fail.
        rig.node->m_NodeConfig[0] = 14;
        // Command 7 fails each time it is sent, so no later read of the line state can succeed and
        // supply an explanation. The others fail once.
        rig.gateway->FailCommand(c.failing, 2, c.failing == 7 ? -1 : 1);
        rig.gateway->SetLineState(1, c.line0Status, c.line1Status);
        sim::LineDetail d;
        d.wordB = c.wordB;
        d.nodeId = c.nodeId;
        rig.gateway->SetLineDetail(c.line0Status & 0x20 ? 0 : 1, d);
        // Connect fails in the last row too, where the error code stays 0: the code alone does not
        // tell whether the bring-up worked.
        EXPECT_FALSE(rig.Up()) << c.name;
        const FieldBusError e = theFieldBus.GetError();
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.sub, c.sub) << c.name;
        EXPECT_EQ(e.value, c.value) << c.name;
    }
}

TEST(GatewayFault, LineStatusRecordsAskForTheLineDetail) {
    struct Case {
        const char* name;
        uint32_t wordA, wordB, wordC;
        int code, sub, value;
    } cases[] = {
        {"guarding failure", 1002, 0, 0x40, 419, 1, 12},
        {"unexpected preoperational", 1002, 0, 0x200, 446, 1, 12},
        {"general failure", 1002, 0, 0, 447, 1, 12},
        {"connection lost", 1001, 77, 0, 427, 1, 77},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.Up());
        sim::LineDetail d;
        d.wordA = c.wordA;
        d.wordB = c.wordB;
        d.wordC = c.wordC;
        d.nodeId = 12;
        rig.gateway->SetLineDetail(1, d);
        const int32_t mark = theLog.WriteCount();
        sim::LineStatusRecord r;
        r.general = 0x105;   // general state 5: only the line's bit asks
        r.line1Status = 0x20;
        rig.gateway->SendLineStatus(r);
        ASSERT_TRUE(WaitUntil([] { return ErrorCode() != 0; })) << c.name;
        const FieldBusError e = theFieldBus.GetError();
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.sub, c.sub) << c.name;
        EXPECT_EQ(e.value, c.value) << c.name;
        EXPECT_EQ(CountLines(mark, "LCanGenStatus: 5"), 1) << c.name;
        EXPECT_EQ(CountLines(mark, "    Can: 1, Node: 12, Module: 0"), 1) << c.name;
    }
}

TEST(GatewayFault, EmergencyReachesTheNode) {
    Rig rig;
    ASSERT_TRUE(rig.Up());
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    const int32_t mark = theLog.WriteCount();
    rig.gateway->SendEmergency(0, 12, 0x2310, 0x81, data);
    // The code is the signal for the rest: register, data and log line are checked below without a
    // wait, so the receive thread must be done with them when the code appears.
    ASSERT_TRUE(WaitUntil([&] { return rig.node->m_Emcy.m_ErrorCode.load() == 0x2310; }))
        << rig.gateway->DataConnects() << " " << rig.gateway->CommandConnects() << " " << rig.node->m_Emcy.m_ErrorCode.load();
    EXPECT_EQ(rig.node->m_Emcy.m_ErrorRegister.load(), 0x81);
    EXPECT_EQ(rig.node->m_Emcy.m_Data[4].load(), 5);
    // The value is logged in hexadecimal but the register in decimal: 0x81 is 129.
    EXPECT_EQ(CountLines(mark, "EMCY: value=0x2310, register=129, err_data=01,02,03,04,05"), 1);
    rig.gateway->SendEmergency(0, 12, 0, 0, data);   // code 0: stored, not logged
    ASSERT_TRUE(WaitUntil([&] { return rig.node->m_Emcy.m_ErrorCode.load() == 0; }));
    EXPECT_EQ(CountLines(mark, "EMCY:"), 1);
}

TEST(GatewayFault, MalformedRecordsAreRefusedAndTheStreamGoesOn) {
    Rig rig;
    ASSERT_TRUE(rig.Up());
    RIQ204* g = theGatewaysByNumber[2].load();
    std::vector<uint8_t> wrong(16, 0);
    wrong[0] = 'a';
    wrong[1] = 14;   // a transmit record's length byte
    wrong[3] = 0;
    wrong[4] = 12;
    wrong[5] = 1;
    rig.gateway->SendPacket(wrong);
    rig.gateway->SendRaw({0, 0});   // a packet of length 0
    std::vector<uint8_t> zero(16, 0);
    zero[0] = 'a';
    rig.gateway->SendPacket(zero);
    // The valid record goes last. The stream keeps its order, so once this one is in the ring the
    // three before it have been handled and the counters can be read. A pending count of 1 also
    // shows that none of them got into the ring.
    rig.gateway->SendPdo(0, 12, 1, 42);
    ASSERT_TRUE(WaitUntil([&] { return rig.node->RingPending() == 1; }));
    EXPECT_EQ(g->Refused(riq::REFUSED_WRONG_SIZE), 1u);
    // Two refusals: the packet of length 0 and the record whose own length byte is 0.
    EXPECT_EQ(g->Refused(riq::REFUSED_ZERO_LENGTH), 2u);
    EXPECT_EQ(ErrorCode(), 0);
}

TEST(GatewayFault, APacketLongerThan1500EndsTheReceiveThreadWithAFault) {
    Rig rig;
    ASSERT_TRUE(rig.Up());
    const int32_t mark = theLog.WriteCount();
    std::vector<uint8_t> raw = {0xDD, 0x05};   // 1501
    // The whole body follows the little-endian length 0x05DD, so the thread ends because of the
    // size and not because it waits for missing bytes.
    raw.resize(2 + 1501, 0);
    rig.gateway->SendRaw(raw);
    ASSERT_TRUE(WaitUntil([] { return ErrorCode() != 0; }));
    EXPECT_EQ(ErrorCode(), 427);
    EXPECT_TRUE(WaitUntil([&] { return CountLines(mark, "RIQ Callback ended.") == 1; }));
    EXPECT_EQ(CountLines(mark, "RIQ Callback: invalid packet size!"), 1);
}

TEST(GatewayFault, AFloodFillsTheRingStopsTheBusFromTheReceiveThread) {
    Rig rig;
    ASSERT_TRUE(rig.Up());
    // Nothing calls CycleRx here, so the ring is never drained and 300 records are more than it
    // holds.
    rig.gateway->Flood(0, 12, 1, 300);
    ASSERT_TRUE(WaitUntil([] { return ErrorCode() != 0; }));
    const FieldBusError e = theFieldBus.GetError();
    EXPECT_EQ(e.code, 425);
    // For this fault the sub code is the node and the value is the PDO.
    EXPECT_EQ(e.sub, 12);
    EXPECT_EQ(e.value, 1);
    // The stop ran on the receive thread: the connection ends with command 25.
    EXPECT_TRUE(WaitUntil([&] {
        const auto c = rig.gateway->Commands();
        return !c.empty() && c.back() == 25;
    }));
    EXPECT_FALSE(rig.node->m_Connected.load());
}

TEST(GatewayFault, StopAllWhileTheReceiveThreadIsMidRecord) {
    // Where in a record the stop hits is left to chance, so it is tried several times.
    for (int round = 0; round < 3; ++round) {
        Rig rig;
        // A direct PDO: the flood never fills the ring, the receive thread just keeps going.
        rig.node->m_RxPdo[1].m_Flags = PDO_DIRECT;
        // Set together with the PDO's flag and before the connect. Index 1 is PDO 2, the one the
        // flood sends.
        rig.node->m_HasDirect |= PDO_DIRECT;
        ASSERT_TRUE(rig.Up());
        std::atomic<bool> run{true};
        std::thread flood([&] {
            while (run.load()) rig.gateway->Flood(0, 12, 2, 93);
        });
        // More than 100 records received means the receive thread is well into the flood when the
        // stop comes.
        ASSERT_TRUE(WaitUntil([&] { return rig.node->m_RxCount.load() > 100; }));
        theFieldBus.Stop();                 // joins the receive and watchdog threads
        // This must follow Stop(): the threads use the node and gateway objects deleted here.
        // rig.node must not be used from here on.
        theFieldBus.DeleteAll();            // the gateway object goes with the last node
        EXPECT_EQ(theGatewaysByNumber[2].load(), nullptr);
        // The flood runs on through the stop and the deletion, so records keep coming during both.
        // It is joined before the rig it refers to goes out of scope.
        run = false;
        flood.join();
    }
}
