// The drive monitor against the line simulator on loopback: the receive data it shows and their
// change ages, and the transmit bits that its Ctrl-click freezes, its plain click flips and its
// second Ctrl-click releases, as the simulated node receives them.
#include <gtest/gtest.h>

#include <memory>

#include "GatewayRig.h"
#include "gui/DebugRig.h"

namespace {

const PdoMonitorRow kLayout[] = {
    {100, "Outputs"}, {111, "TX1"}, {1, "Enable"}, {1, "Quick"}, {1, "Spare"},
    {100, "Inputs"},  {101, "RX1"}, {16, "Status"}, {0, nullptr},
};
enum { ROW_QUICK = 3 };

class MonitorOnTheLine : public DebugRig {
protected:
    void SetUp() override {
        line.gateway->AddNode(0, 12, std::make_unique<sim::SimNode>());
        ASSERT_TRUE(line.gateway->Start());
        snprintf(drive.m_Name, sizeof drive.m_Name, "Fan1");
        node = theFieldBus.AddDevice("Fan1", "tirek_riq:2->can0:12", &drive);
        ASSERT_NE(node, nullptr);
        drive.m_pNode = node;
        node->AddRxPdo(nullptr, 0, 0);
        node->AddTxPdo(&outputs, 0);
        drive.SetMonitorLayout(kLayout, sizeof kLayout);
        automation.AddDrive(&drive);
        ASSERT_TRUE(theFieldBus.Connect(nullptr)) << theFieldBus.GetError().code;
        Level(4);
        ASSERT_TRUE(mon.Open(20, 20, &drive));
        Step(1);
    }
    void TearDown() override { CloseMonitors(); }

    // One cycle's send, then the value that the simulated node holds for its receive PDO 1.
    bool Arrives(uint64_t want) {
        theFieldBus.CycleTx();
        uint64_t got = 0;
        return line.gateway->WaitFor([&] { return line.gateway->RxPdo(0, 12, 1, &got) && got == want; }, 3000);
    }
    void ClickQuick(bool ctrl) { ClickIn(mon, 80, 20 + 14 * ROW_QUICK + 7, ctrl ? unsigned(plat::KEYFLAG_CONTROL) : 0u); }

    KXFdrv drive;      // outlives the line, whose end clears its node pointer
    GatewayRig line;   // its virtual clock stands over the rig's
    ACC_DEV* node = nullptr;
    alignas(8) uint64_t outputs = 0;
    KXFdrvMonitor& mon = theDrvMonitors[10];
};

} // namespace

TEST_F(MonitorOnTheLine, ForcedBitsReachTheNodeFrozenFlippedAndReleased) {
    outputs = 0x0101;
    ASSERT_TRUE(Arrives(0x0101));
    Step(100);
    ClickQuick(true);             // Quick frozen at 0
    outputs = 0x0107;             // the program sets Quick and Spare
    EXPECT_TRUE(Arrives(0x0105));
    ClickQuick(false);            // the frozen bit flipped to 1
    outputs = 0x0101;
    EXPECT_TRUE(Arrives(0x0103));
    ClickQuick(true);             // released: the program's value again
    EXPECT_TRUE(Arrives(0x0101));
}

TEST_F(MonitorOnTheLine, ReceivedDataShowFreshAndFade) {
    Step(100);
    EXPECT_EQ(mon.m_PdoAges[1][0], 199);
    line.gateway->SendPdo(0, 12, 1, 0xBEEF);
    ASSERT_TRUE(line.gateway->WaitFor([&] { return node->RingPending() == 1; }, 3000));
    theFieldBus.CycleRx();
    Step(100);
    EXPECT_EQ(mon.m_LastValues[1][0], 0xBEEFu);
    EXPECT_EQ(mon.m_PdoAges[1][0], 254);
    Step(5500);
    EXPECT_EQ(mon.m_PdoAges[1][0], 199);
}
