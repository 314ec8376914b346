// Forced process data and the emergency task: an opening chain releases every force and blocks
// new ones until it closes again.
#include <gtest/gtest.h>

#include "MachineRig.h"
#include "automation/FakeAccessNode.h"
#include "automation/PdoForce.h"

namespace {

using rig::MachineRig;

// Checks that an open emergency chain drops forced process data and refuses new forces until it
// closes. The fixture puts one node with one transmit PDO on a reset bus, closes both chain inputs
// and runs a step, so each case starts unblocked. Inputs changed with set take effect only at the
// next step.
class MachineForcing : public MachineRig {
protected:
    void SetUp() override {
        MachineRig::SetUp();
        ResetFieldBus();
        node = theFieldBus.AddDevice("Io", "tirek_riq:1->can0:5", nullptr);
        ASSERT_NE(node, nullptr);
        node->AddTxPdo(&outputs, 0);
        set(IN_EMERGENCY, 1);
        set(IN_EMCY_PLOTTER, 1);
        step(1);
    }
    void TearDown() override {
        // Lifts a block that a failed case may have left, so it can't reach later tests.
        BlockPdoForcing(false);
        ResetFieldBus();
        MachineRig::TearDown();
    }
    FakeGateway gateway;
    ACC_DEV* node = nullptr;
    alignas(8) uint64_t outputs = 0;
};

} // namespace

TEST_F(MachineForcing, AnOpeningChainReleasesEveryForceAndBlocksNewOnesUntilItCloses) {
    struct Case {
        const char* name;
        uint8_t emergency, plotter;
        const char* why;
    } cases[] = {{"machine", 0, 1, "(Emergency)"}, {"printer", 1, 0, "(Plotter Emergency)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ForceTxBits(node, 0, 0x1, 0x1));   // an enable held at 1
        const int32_t lines = theLog.WriteCount();
        set(IN_EMERGENCY, c.emergency);
        set(IN_EMCY_PLOTTER, c.plotter);
        step(1);
        // All ones to AND and zero to OR change no bit, so this pair of masks means nothing is
        // forced.
        EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0));
        EXPECT_EQ(node->m_TxPdo[0].m_OrMask.load(), 0u);
        EXPECT_EQ(CountLogLines(lines, "Forced process data released"), 1);
        EXPECT_EQ(CountLogLines(lines, c.why), 1);
        EXPECT_TRUE(PdoForcingBlocked());
        step(10);
        // Ten steps later the block still holds, and the refused call leaves the masks untouched.
        EXPECT_FALSE(ForceTxBits(node, 0, 0x1, 0x1));  // held open: refused
        EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0));
        set(IN_EMERGENCY, 1);
        set(IN_EMCY_PLOTTER, 1);
        step(1);
        EXPECT_FALSE(PdoForcingBlocked());
    }
}
