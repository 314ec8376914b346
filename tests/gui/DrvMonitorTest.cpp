// The drive monitor: opening on a layout, refusing what its tables cannot hold, the change ages
// and their fading, forcing by click at the maintenance level with its log lines, the block of
// the emergency logic, the title-bar buttons with "debug.dat", and the dictionary dump off the UI
// thread with its time limit.
#include "gui/KXFdrvMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DebugRig.h"
#include "automation/FakeAccessNode.h"
#include "automation/PdoForce.h"
#include "support/TempFolder.h"

namespace {

// Column 0: 0 heading, 1 TX1, 2 Enable (bit 0), 3 Quick (bit 1), 4 Mode (bits 8-15), 5 Speed
// (bits 16-31, signed). Column 1: 0 heading, 1 RX1, 2 Status (bits 0-15), 3 Pos (bits 16-47).
const PdoMonitorRow kLayout[] = {
    {100, "Outputs"}, {111, "TX1"},  {1, "Enable"},   {1, "Quick"},  {6, nullptr}, {8, "Mode"},
    {-16, "Speed"},   {100, "Inputs"}, {101, "RX1"},  {16, "Status"}, {-32, "Pos"}, {0, nullptr},
};
enum { ROW_ENABLE = 2, ROW_QUICK = 3, ROW_MODE = 4, ROW_STATUS = 2 };

const DictionaryRow kDict[] = {
    {0x6040, 0, "Controlword"},
    {0x6041, 0, "Statusword"},
    {0x2000, 1, "Refused"},
    {0, 0, nullptr},
};

constexpr int PLACE_TX1 = 8;

class DrvMonitor : public DebugRig {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.Made());
        ASSERT_TRUE(inside.Enter(folder.Path()));
        ResetFieldBus();
        snprintf(drive.m_Name, sizeof drive.m_Name, "Belt");
        node = static_cast<FakeAccessNode*>(theFieldBus.AddDevice("Belt", "tirek_riq:1->can0:4", &drive));
        ASSERT_NE(node, nullptr);
        drive.m_pNode = node;
        node->AddRxPdo(&rxVar, 0, 0);
        node->AddTxPdo(&txVar, 0);
        drive.SetMonitorLayout(kLayout, sizeof kLayout);
        automation.AddDrive(&drive);
        snprintf(app.m_UserName, sizeof app.m_UserName, "tech");
        Level(4);
        Send();   // the bring-up's first send
        ASSERT_TRUE(mon.Open(20, 20, &drive));
        Step(1);
    }
    void TearDown() override {
        CloseMonitors();
        BlockPdoForcing(false);
        ResetFieldBus();
        EXPECT_TRUE(inside.Leave());
    }

    // What the node sends of TX1 now (the masks applied to the program's variable).
    uint64_t Send() {
        uint64_t v = node->m_TxPdo[0].m_Data.load();
        node->TakeTxChange(0, &v);
        return node->m_TxPdo[0].m_Data.load();
    }
    void ClickRow(int row, bool ctrl, int column = 0) {
        ClickIn(mon, 160 * column + 80, 20 + 14 * row + 7, ctrl ? unsigned(plat::KEYFLAG_CONTROL) : 0u);
    }
    uint32_t ButtonPixel(int index) {
        int left = 0, right = 0;
        EXPECT_TRUE(mon.ButtonSpan(index, left, right));
        return mon.Picture().At(left + 3, 4);
    }

    TempFolder folder{"drvmonitor"};
    ScopedChdir inside;
    FakeGateway gateway;
    KXFdrv drive;
    FakeAccessNode* node = nullptr;
    alignas(8) uint64_t txVar = 0, rxVar = 0;
    KXFdrvMonitor& mon = theDrvMonitors[10];
};

} // namespace

