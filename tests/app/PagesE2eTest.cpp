// The start and main pages in the headless panel against the simulated dryer in-process
// (loopback, virtual clock): the application boots the full dryer, the start page starts the
// axis initialisation by itself after sixteen refreshes, hands over to the main page once the
// axes run, and the main page's Automatic runs the simulated belt.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppDryerRig.h"
#include "app/Ids.h"
#include "app/QezPanel.h"
#include "framework/Errors.h"
#include "gui/KXFpanelLink.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/WindowTree.h"

namespace {

class PagesOnTheDryer : public AppDryerRig {
protected:
    void SetUp() override {
        AppDryerRig::SetUp();
        plat::InstallWindowTree(&tree);
        InstallPanelLink(&panel);
        qez->m_pPanel = &panel;
        ASSERT_TRUE(panel.CreateMainWindow());
        panel.ShowPage("StartupPage");   // what the panel's start shows while the boot runs
        tree.RunUntilIdle();
        qez->DeclareParameters();
        qez->Boot();
        ASSERT_EQ(qez->m_AppState.load(), APP_READY);
        rig.Pace(&M());
    }
    void TearDown() override {
        rig.Shutdown();   // the automation ends before the panel goes
        tree.Destroy(panel);
        InstallPanelLink(nullptr);
        plat::InstallWindowTree(nullptr);
        AppDryerRig::TearDown();
        while (ErrorRecord* r = TakeQueuedErrorRecord()) FreeErrorRecord(r);
    }
    const char* Shown() const { return panel.PageCount() > 0 ? panel.PageAt(0)->m_Name : ""; }
    // The panel's messages and timers handled while program time passes, until pred() holds or
    // maxMs of program time have passed.
    template <class Pred> bool RunPanelUntil(Pred pred, int64_t maxMs) {
        return rig.RunUntil(
            [&] {
                tree.RunUntilIdle();
                return pred();
            },
            maxMs);
    }

    plat::HeadlessBackend backend;
    plat::WindowTree tree{backend};
    QezPanel panel;
};

TEST_F(PagesOnTheDryer, TheStartPageInitialisesTheAxesOnceAndHandsOverToTheMainPage) {
    // Ready with both chains closed: Initialize and Maintenance show, the emergency picture not.
    ASSERT_TRUE(RunPanelUntil([&] { return panel[ID_INITIALIZE].m_Visible != 0; }, 2000));
    EXPECT_TRUE(panel[ID_ENTER_MAINTENANCE].m_Visible);
    EXPECT_FALSE(panel[ID_EMERGENCY].m_Visible);
    EXPECT_STREQ(panel[ID_INIT_STATUS].m_TextKey, "Ready!");

    // Sixteen refreshes (about 8 s) later the initialisation starts by itself.
    ASSERT_TRUE(RunPanelUntil([&] { return qez->m_AppState.load() != APP_READY; }, 12000));
    EXPECT_EQ(M().StatusText().rfind("Self Initializing Axis...", 0), 0u) << M().StatusText();
    ASSERT_TRUE(RunPanelUntil([&] { return std::string(Shown()) == "MainPage"; }, 15000));
    EXPECT_FALSE(M().AxisResetRunning());
    EXPECT_EQ(qez->m_AppState.load(), APP_RUNNING);
    ASSERT_TRUE(RunPanelUntil([&] { return std::string(panel[ID_STATUS].m_TextKey) == "Stop"; }, 1000));

    // The reset drives report ready on the main page.
    ASSERT_TRUE(RunPanelUntil([&] { return (panel[ID_TAPPETO_READY].m_Style & UI_STATE_MARK_MASK) == 1; }, 3000));

    // Automatic from the page: the machine runs the simulated belt.
    panel.DispatchCommand(ID_PLAY);
    EXPECT_EQ(M().m_State.load(), MS_AUTOMATIC);
    EXPECT_STREQ(Shown(), "MainPage");
    EXPECT_TRUE(RunPanelUntil([&] { return rig.Speed("Belt") > 0; }, 5000));
    panel.DispatchCommand(ID_STOP);
    EXPECT_EQ(M().m_State.load(), MS_STOP);
}

} // namespace
