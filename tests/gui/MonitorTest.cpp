// The monitor base, the automation monitor and the phase monitor: close spot and drag, the
// automation monitor's size, its blank values before the first cycle and its row clicks, the
// phase layout and its re-layout, the trace toggles.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DebugRig.h"
#include "automation/FakeAccessNode.h"
#include "automation/Phase.h"
#include "automation/Pid.h"
#include "gui/DebugKeys.h"

namespace {

// The brightest channel value in a rectangle of a window's picture.
int Brightest(const plat::Window& w, const plat::Rect& r) {
    const plat::Surface& p = w.Picture();
    int best = 0;
    for (int y = r.y; y < r.Bottom() && y < p.Height(); ++y)
        for (int x = r.x; x < r.Right() && x < p.Width(); ++x) {
            const uint32_t v = p.At(x, y);
            best = std::max({best, int(plat::RedOf(v)), int(plat::GreenOf(v)), int(plat::BlueOf(v))});
        }
    return best;
}

const PdoMonitorRow kLayout[] = {
    {100, "Belt"}, {111, "TX1"}, {1, "Enable"}, {0, nullptr},
};

class Monitors : public DebugRig {
protected:
    void SetUp() override {
        ResetFieldBus();
        snprintf(drive.m_Name, sizeof drive.m_Name, "Belt");
        node = theFieldBus.AddDevice("Belt", "tirek_riq:1->can0:4", &drive);
        ASSERT_NE(node, nullptr);
        drive.m_pNode = node;
        node->AddTxPdo(&txVar, 0);
        drive.SetMonitorLayout(kLayout, sizeof kLayout);
        automation.AddDrive(&drive);
    }
    void TearDown() override {
        CloseMonitors();
        ResetFieldBus();
    }

    FakeGateway gateway;
    KXFdrv drive;
    ACC_DEV* node = nullptr;
    alignas(8) uint64_t txVar = 0;
};

} // namespace

TEST_F(Monitors, CloseSpotClosesAndTheTitleBarDragsTheWindow) {
    KXFautoMonitor::Toggle();
    Step(1);
    ASSERT_TRUE(theAutoMonitor.IsOpen());
    const plat::Rect r = theAutoMonitor.GetRect();
    EXPECT_EQ(r.x, W - 10 - 250);
    EXPECT_EQ(r.y, 10);
    EXPECT_EQ(r.h, (thePidList.Count() + 1) * 14 + 137);
    EXPECT_STREQ(theAutoMonitor.Caption(), "KXFauto Monitor");

    Down(r.x + 100, r.y + 8);   // the title bar, no button: a drag
    Move(r.x + 60, r.y + 48);
    Up(r.x + 60, r.y + 48);
    EXPECT_EQ(theAutoMonitor.GetRect().x, r.x - 40);
    EXPECT_EQ(theAutoMonitor.GetRect().y, r.y + 40);
    Move(r.x, r.y + 100);       // released: no more drag
    EXPECT_EQ(theAutoMonitor.GetRect().x, r.x - 40);

    ClickIn(theAutoMonitor, 10, 8);   // the close spot
    EXPECT_FALSE(theAutoMonitor.IsOpen());
    EXPECT_TRUE(ToggleDebugMonitorByKey(plat::KEY_F1));
    EXPECT_TRUE(theAutoMonitor.IsOpen());
    EXPECT_TRUE(ToggleDebugMonitorByKey(plat::KEY_F1));   // F1 on an open monitor closes it
    EXPECT_FALSE(theAutoMonitor.IsOpen());
    EXPECT_FALSE(ToggleDebugMonitorByKey(plat::KEY_F2 + 1));
}

TEST_F(Monitors, BlackIsTransparentAndTheRestShowsAtOpacity240) {
    KXFautoMonitor::Toggle();
    Step(1);
    const plat::Rect r = theAutoMonitor.GetRect();
    const uint32_t under = plat::Rgb(0, 0, 80);
    EXPECT_EQ(At(r.x, r.Bottom() - 1), under);   // outside the rounded corner: black, the key
    EXPECT_EQ(At(r.x + 2, r.y + 100), plat::BlendPixel(under, plat::Rgb(128, 128, 128), 240));
}

TEST_F(Monitors, AutomationValuesStayBlankUntilTheFirstCycle) {
    KXFautoMonitor::Toggle();
    Step(1);
    const plat::Rect values{250 - 80, 20, 70, 14 * 6};
    EXPECT_EQ(Brightest(theAutoMonitor, values), 128);   // the grey ground only
    automation.m_NominalCycleMs = 10;
    automation.m_Stats.Cycles = 1;
    Step(500);
    EXPECT_EQ(Brightest(theAutoMonitor, values), 255);   // white figures
}