TEST_F(DrvMonitor, OpensOnTheLayoutAndRefusesWhatItCannotShow) {
    EXPECT_EQ(mon.m_Columns, 2);
    EXPECT_EQ(mon.m_MaxRows, 6);
    EXPECT_EQ(mon.GetRect().w, 320);
    EXPECT_EQ(mon.GetRect().h, 6 * 14 + 25);
    EXPECT_STREQ(mon.Caption(), "Belt");
    EXPECT_EQ(mon.ButtonCount(), 9);
    Step(500);
    EXPECT_EQ(mon.ButtonCount(), 9);   // the spans are recorded afresh at every paint
    EXPECT_FALSE(mon.Open(20, 20, &drive));   // open: the row's second press closes it
    EXPECT_FALSE(mon.IsOpen());

    KXFdrv bare;                              // no node, no layout
    EXPECT_FALSE(mon.Open(20, 20, &bare));
    EXPECT_FALSE(mon.Open(20, 20, nullptr));

    std::vector<PdoMonitorRow> wide;
    for (int i = 0; i < 9; ++i) wide.push_back({100, "Col"});
    wide.push_back({0, nullptr});
    drive.SetMonitorLayout(wide.data(), wide.size() * sizeof(PdoMonitorRow));
    EXPECT_FALSE(mon.Open(20, 20, &drive));   // nine headings: more than the tables hold
    std::vector<PdoMonitorRow> tall = {{100, "Col"}, {111, "TX1"}};
    for (int i = 0; i < 63; ++i) tall.push_back({1, "b"});
    tall.push_back({0, nullptr});
    drive.SetMonitorLayout(tall.data(), tall.size() * sizeof(PdoMonitorRow));
    EXPECT_FALSE(mon.Open(20, 20, &drive));   // 65 rows
    tall.erase(tall.end() - 2);
    drive.SetMonitorLayout(tall.data(), tall.size() * sizeof(PdoMonitorRow));
    EXPECT_TRUE(mon.Open(20, 20, &drive));    // 64 rows fit
}

TEST_F(DrvMonitor, AChangeShowsWhiteAndFadesToGreyWithin55Refreshes) {
    Step(100);
    EXPECT_EQ(mon.m_PdoAges[0][PLACE_TX1], 199);   // unchanged since the opening
    txVar = 0x1;
    ASSERT_EQ(Send(), 0x1u);
    Step(100);
    EXPECT_EQ(mon.m_PdoAges[0][PLACE_TX1], 254);      // drawn at 255, one step down
    EXPECT_EQ(mon.m_FieldAges[0][PLACE_TX1][0], 254); // Enable changed
    EXPECT_EQ(mon.m_FieldAges[0][PLACE_TX1][1], 199); // Quick did not
    const plat::Rect txRow{5, 34, 150, 14};
    auto brightest = [&] {
        int best = 0;
        for (int y = txRow.y; y < txRow.Bottom(); ++y)
            for (int x = txRow.x; x < txRow.Right(); ++x) best = std::max(best, int(plat::RedOf(mon.Picture().At(x, y))));
        return best;
    };
    EXPECT_EQ(brightest(), 255);
    Step(100 * 54);
    EXPECT_EQ(mon.m_PdoAges[0][PLACE_TX1], 200);
    Step(100);
    EXPECT_EQ(mon.m_PdoAges[0][PLACE_TX1], 199);   // faded within 5.5 s
    const int faded = brightest();
    EXPECT_LE(faded, 201);
    EXPECT_GE(faded, 199);
    Step(1000);
    EXPECT_EQ(brightest(), faded);   // unchanged rows are not drawn by the timer
}

