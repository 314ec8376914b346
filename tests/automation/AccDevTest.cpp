// Access nodes: PDO configuration over SDO, transfers with byte-order patterns, the SDO
// statistics and the receive ring between two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "FakeAccessNode.h"
#include "automation/FieldBus.h"
#include "platform/Clock.h"

namespace {

struct Node : ::testing::Test {
    plat::ScopedVirtualClock vc;
    FakeGateway gateway;
    FakeAccessNode* node = nullptr;
    void SetUp() override {
        ResetFieldBus();
        node = static_cast<FakeAccessNode*>(theFieldBus.AddDevice("drive", "tirek_riq:1->can0:5", nullptr));
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override { ResetFieldBus(); }
};

// ---- PDO configuration ------------------------------------------------------------------------

TEST_F(Node, ConfigurePdosWritesTheExactSequence) {
    node->Put(0x1800, 0, {5});   // transmit PDO 1 has sub-indexes up to 5
    node->Put(0x1801, 0, {2});   // PDO 2 up to 2; PDO 3 cannot be read
    const PdoCommRow comm[] = {
        {2, 1, 0x180, 255, 10, 100},   // transmit, full
        {2, 2, 0x280, -1, 20, 200},    // type left alone, too few entries for the times
        {2, 3, 0x380, 1, 30, 300},     // entry count unreadable: 0
        {2, 4, 0, 0, 0, 0},            // switched off
        {1, 1, 0x200, 254, 0, 0},      // receive
        {1, 2, 0, 0, 0, 0},            // receive, switched off
        {3, 1, 0x100, 1, 0, 0},        // no such direction: skipped
        {0, 0, 0, 0, 0, 0},
        {2, 9, 0x180, 1, 0, 0},        // behind the end
    };
    const PdoMapRow map[] = {
        {2, 1, {0x60410010, 0x60640020, 0, 0x11111111}},
        {1, 2, {0x60400010, 0x60FF0020, 0x60600008, 0x20000108, 0x20000208, 0x20000308,
                0x20000408, 0x20000508}},
        {0, 0, {}},
    };
    EXPECT_TRUE(node->ConfigurePdos(comm, map));
    const std::vector<SdoRecord> expected = {
        W(0x1800, 1, 4, 0x185), W(0x1800, 2, 1, 255), W(0x1800, 3, 2, 10), W(0x1800, 5, 2, 100),
        W(0x1801, 1, 4, 0x285),
        W(0x1802, 1, 4, 0x385), W(0x1802, 2, 1, 1),
        W(0x1803, 1, 4, 0x80000005),
        W(0x1400, 1, 4, 0x205), W(0x1400, 2, 1, 254),
        W(0x1401, 1, 4, 0x80000005),
        W(0x1A00, 0, 1, 0), W(0x1A00, 1, 4, 0x60410010), W(0x1A00, 2, 4, 0x60640020), W(0x1A00, 0, 1, 2),
        W(0x1601, 0, 1, 0), W(0x1601, 1, 4, 0x60400010), W(0x1601, 2, 4, 0x60FF0020),
        W(0x1601, 3, 4, 0x60600008), W(0x1601, 4, 4, 0x20000108), W(0x1601, 5, 4, 0x20000208),
        W(0x1601, 6, 4, 0x20000308), W(0x1601, 7, 4, 0x20000408), W(0x1601, 8, 4, 0x20000508),
        W(0x1601, 0, 1, 8),
    };
    EXPECT_EQ(node->Writes(), expected);
    // The entry-count reads are made, but neither counted nor part of the result.
    int reads = 0;
    for (const SdoRecord& r : node->sdo) reads += r.kind == 'R';
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(theFieldBus.m_SdoStats.RdCount, 0u);
    EXPECT_EQ(theFieldBus.m_SdoStats.WrCount, uint32_t(expected.size()));
    EXPECT_FALSE(theFieldBus.HasError());   // the failed entry-count read stores nothing
}

TEST_F(Node, AFailedConfigurationWriteGoesOnAndFailsTheResult) {
    node->refuseWrite.insert({0x1400, 1});
    const PdoCommRow comm[] = {{1, 1, 0x200, 254, 0, 0}, {1, 2, 0x300, 254, 0, 0}, {0, 0, 0, 0, 0, 0}};
    EXPECT_FALSE(node->ConfigurePdos(comm, nullptr));
    EXPECT_EQ(node->Writes().size(), 4u);
    EXPECT_TRUE(node->ConfigurePdos(nullptr, nullptr));
}

TEST_F(Node, PdoNumbersOutsideTheObjectRangesAreRefused) {
    const PdoCommRow comm[] = {{2, 0, 0x180, 1, 0, 0}, {1, 513, 0x200, 1, 0, 0}, {1, 1, 0, 0, 0, 0},
                               {0, 0, 0, 0, 0, 0}};
    const PdoMapRow map[] = {{2, 0, {0x60410010}}, {0, 0, {}}};
    EXPECT_FALSE(node->ConfigurePdos(comm, map));
    EXPECT_EQ(node->Writes(), (std::vector<SdoRecord>{W(0x1400, 1, 4, 0x80000005)}));
}

// ---- byte-order patterns ------------------------------------------------------------------------

struct PatternCase {
    const char* pattern;
    std::vector<uint8_t> in;
    bool ok;
    std::vector<uint8_t> out;   // on the wire
};

TEST_F(Node, WriteWithPatternTable) {
    const PatternCase cases[] = {
        {nullptr, {1, 2}, true, {1, 2}},
        {"1", {7}, true, {7}},
        {"2", {1, 2}, true, {2, 1}},
        {"4", {1, 2, 3, 4}, true, {4, 3, 2, 1}},
        {"21", {1, 2, 3}, true, {2, 1, 3}},
        {"42", {1, 2, 3, 4, 5, 6}, true, {4, 3, 2, 1, 6, 5}},
        {"x2", {1, 2}, true, {2, 1}},        // a character that is no field copies nothing
        {"2-2", {1, 2, 3, 4}, true, {2, 1, 4, 3}},
        {"4", {1, 2}, false, {}},            // covers more than the transfer
        {"2", {1, 2, 3, 4}, false, {}},      // covers less
        {"x", {1}, false, {}},
        {"", {1}, false, {}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(null)");
        node->sdo.clear();
        EXPECT_EQ(node->WriteSdoOrdered(0x2000, 1, int(c.in.size()), c.in.data(), c.pattern), c.ok);
        if (c.ok) {
            ASSERT_EQ(node->sdo.size(), 1u);
            EXPECT_EQ(node->sdo[0].bytes, c.out);
        } else {
            EXPECT_TRUE(node->sdo.empty());
        }
    }
}

TEST_F(Node, ReadWithPatternAndShortReads) {
    node->Put(0x2001, 0, {0xD, 0xC, 0xB, 0xA});
    node->Put(0x2002, 0, {0x1, 0x2});
    uint8_t buf[4] = {};
    EXPECT_EQ(node->ReadSdoOrdered(0x2001, 0, 4, buf, "4"), 4);
    EXPECT_EQ(buf[0], 0xA);
    EXPECT_EQ(buf[3], 0xD);
    EXPECT_EQ(node->ReadSdoOrdered(0x2001, 0, 4, buf, "22"), 4);
    EXPECT_EQ(buf[0], 0xC);
    EXPECT_EQ(buf[1], 0xD);
    EXPECT_EQ(node->ReadSdoOrdered(0x2001, 0, 4, buf, "2"), 0);   // pattern too short: refused
    // Two bytes where four were asked: reported as two, handed over as they came.
    uint8_t b2[4] = {9, 9, 9, 9};
    EXPECT_EQ(node->ReadSdoOrdered(0x2002, 0, 4, b2, "4"), 2);
    EXPECT_EQ(b2[0], 1);
    EXPECT_EQ(b2[1], 2);
    EXPECT_EQ(b2[2], 9);
    // A refused read answers 0 and stores the node's fault.
    EXPECT_EQ(node->ReadSdoOrdered(0x2003, 0, 2, b2, nullptr), 0);
    EXPECT_EQ(theFieldBus.GetError().code, 413);
}

TEST_F(Node, ValueWritesAndListsAreLittleEndian) {
    EXPECT_TRUE(node->WriteSdoValue(0x6040, 0, 2, 0x1234, nullptr));
    EXPECT_TRUE(node->WriteSdoValue(0x6081, 0, 4, 0x11223344, "4"));
    EXPECT_FALSE(node->WriteSdoValue(0x6081, 0, 5, 1, nullptr));   // more than the value has
    static const uint8_t block[3] = {0xA, 0xB, 0xC};
    const SdoWriteRow rows[] = {
        {0x3000, 1, 3, block, 0, nullptr},
        {0x3000, 2, 2, nullptr, 0xBEEF, "2"},
        {0x3000, 3, 1, nullptr, 0x7F, nullptr},
        {0, 0, 0, nullptr, 0, nullptr},
        {0x3000, 4, 1, nullptr, 1, nullptr},
    };
    node->refuseWrite.insert({0x3000, 1});   // results are ignored
    EXPECT_TRUE(node->WriteSdoList(rows));
    const std::vector<SdoRecord> expected = {
        W(0x6040, 0, 2, 0x1234), SdoRecord{'W', 0x6081, 0, 4, {0x11, 0x22, 0x33, 0x44}},
        SdoRecord{'W', 0x3000, 1, 3, {0xA, 0xB, 0xC}}, SdoRecord{'W', 0x3000, 2, 2, {0xBE, 0xEF}},
        W(0x3000, 3, 1, 0x7F)};
    EXPECT_EQ(node->Writes(), expected);
}

// ---- SDO statistics -------------------------------------------------------------------------------

TEST_F(Node, StatisticsCountOrderedTransfersOnly) {
    node->sdoTicksUs = 250;   // each write takes 250 virtual microseconds
    node->Put(0x2000, 0, {1, 2, 3, 4});
    node->refuseWrite.insert({0x2001, 0});
    uint8_t b[4] = {};
    node->WriteSdoOrdered(0x2000, 0, 4, b, nullptr);
    node->WriteSdoOrdered(0x2001, 0, 2, b, nullptr);   // failed: counted all the same
    node->ReadSdoOrdered(0x2000, 0, 4, b, nullptr);
    node->SendSDO(0x2000, 0, 4, b);                    // direct slot calls are not counted
    node->ReadSDO(0x2000, 0, 4, b, true);
    const SdoStats& s = theFieldBus.m_SdoStats;
    EXPECT_EQ(s.WrCount, 2u);
    EXPECT_EQ(s.WrBytes, 6u);
    EXPECT_EQ(s.WrTicks, 500u);
    EXPECT_EQ(s.RdCount, 1u);
    EXPECT_EQ(s.RdBytes, 4u);
    theFieldBus.ResetSdoStats();
    EXPECT_EQ(s.WrCount + s.WrBytes + s.WrTicks + s.RdCount + s.RdBytes + s.RdTicks, 0u);
}

// ---- the receive ring between two threads -------------------------------------------------------

// The receive thread pushes a million values while the loop applies them; the writer keeps
// below 127 waiting values, so nothing may be lost or reordered.
TEST(Ring, AMillionValuesCrossThreadsInOrder) {
    ResetFieldBus();
    ACC_DEV* node = theFieldBus.AddDevice("ring", "ixxat_can:3", nullptr);
    ASSERT_NE(node, nullptr);
    uint64_t v[2] = {};
    node->AddRxPdo(&v[0], 0, 0);
    node->AddRxPdo(&v[1], 0, 0);
    constexpr uint64_t TOTAL = 1000000;
    std::atomic<bool> refused{false};
    std::thread writer([node, &refused] {
        for (uint64_t i = 0; i < TOTAL; ++i) {
            while (node->RingPending() >= 126) std::this_thread::yield();
            if (!theFieldBus.ReceivePdo(0, 3, int(i % 2) + 1, i)) {
                refused = true;
                return;
            }
        }
    });
    uint64_t expected[2] = {0, 1};
    uint64_t applied = 0;
    while (applied < TOTAL && !refused) {
        ASSERT_TRUE(theFieldBus.CycleRx());
        for (int p = 0; p < 2; ++p) {
            if (!(node->m_RxUpdated & (1u << p))) continue;
            ASSERT_EQ(v[p], expected[p]);
            ASSERT_EQ(node->m_RxPdo[p].m_Stamp, uint32_t(expected[p]));
            expected[p] += 2;
            ++applied;
        }
    }
    writer.join();
    EXPECT_FALSE(refused);
    EXPECT_EQ(expected[0], TOTAL);
    EXPECT_EQ(expected[1], TOTAL + 1);
    EXPECT_FALSE(theFieldBus.HasError());
    EXPECT_EQ(node->m_RxCount, TOTAL);
    ResetFieldBus();
}

} // namespace