TEST_F(Monitors, AutomationRowsRouteTheirClicks) {
    Pid a("MonA"), b("MonB");
    const int p = thePidList.Count();
    ASSERT_GE(p, 2);
    const int pa = [&] { for (int i = 0; i < p; ++i) if (thePidList.At(i) == &a) return i; return -1; }();
    ASSERT_GE(pa, 0);
    KXFautoMonitor::Toggle();
    Step(1);
    auto row = [&](int r) { ClickIn(theAutoMonitor, 125, 20 + 14 * r + 7); };

    automation.m_Stats.MaxCycle = 12345;
    Level(3);   // below the level: no click does anything
    row(5);
    row(6 + pa);
    row(8 + p);
    EXPECT_EQ(automation.m_Stats.MaxCycle.load(), 12345);
    EXPECT_FALSE(thePidMonitors[6 + pa].IsOpen());
    EXPECT_FALSE(theDrvMonitors[8 + p].IsOpen());

    Level(4);
    row(5);
    EXPECT_EQ(automation.m_Stats.MaxCycle.load(), 0);
    row(6 + pa);
    ASSERT_TRUE(thePidMonitors[6 + pa].IsOpen());
    EXPECT_EQ(thePidMonitors[6 + pa].Controller(), &a);
    EXPECT_EQ(thePidMonitors[6 + pa].GetRect().x, 20 * (6 + pa) - 100);
    row(6 + p);       // "Total SDO/s (Tx/Rx):"
    row(7 + p);       // "Total PDO/s (Tx/Rx):"
    for (auto& m : theDrvMonitors) EXPECT_FALSE(m.IsOpen());
    row(8 + p);       // the first node
    ASSERT_TRUE(theDrvMonitors[8 + p].IsOpen());
    EXPECT_EQ(theDrvMonitors[8 + p].Device(), &drive);
    EXPECT_EQ(theDrvMonitors[8 + p].GetRect().x, 20 * 8 - 140);
    row(8 + p);       // the row works as a toggle
    EXPECT_FALSE(theDrvMonitors[8 + p].IsOpen());
    row(6 + pa);
    EXPECT_FALSE(thePidMonitors[6 + pa].IsOpen());
}

TEST(PhaseLayout, ColumnsAndRowsForThePhaseCount) {
    struct Case {
        int phases, rows, columns, width, height;
    } cases[] = {
        {0, 0, 0, 260, 25},      // no phases yet: one empty column, nothing divided by zero
        {1, 1, 1, 260, 39},
        {30, 30, 1, 260, 445},   // (480 - 50) / 14 = 30 rows fit
        {31, 16, 2, 510, 249},
        {61, 21, 3, 760, 319},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phases);
        const KXFphaseMonitor::Layout l = KXFphaseMonitor::LayoutFor(c.phases, 480);
        EXPECT_EQ(l.maxRows, 30);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.height, c.height);
        // Every phase has a cell inside the window.
        if (c.rows) {
            EXPECT_LE((c.phases - 1) / c.rows, c.columns - 1);
        }
    }
}

TEST_F(Monitors, PhaseMonitorLaysOutAgainWhenPhasesComeAndTogglesTraces) {
    const int before = thePhaseList.Count();
    KXFphaseMonitor::Toggle();
    Step(1);
    ASSERT_TRUE(thePhaseMonitor.IsOpen());
    ClickIn(thePhaseMonitor, 100, 22);   // with no phase there nothing to toggle
    Step(100);

    std::vector<std::unique_ptr<Phase>> phases;
    for (int i = 0; i < 31; ++i) {
        const std::string name = "Ph" + std::to_string(i);
        phases.push_back(std::make_unique<Phase>(name.c_str(), "IDLE", "RUN"));
    }
    Step(100);   // the next refresh lays the window out again
    const KXFphaseMonitor::Layout l = KXFphaseMonitor::LayoutFor(before + 31, H);
    EXPECT_EQ(thePhaseMonitor.GetRect().w, l.width);
    EXPECT_EQ(thePhaseMonitor.GetRect().h, l.height);
    EXPECT_EQ(thePhaseMonitor.m_Columns, l.columns);

    const int last = thePhaseList.Count() - 1;
    Phase* target = thePhaseList.At(last);
    const int col = last / l.rows, row = last % l.rows;
    Level(0);
    ClickIn(thePhaseMonitor, 250 * col + 150, 20 + 14 * row + 7);
    EXPECT_FALSE(target->Tracing());
    Level(4);
    ClickIn(thePhaseMonitor, 250 * col + 150, 20 + 14 * row + 7);
    EXPECT_TRUE(target->Tracing());
    ClickIn(thePhaseMonitor, 250 * col + 150, 20 + 14 * row + 7);
    EXPECT_FALSE(target->Tracing());
    // The margin under the first column's last row belongs to no phase.
    Phase* next = thePhaseList.At(l.rows);
    ClickIn(thePhaseMonitor, 150, 20 + 14 * l.rows + 2);
    EXPECT_FALSE(next->Tracing());

    phases.clear();
    Step(100);
    EXPECT_EQ(thePhaseMonitor.GetRect().h, KXFphaseMonitor::LayoutFor(before, H).height);
}

TEST_F(Monitors, RowsPastTheMonitorObjectsOpenNothing) {
    std::vector<std::unique_ptr<Pid>> pids;
    for (int i = 0; thePidList.Count() < 30; ++i) pids.push_back(std::make_unique<Pid>(("P" + std::to_string(i)).c_str()));
    const int p = thePidList.Count();
    Level(4);
    KXFautoMonitor::Toggle();
    Step(1);
    ASSERT_GE(theAutoMonitor.GetRect().h, 20 + 14 * (8 + p));
    ClickIn(theAutoMonitor, 125, 20 + 14 * 31 + 7);   // the last PID row with a monitor object
    EXPECT_TRUE(thePidMonitors[31].IsOpen());
    thePidMonitors[31].Close();
    for (int row : {32, 35, 8 + p}) {                  // PID rows and a node row past the 32 objects
        SCOPED_TRACE(row);
        theAutoMonitor.OnClick(0, {125, 20 + 14 * row + 7});   // below the screen's edge
        for (auto& m : thePidMonitors) EXPECT_FALSE(m.IsOpen());
        for (auto& m : theDrvMonitors) EXPECT_FALSE(m.IsOpen());
    }
}