TEST_F(DrvMonitor, CtrlClickFreezesATransmitFieldAPlainClickFlipsItAndASecondCtrlClickReleases) {
    const int32_t lines = theLog.WriteCount();
    txVar = 0x1;   // Enable 1, Quick 0
    Send();
    Step(100);
    ClickRow(ROW_QUICK, true);
    EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0x2));
    EXPECT_EQ(node->m_TxPdo[0].m_OrMask.load(), 0u);
    EXPECT_EQ(CountLogLines(lines, "tech forced Belt TX1 bits 1..1 = 0x0"), 1);
    txVar = 0x3;   // the program sets Quick: it goes out frozen at 0
    EXPECT_EQ(Send(), 0x1u);
    Step(100);
    EXPECT_EQ(mon.m_RowDescriptors[0][ROW_QUICK] & KXFdrvMonitor::ROW_FORCED, 1u);
    EXPECT_EQ(KXFdrvMonitor::RowFirstBit(mon.m_RowDescriptors[0][ROW_QUICK]), 1u);

    ClickRow(ROW_QUICK, false);   // a plain click flips the frozen bit
    txVar = 0x1;
    EXPECT_EQ(Send(), 0x3u);
    EXPECT_EQ(CountLogLines(lines, "tech forced Belt TX1 bit 1 = 1"), 1);
    ClickRow(ROW_ENABLE, false);  // not forced: nothing
    EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0x2));

    // Reopened, the field still shows as forced.
    mon.Close();
    ASSERT_TRUE(mon.Open(20, 20, &drive));
    Step(1);
    EXPECT_EQ(mon.m_RowDescriptors[0][ROW_QUICK] & KXFdrvMonitor::ROW_FORCED, 1u);

    ClickRow(ROW_QUICK, true);    // released
    EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0));
    EXPECT_EQ(node->m_TxPdo[0].m_OrMask.load(), 0u);
    EXPECT_EQ(Send(), 0x1u);
    EXPECT_EQ(CountLogLines(lines, "tech released Belt TX1 bits 1..1"), 1);

    txVar = 0x00000000002A0500ull;   // Mode 5
    Send();
    ClickRow(ROW_MODE, true);        // an eight-bit field
    EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0xFF00));
    EXPECT_EQ(node->m_TxPdo[0].m_OrMask.load(), 0x0500u);
    txVar = 0x00000000002A0900ull;
    EXPECT_EQ(Send(), 0x00000000002A0500ull);
}

TEST_F(DrvMonitor, ForcingNeedsTheMaintenanceLevelAtEveryClickAndNoReceiveFieldIsForced) {
    Level(3);
    ClickRow(ROW_QUICK, true);
    EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0));
    Level(4);
    Step(100);
    ASSERT_NE(mon.m_RowDescriptors[1][ROW_STATUS], 0u);   // a field of receive PDO 1
    ClickRow(ROW_STATUS, true, 1);
    EXPECT_EQ(node->m_RxPdo[0].m_AndMask.load(), ~uint64_t(0));
    EXPECT_EQ(node->m_RxPdo[0].m_OrMask.load(), 0u);
    EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0));
    EXPECT_EQ(mon.m_RowDescriptors[1][ROW_STATUS] & KXFdrvMonitor::ROW_FORCED, 0u);
}

TEST_F(DrvMonitor, TheEmergencyLogicReleasesEveryForceAndRefusesNewOnes) {
    txVar = 0x1;
    Send();
    ClickRow(ROW_ENABLE, true);   // an enable frozen at 1
    txVar = 0x0;
    ASSERT_EQ(Send(), 0x1u);

    BlockPdoForcing(true);        // the chain opened: blocked, then released
    EXPECT_EQ(ClearAllPdoForcing("Emergency"), 1);
    EXPECT_EQ(Send(), 0x0u);      // the program's 0 goes out
    ClickRow(ROW_ENABLE, true);   // refused while the chain stays open
    EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0));
    EXPECT_FALSE(ForceTxBits(node, 0, 0x1, 0x1));

    BlockPdoForcing(false);
    ClickRow(ROW_ENABLE, true);
    EXPECT_EQ(node->m_TxPdo[0].m_AndMask.load(), ~uint64_t(0x1));
}

TEST_F(DrvMonitor, LevelButtonsLightAndRewriteDebugDat) {
    PressButton(mon, 3);
    EXPECT_EQ(drive.m_DebugLevel.load(), 3);
    const uint32_t lit = plat::Rgb(200, 200, 200);
    EXPECT_EQ(ButtonPixel(3), lit);
    EXPECT_EQ(ButtonPixel(0), lit);   // "LOG" while the level is not 0
    EXPECT_NE(ButtonPixel(1), lit);
    std::ifstream f("debug.dat", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), size_t(KXFauto::DEBUG_LEVEL_BYTES));
    EXPECT_EQ(bytes[4] & 7, 3);       // line 0, node 4

    PressButton(mon, 6);              // "TX"
    EXPECT_EQ(node->m_LogTxPdo.load(), 1);
    EXPECT_EQ(ButtonPixel(6), lit);
    PressButton(mon, 0);              // "LOG": level 0
    EXPECT_EQ(drive.m_DebugLevel.load(), 0);
    EXPECT_NE(ButtonPixel(0), lit);

    Level(0);                         // logged out: the buttons do nothing
    PressButton(mon, 5);
    EXPECT_EQ(drive.m_DebugLevel.load(), 0);
}

