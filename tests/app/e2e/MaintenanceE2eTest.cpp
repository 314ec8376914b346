// The maintenance pages in a headless panel against the simulated dryer: the whole automation
// boots as the program boots it (e2e/DryerRig.h), the application object points the pages at
// that machine, and the test taps the screens on the UI thread (this one) while the loop runs.
#include <gtest/gtest.h>

#include <cmath>

#include "app/Ids.h"
#include "app/QezApp.h"
#include "app/QezPanel.h"
#include "app/pages/Diagnostics.h"
#include "app/pages/MenuParms.h"
#include "app/pages/MotionBelt.h"
#include "e2e/DryerRig.h"
#include "gui/KXFpanel.h"
#include "gui/KXFpanelLink.h"
#include "gui/KXFwidget.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/WindowTree.h"

namespace {

// A page that only stands in for one of the program's pages this test program does not link.
class StandInPage : public KXFpage {
public:
    void Build(KXFpage*) override { ClearDescriptors(); }
};

class MaintenanceE2e : public testing::Test {
protected:
    void SetUp() override {
        // The pages are linked into this program by name (and found by it).
        ASSERT_EQ(KXFpage::Find("MenuParms"), &theMenuParmsPage);
        ASSERT_EQ(KXFpage::Find("Diagnostics"), &theDiagnosticsPage);
        ASSERT_EQ(KXFpage::Find("MotionBelt"), &theMotionBeltPage);
        ASSERT_TRUE(rig.Boot());
        ASSERT_TRUE(rig.InitializeAxes());
        qez = std::make_unique<QezApp>(rig.machine.get());
        qez->m_AccessLevel = 2;
        qez->m_AppState = APP_RUNNING;
        for (int i = 0; i < 2; ++i) {
            const char* name = i == 0 ? "StartupPage" : "MainPage";
            if (!KXFpage::Find(name)) KXFpage::Register(&standIns[i], name);
        }
        plat::InstallWindowTree(&tree);
        panel = std::make_unique<QezPanel>();
        qez->m_pPanel = panel.get();
        InstallPanelLink(panel.get());
        InstallMachineHost(qez.get());
        ASSERT_TRUE(panel->CreateMainWindow());
        tree.SetFocus(panel.get());
        tree.RunUntilIdle();
    }
    void TearDown() override {
        InstallMachineHost(nullptr);
        EXPECT_TRUE(theMotionBeltPage.WaitDriveJob(10000));
        tree.Destroy(*panel);
        InstallPanelLink(nullptr);
        plat::InstallWindowTree(nullptr);
        rig.Shutdown();
        qez.reset();
    }
    // Program time passes; the panel's loop runs after each millisecond.
    void Step(int ms) {
        for (int i = 0; i < ms; ++i) {
            rig.RunMs(1);
            tree.RunUntilIdle();
        }
    }
    template <class Pred> bool StepUntil(Pred pred, int maxMs) {
        for (int i = 0; i < maxMs; i += 10) {
            if (pred()) return true;
            Step(10);
        }
        return pred();
    }
    int64_t Now() const { return plat::TicksToMs(plat::PerfCounter()); }
    void Event(plat::InputEvent::Type type, int id) {
        const KXFwidget& w = (*panel)[id];
        plat::InputEvent e;
        e.type = type;
        e.x = w.m_X + w.m_W / 2;
        e.y = w.m_Y + w.m_H / 2;
        backend.Script(Now() + 1, e);
        Step(2);
    }
    void Press(int id) { Event(plat::InputEvent::BUTTON_DOWN, id); }
    void Release(int id) { Event(plat::InputEvent::BUTTON_UP, id); }
    void Show(const char* page) {
        panel->ShowPage(page);
        tree.RunUntilIdle();
    }
    // Manual by the pause key, then the page shown and refreshed once (the arrows enabled).
    bool ShowInManual(const char* page) {
        rig.OnPlant([](sim::Plant& p) { p.PressPause(true); });
        const bool manual = rig.RunUntil([&] { return rig.machine->m_State.load() == MS_MANUAL; }, 1000);
        rig.OnPlant([](sim::Plant& p) { p.PressPause(false); });
        Show(page);
        Step(600);
        EXPECT_STREQ(Shown(), page);
        return manual;
    }
    const char* Shown() const { return panel->PageCount() > 0 ? panel->PageAt(0)->m_Name : ""; }
    bool BeltRuns() { return rig.Speed("Belt") > 1; }
    bool BeltStill() { return std::fabs(rig.Speed("Belt")) < 0.1; }

    e2e::DryerRig rig;
    std::unique_ptr<QezApp> qez;
    StandInPage standIns[2];
    plat::HeadlessBackend backend{800, 480};
    plat::WindowTree tree{backend, 800, 480};
    std::unique_ptr<QezPanel> panel;
};

TEST_F(MaintenanceE2e, AHeldDiagnosticsArrowJogsTheSimulatedBeltUntilReleased) {
    ASSERT_TRUE(ShowInManual("Diagnostics"));
    Press(ID_TAPPETO_RIGHT);
    EXPECT_EQ(rig.machine->m_JogTapFwd.load(), 1);
    EXPECT_TRUE(StepUntil([&] { return BeltRuns(); }, 3000));
    Release(ID_TAPPETO_RIGHT);
    EXPECT_EQ(rig.machine->m_JogTapFwd.load(), 0);
    EXPECT_TRUE(StepUntil([&] { return BeltStill(); }, 5000));
}

TEST_F(MaintenanceE2e, AnEmergencyDuringTheHoldStopsTheBeltAndLeavesNoRequest) {
    ASSERT_TRUE(ShowInManual("Diagnostics"));
    Press(ID_TAPPETO_LEFT);
    ASSERT_TRUE(StepUntil([&] { return std::fabs(rig.Speed("Belt")) > 1; }, 3000));
    std::string reply;
    rig.OnPlant([&](sim::Plant& p) { return p.Command("emergency open", &reply); });
    EXPECT_TRUE(StepUntil([&] { return std::string(Shown()) == "StartupPage"; }, 2000));
    EXPECT_EQ(rig.machine->m_JogTapBack.load(), 0);
    EXPECT_TRUE(StepUntil([&] { return BeltStill(); }, 5000));
    Release(ID_TAPPETO_LEFT);
    EXPECT_EQ(rig.machine->m_JogTapBack.load(), 0);
    rig.OnPlant([&](sim::Plant& p) { return p.Command("emergency close", &reply); });
}

TEST_F(MaintenanceE2e, TheMotionPageJogsTheBeltInManualAndRefusesInAutomatic) {
    ASSERT_TRUE(ShowInManual("MotionBelt"));
    Press(ID_DEBUG_TAPPETO + ITEM_JOG_FWD);
    EXPECT_TRUE(StepUntil([&] { return BeltRuns(); }, 3000));
    Release(ID_DEBUG_TAPPETO + ITEM_JOG_FWD);
    EXPECT_TRUE(StepUntil([&] { return BeltStill(); }, 5000));

    ASSERT_TRUE(rig.GoAutomatic());
    Step(600);
    Press(ID_DEBUG_TAPPETO + ITEM_JOG_FWD);
    Step(200);
    // The line's speed loop keeps the belt: the page sent no jog of its own speed.
    EXPECT_NE(rig.machine->m_pBelt->m_Axis[0].JogSpeed.load(), MotionPage::JOG_SPEED);
    Release(ID_DEBUG_TAPPETO + ITEM_JOG_FWD);
}

} // namespace
