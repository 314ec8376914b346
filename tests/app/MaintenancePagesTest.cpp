// The maintenance menu, the diagnostics page and the PID page in the headless panel.
#include <thread>

#include "MaintenanceRig.h"

namespace {

using Maintenance = MaintenanceRig;

// Finds the first descriptor with the id in what the page declared, or null if there is none. The
// pointer goes into the page's own table, so fetch it again after a Show, which can build the
// table anew.
const WidgetDescriptor* RowOf(const KXFpage& page, int id) {
    for (int i = 0; i < page.m_DescriptorCount; ++i)
        if (page.m_Descriptors[i].id == id) return &page.m_Descriptors[i];
    return nullptr;
}

// Counts the jog requests that are set, over both directions of the four axes. Looking at all
// eight also catches a request left on an axis or direction the test did not touch.
int JogRequestsSet() {
    const MACHINE& m = theMachine;
    int n = 0;
    for (const std::atomic<uint8_t>* r : {&m.m_JogTapBack, &m.m_JogTapFwd, &m.m_JogTrainoBack, &m.m_JogTrainoFwd,
                                          &m.m_JogFaldatoreBack, &m.m_JogFaldatoreFwd, &m.m_JogAvvolgitoreBack,
                                          &m.m_JogAvvolgitoreFwd})
        n += r->load() != 0;
    return n;
}

} // namespace

TEST_F(Maintenance, TheSixPagesRegisterInTheirOrder) {
    const char* names[] = {"MenuParms", "Diagnostics", "Pids", "MotionBelt", "MotionExit", "MotionFans"};
    const KXFpage* pages[] = {&theMenuParmsPage, &theDiagnosticsPage, &thePidsPage,
                              &theMotionBeltPage, &theMotionExitPage, &theMotionFansPage};
    int last = -1;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(names[k]);
        ASSERT_EQ(KXFpage::Find(names[k]), pages[k]);
        // This search has no end check: it relies on the assertion above, which stops the test if
        // the page is not registered.
        int at = 0;
        while (thePageRegistry[at] != pages[k]) ++at;
        // Only the order counts; other pages may stand between two of these. Starting from -1 lets
        // the first page sit at index 0.
        EXPECT_GT(at, last);
        last = at;
    }
}

TEST_F(Maintenance, TheMenuClosesUpWithoutThePidButtonWhenPaperOnly) {
    struct Case {
        uint8_t paperOnly;
        bool pids;
        double motionY;
    } cases[] = {{0, true, 3}, {1, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.paperOnly));
        theMachine.m_PaperOnly = c.paperOnly;
        Show("Diagnostics");
        EXPECT_EQ(RowOf(theDiagnosticsPage, ID_PIDS) != nullptr, c.pids);
        for (int k = 0; k < 3; ++k) {
            // Relies on the ids of the belt, exit and fans buttons being consecutive. With the PID
            // button their rows are 3, 4 and 5, without it 2, 3 and 4, so no gap is left.
            const WidgetDescriptor* r = RowOf(theDiagnosticsPage, ID_MOTION_BELT + k);
            ASSERT_NE(r, nullptr);
            EXPECT_DOUBLE_EQ(r->y, c.motionY + k);
        }
        EXPECT_EQ(panel[ID_DEBUG].m_State, 1);   // the page's own menu button is selected
        // Paper only: no arrows and no LEDs beside the menu.
        EXPECT_EQ(RowOf(theDiagnosticsPage, ID_TAPPETO_RIGHT) != nullptr, !c.paperOnly);
        EXPECT_EQ(RowOf(theDiagnosticsPage, ID_FTC_STACCO) != nullptr, !c.paperOnly);
    }
}

TEST_F(Maintenance, TheMenuShowsEachPage) {
    const struct {
        int id;
        const char* page;
    } cases[] = {{ID_PIDS, "Pids"},           {ID_MOTION_BELT, "MotionBelt"}, {ID_MOTION_EXIT, "MotionExit"},
                 {ID_MOTION_FANS, "MotionFans"}, {ID_DEBUG, "Diagnostics"},     {ID_BACK, "MainPage"}};
    Show("Diagnostics");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        Tap(c.id);
        EXPECT_STREQ(Shown(), c.page);
        if (std::string(c.page) == "MainPage") break;
    }
}

