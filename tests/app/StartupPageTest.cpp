// The start page on the headless panel: visibility by application state, the automatic axis
// initialisation after sixteen refreshes, "Initialize", and the hand-over to the main page.
#include "PagesRig.h"
#include "app/Ids.h"
#include "app/pages/StartupPage.h"

namespace {

// Drives the start page through machine inputs and refreshes, then reads back widget visibility,
// the startup tick counter, the beep counters and the status text. What the page reacts to sits in
// the globals theMachine and qez, so the tests set application state and inputs before they show
// it. Where an automatic start would disturb a test, the tick counter is put to -100 first.
// WaitAxisReset has to come before the running state is checked.
class StartupPageTest : public PagesRig {};

TEST_F(StartupPageTest, VisibilityFollowsStateChainsAndReadiness) {
    // In APP_READY "Initialize" needs both chains closed and the machine ready, while maintenance
    // is offered in each such row. The emergency sign follows the chains alone: one open chain
    // shows it in the starting state too.
    struct Case {
        int32_t state;
        bool emergency, plotter, ready;
        bool init, maint, emcy;
    } cases[] = {
        {APP_STARTING, true, true, false, false, false, false},
        {APP_STARTING, false, true, false, false, false, true},
        {APP_READY, true, true, true, true, true, false},
        {APP_READY, true, true, false, false, true, false},
        {APP_READY, true, false, true, false, true, true},
        {APP_READY, false, true, true, false, true, true},
        {APP_AXIS_INIT, true, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << c.emergency << c.plotter << c.ready);
        SetAppState(c.state);
        theMachine.SetIn(IN_EMERGENCY, c.emergency);
        theMachine.SetIn(IN_EMCY_PLOTTER, c.plotter);
        theMachine.m_Ready = c.ready;
        theMachine.m_StartupTicks = -100;   // no automatic start while the table runs
        Show("StartupPage");
        EXPECT_EQ(panel[ID_INITIALIZE].m_Visible, c.init);
        EXPECT_EQ(panel[ID_ENTER_MAINTENANCE].m_Visible, c.maint);
        EXPECT_EQ(panel[ID_EMERGENCY].m_Visible, c.emcy);
    }
}

TEST_F(StartupPageTest, SixteenReadyRefreshesStartTheAxisInitialisationOnceWithThreeBeeps) {
    SetAppState(APP_READY);
    theMachine.SetStatusText("Ready!");
    Show("StartupPage");   // the refresh right after the switch counts as the first
    EXPECT_EQ(theMachine.m_StartupTicks.load(), 0);   // not ready yet
    theMachine.m_Ready = 1;
    for (int i = 0; i < 10; ++i) Refresh();
    EXPECT_EQ(theMachine.m_StartupTicks.load(), 10);
    theMachine.SetIn(IN_EMCY_PLOTTER, 0);   // a chain opens: the count starts again
    Refresh();
    EXPECT_EQ(theMachine.m_StartupTicks.load(), 0);
    EXPECT_TRUE(panel[ID_EMERGENCY].m_Visible);
    theMachine.SetIn(IN_EMCY_PLOTTER, 1);
    // The ten refreshes before the open chain must not count: from 0, fifteen stay one short of
    // the start, so neither beep nor state change may show.
    for (int i = 0; i < 15; ++i) Refresh();
    EXPECT_EQ(theMachine.m_BeepPending.load(), 0);
    EXPECT_EQ(qez.m_AppState.load(), APP_READY);
    Refresh();   // the sixteenth
    EXPECT_EQ(theMachine.m_BeepCount.load(), 3);
    EXPECT_EQ(theMachine.m_BeepPending.load(), 1);
    EXPECT_EQ(theMachine.m_StartupTicks.load(), 0);
    EXPECT_EQ(theMachine.StatusText(), "Self Initializing Axis...");
    theMachine.WaitAxisReset();
    EXPECT_EQ(qez.m_AppState.load(), APP_RUNNING);
    // The application already runs here, but the page changes only when a refresh sees that state.
    Refresh();   // hands over
    EXPECT_STREQ(Shown(), "MainPage");
    EXPECT_EQ(theMachine.StatusText(), "Stop");
}

TEST_F(StartupPageTest, InitializeWithAChainOpenOnlyStops) {
    SetAppState(APP_READY);
    theMachine.m_Ready = 1;
    theMachine.m_StartupTicks = -100;
    Show("StartupPage");
    // Set after the page is shown, so that MS_STOP below can only come from the command.
    theMachine.m_State = MS_MANUAL;
    theMachine.SetIn(IN_EMERGENCY, 0);
    theMachine.SetStatusText("Ready!");
    panel.DispatchCommand(ID_INITIALIZE);
    EXPECT_EQ(theMachine.m_State.load(), MS_STOP);
    EXPECT_EQ(theMachine.StatusText(), "Ready!");
    EXPECT_EQ(theMachine.m_BeepPending.load(), 0);
    EXPECT_EQ(qez.m_AppState.load(), APP_READY);

    // With both chains closed the same command goes through, and its status text differs from the
    // automatic start's.
    theMachine.SetIn(IN_EMERGENCY, 1);
    panel.DispatchCommand(ID_INITIALIZE);
    EXPECT_EQ(theMachine.StatusText(), "Initializing Axis...");
    EXPECT_EQ(theMachine.m_BeepCount.load(), 3);
    theMachine.WaitAxisReset();
    EXPECT_EQ(qez.m_AppState.load(), APP_RUNNING);
}

} // namespace