TEST_F(DrvMonitor, DictDumpRunsOffTheUiThreadLitWhileItWritesWithoutAFault) {
    drive.AddDictionary(kDict, "ccr");
    node->Put(0x6040, 0, {0x06, 0x00});
    node->Put(0x6041, 0, {0x37, 0x02});
    node->failRead.insert({0x2000, 1});
    {
        std::unique_lock<std::mutex> hold(node->mutex);   // the dump's first read waits here
        PressButton(mon, 8);
        EXPECT_TRUE(mon.Dumping());
        Step(100);                                        // the UI goes on meanwhile
        EXPECT_TRUE(mon.Dumping());
        EXPECT_EQ(ButtonPixel(8), plat::Rgb(200, 200, 200));
    }
    for (int i = 0; i < 5000 && mon.Dumping(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Step(1);
    }
    EXPECT_FALSE(mon.Dumping());
    Step(1);
    EXPECT_NE(ButtonPixel(8), plat::Rgb(200, 200, 200));
    std::ifstream f("Belt.ccr");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Statusword = 567"), std::string::npos) << text;
    EXPECT_NE(text.find("Read Error!"), std::string::npos);
    EXPECT_EQ(theFieldBus.GetError().code, 0);   // the refused read stored no fault
}

TEST_F(DrvMonitor, DictDumpEndsAtItsTimeLimit) {
    drive.AddDictionary(kDict, "ccr");
    node->Put(0x6040, 0, {0x06, 0x00});
    node->Put(0x6041, 0, {0x37, 0x02});
    const int32_t lines = theLog.WriteCount();
    {
        std::unique_lock<std::mutex> hold(node->mutex);
        PressButton(mon, 8);
        // The dump has taken its start time once its first read waits here (real time, bounded).
        for (int i = 0; i < 5000 && node->readsBegun.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(node->readsBegun.load(), 1);
        vclock.clock.AdvanceMs(KXFdrvMonitor::DUMP_LIMIT_MS + 1);   // the first read takes too long
    }
    for (int i = 0; i < 5000 && mon.Dumping(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Step(1);
    }
    EXPECT_FALSE(mon.Dumping());
    EXPECT_EQ(CountLogLines(lines, "time limit"), 1);
    std::ifstream f("Belt.ccr");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Controlword"), std::string::npos);
    EXPECT_EQ(text.find("Statusword"), std::string::npos);   // left unread
}

TEST_F(DrvMonitor, ADeviceThatLeavesTheRuntimeClosesTheMonitor) {
    Step(100);
    ASSERT_TRUE(mon.IsOpen());
    automation.m_DriveCount = 0;   // a failed start cleared the list
    automation.m_Drives[0] = nullptr;
    Step(100);
    EXPECT_FALSE(mon.IsOpen());
}

TEST(FieldMask, DefinedForEveryWidthAndPosition) {
    EXPECT_EQ(FieldMask(1, 0), 0x1u);
    EXPECT_EQ(FieldMask(8, 8), 0xFF00u);
    EXPECT_EQ(FieldMask(64, 0), ~uint64_t(0));
    EXPECT_EQ(FieldMask(63, 1), ~uint64_t(1));
    EXPECT_EQ(FieldMask(32, 48), 0xFFFF000000000000ull);   // past bit 63: the low part
    EXPECT_EQ(FieldMask(1, 63), 0x8000000000000000ull);
    EXPECT_EQ(FieldMask(1, 64), 0u);
    EXPECT_EQ(FieldMask(0, 0), 0u);
    EXPECT_EQ(FieldMask(65, 0), 0u);
    EXPECT_EQ(FieldMask(-1, 0), 0u);
}