TEST_F(Maintenance, JogGroupsCloseUpForMissingAxes) {
    // The presence flag alone decides here: the rig's third drive is still plugged in and ready,
    // yet its arrows are not declared and the remaining groups take the rows given below.
    theMachine.m_PresenceTraino = 0;
    Show("Diagnostics");
    EXPECT_EQ(RowOf(theDiagnosticsPage, ID_TERZO_PASSAGGIO_LEFT), nullptr);
    EXPECT_DOUBLE_EQ(RowOf(theDiagnosticsPage, ID_AVVOLGITORE_LEFT)->y, 2.2 + 0.1);
    EXPECT_DOUBLE_EQ(RowOf(theDiagnosticsPage, ID_FALDATORE_RIGHT)->y, 3.9 + 0.1);
    EXPECT_DOUBLE_EQ(RowOf(theDiagnosticsPage, ID_FTC_STACCO)->x, 4096 + 765);
}

TEST_F(Maintenance, AHeldArrowJogsExactlyWhileHeldAndOnlyInManual) {
    Show("Diagnostics");
    Press(panel[ID_TAPPETO_RIGHT]);
    Step(100);
    EXPECT_EQ(theMachine.m_JogTapFwd.load(), 1);
    Refresh();   // a refresh while it is held keeps it
    EXPECT_EQ(theMachine.m_JogTapFwd.load(), 1);
    Release(panel[ID_TAPPETO_RIGHT]);
    EXPECT_EQ(theMachine.m_JogTapFwd.load(), 0);

    // Without the axis the arrow writes 0, pressed or not.
    theMachine.m_PresenceAvvolgitore = 0;
    Press(panel[ID_AVVOLGITORE_LEFT]);
    EXPECT_EQ(theMachine.m_JogAvvolgitoreBack.load(), 0);
    Release(panel[ID_AVVOLGITORE_LEFT]);

    theMachine.m_State = MS_STOP;
    // The arrows are disabled by the refresh, not by the change of state itself. A press on the
    // disabled arrow must then leave the request at 0.
    Refresh();
    EXPECT_EQ(panel[ID_TAPPETO_LEFT].m_Enabled, 0);
    Press(panel[ID_TAPPETO_LEFT]);
    EXPECT_EQ(theMachine.m_JogTapBack.load(), 0);
    Release(panel[ID_TAPPETO_LEFT]);
}

// The finger leaves in other ways: no request outlives the hold.
TEST_F(Maintenance, AHoldInterruptedLeavesNoJogRequest) {
    enum Way { PAGE_SWITCH, EMERGENCY_PAGE, FAULT_BOX, LOG_VIEWER, STRAY_RELEASE };
    const struct {
        const char* name;
        Way way;
    } cases[] = {{"page switch", PAGE_SWITCH},
                 {"emergency page from the loop thread", EMERGENCY_PAGE},
                 {"fault box", FAULT_BOX},
                 {"the log viewer's swipe", LOG_VIEWER},
                 {"a refresh after a release that went elsewhere", STRAY_RELEASE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left another page showing, so each one starts by going back
        // to Diagnostics.
        Show("Diagnostics");
        Press(panel[ID_TAPPETO_RIGHT]);
        Step(50);
        // Without a request set at this point, the count of 0 below would prove nothing.
        ASSERT_EQ(theMachine.m_JogTapFwd.load(), 1);
        switch (c.way) {
        case PAGE_SWITCH: Tap(ID_PIDS); break;
        case EMERGENCY_PAGE: {
            // ShowPage is called from a second thread, as the machine loop would do it. The join
            // makes sure the call has been made, and the Step then lets this thread's message loop
            // run before the requests are counted.
            std::thread loop([this] { panel.ShowPage("StartupPage"); });
            loop.join();
            Step(5);
            break;
        }
        case FAULT_BOX:
            ShowFaultBox("Belt fault");
            break;
        case LOG_VIEWER: {
            const plat::Point c = Centre(panel[ID_TAPPETO_RIGHT]);
            // Moves left to 3 pixels beyond the swipe distance with the finger still down, so the
            // press on the arrow turns into a swipe.
            Move(c.x - SWIPE_MIN_DX - 3, c.y);
            Step(1);
            break;
        }
        case STRAY_RELEASE:
            panel[ID_TAPPETO_RIGHT].m_Pressed = 0;   // as when the press was dropped unseen
            Refresh();
            break;
        }
        EXPECT_EQ(JogRequestsSet(), 0);
        // The real release arrives after the interruption. It must neither set a request again nor
        // disturb the next case, so the count is repeated after it.
        Release(panel[ID_TAPPETO_RIGHT]);
        Step(10);
        EXPECT_EQ(JogRequestsSet(), 0);
    }
    // One case of the five raises a fault, so a higher total would mean that another interruption
    // had opened a box too.
    EXPECT_EQ(panel.faultBoxes, 1);
}

TEST_F(Maintenance, TheDriveAndSensorLedsFollowTheMachine) {
    belt.m_Axis[0].Ready = 1;
    third.m_Axis[0].Ready = 0;
    theMachine.SetIn(IN_FTC_STOP_PLOTTER, 1);
    theMachine.SetIn(IN_FC_OUT_COMP_UP, 1);   // the upper end stop is not reached
    Show("Diagnostics");
    EXPECT_EQ(panel[ID_TAPPETO_READY].m_State, 1);
    // On this page m_State itself carries the readiness: 0 for a drive that is not ready, unlike
    // the main page, where the difference is in the style's mark bits.
    EXPECT_EQ(panel[ID_TRAINO_READY].m_State, 0);
    int on = 0;
    for (int k = 0; k < 4; ++k) {
        Refresh();
        on += panel[ID_FTC_STACCO].m_State;
        // Checked in each of the four refreshes, because an end stop LED that blinked like the
        // photocell's could be off in a single look by chance.
        EXPECT_EQ(panel[ID_FINE_CORSA_BALL].m_State, 0);
    }
    EXPECT_EQ(on, 2);   // blinking: every second refresh
}

TEST_F(Maintenance, ThePidPageShowsLiveValuesAndResetsTheIntegral) {
    MACHINE& m = theMachine;
    m.m_PidStacco.setPoint = 12.5;
    m.m_PidStacco.error = -1.25;
    m.m_PidStacco.result = 33.333;
    m.m_PidStacco.integral = 4;
    m.m_PidStacco.ffTerm = 7;
    // The reading must be taken as unsigned 16 bits before scaling: 65535 * 0.01 + 1 = 656.35.
    // Taken as -1 it would show 0.99.
    m.m_Analog[2].raw = -1;   // 65535 as unsigned
    m.m_Analog[2].gain = 0.01;
    m.m_Analog[2].offset = 1;
    m.m_PidBallerino.integral = 9;
    belt.m_Axis[0].ActualPosition = 4321;
    // With this exit type the second encoder text comes from the winder's position, hence the -17
    // below.
    m.m_TipoUscita = 1;
    winder.m_Axis[0].ActualPosition = -17;
    Show("Pids");
    EXPECT_STREQ(panel[ID_DEBUG_PID_STACCO_SET].m_ValueText, "12.50");
    EXPECT_STREQ(panel[ID_DEBUG_PID_STACCO_IN].m_TextKey, "656.35");
    EXPECT_STREQ(panel[ID_DEBUG_PID_STACCO_ERR].m_TextKey, "-1.25");
    EXPECT_STREQ(panel[ID_DEBUG_PID_STACCO_OUT].m_TextKey, "33.33");
    EXPECT_STREQ(panel[ID_DEBUG_PID_STACCO_FF].m_TextKey, "7.00");
    EXPECT_STREQ(panel[ID_DEBUG_ENCODER_STACCO].m_TextKey, "4321");
    EXPECT_STREQ(panel[ID_DEBUG_ENCODER_BALLERINO].m_TextKey, "-17");
    Tap(ID_R_INTEGRATIVA_STACCO);
    EXPECT_EQ(m.m_PidStacco.integral.load(), 0.0);
    // The reset button belongs to one controller; the other's integral must stay at 9.
    EXPECT_EQ(m.m_PidBallerino.integral.load(), 9.0);
    Refresh();
    EXPECT_STREQ(panel[ID_DEBUG_PID_STACCO_INT].m_TextKey, "0.00");
    // ResetMachine does not touch the analog channels, so the scaling is put back by hand for the
    // tests that follow.
    m.m_Analog[2].gain = 1;
    m.m_Analog[2].offset = 0;
}

TEST_F(Maintenance, ATuningFieldEditedOnThePidPageReachesTheController) {
    Show("Pids");
    // The rig's keyboard enters this text and confirms it at once. An empty text would count as a
    // cancelled entry and change nothing.
    panel.typed = "2.5";
    Tap(ID_KP_STACCO);
    Parm* kp = WidgetParm(ID_KP_STACCO);
    ASSERT_NE(kp, nullptr);
    EXPECT_DOUBLE_EQ(kp->CurrentValue(), 2.5);
    // Checked before any refresh, so the gain has to reach the controller as the entry is
    // confirmed.
    EXPECT_DOUBLE_EQ(theMachine.m_PidStacco.kp, 2.5);
    // A set point edited here is copied into its controller and shown at the next refresh.
    panel.typed = "40";
    Tap(ID_SETPOINT_STACCO);
    Refresh();
    EXPECT_DOUBLE_EQ(theMachine.m_PidStacco.setPoint.load(), 40.0);
    EXPECT_STREQ(panel[ID_DEBUG_PID_STACCO_SET].m_ValueText, "40.00");
}
