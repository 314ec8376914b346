// The main page on the headless panel: declarations and background by settings, the refresh's
// texts, arrows and LEDs on the virtual clock, the mode commands and the heating fields.
#include "PagesRig.h"
#include "app/Ids.h"
#include "app/pages/MainPage.h"
#include "machine/MachineRig.h"

namespace {

// Each test starts from the base rig's set-up with the application state then set to running. The
// tests write fields of theMachine directly, show or refresh the page, and read the result back
// from the panel's widgets. The base SetUp goes first, so the state set here replaces whatever it
// leaves.
class MainPageTest : public PagesRig {
protected:
    void SetUp() override {
        PagesRig::SetUp();
        SetAppState(APP_RUNNING);
    }
};

TEST_F(MainPageTest, BackgroundFollowsTheSettings) {
    struct Case {
        uint8_t paperOnly, exit, cycle;
        // With paperOnly set the index is 5 whatever the other two hold, even 7. Otherwise 0 and 1
        // combine as 1 + 2 * exit + cycle, so exit 1 and cycle 0 give 3. A 2 in either field gives
        // -1, meaning no background.
        int index;
    } cases[] = {{1, 0, 0, 5}, {1, 7, 7, 5}, {0, 0, 0, 1}, {0, 0, 1, 2}, {0, 1, 0, 3}, {0, 1, 1, 4}, {0, 2, 0, -1},
                 {0, 0, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.paperOnly) << int(c.exit) << int(c.cycle));
        theMachine.m_PaperOnly = c.paperOnly;
        theMachine.m_TipoUscita = c.exit;
        theMachine.m_Ciclo = c.cycle;
        EXPECT_EQ(UI_PAGE_MainPage::BackgroundIndex(), c.index);
    }
}

TEST_F(MainPageTest, DeclarationsFollowFieldsMaintenanceAndPaperOnly) {
    Show("MainPage");
    EXPECT_EQ(panel.GetWidget(ID_CAMPO_2).m_Id, 0);   // one field: not declared
    const KXFwidget& one = panel.GetWidget(ID_CAMPO_1);
    EXPECT_EQ(one.m_W, 4 * panel.m_UnitX);
    EXPECT_EQ(panel.GetWidget(ID_STOP).m_Id, ID_STOP);
    // GetWidget yields a widget with m_Id 0 for an id the page did not declare, so comparing with
    // 0 tests absence and comparing with the id tests presence.
    EXPECT_EQ(panel.GetWidget(ID_EXIT_MAINTENANCE).m_Id, 0);

    theMachine.m_DueCampi = 1;
    SetAppState(APP_MAINTENANCE);
    theMachine.m_PaperOnly = 1;
    Show("MainPage");
    EXPECT_EQ(panel.GetWidget(ID_CAMPO_2).m_Id, ID_CAMPO_2);
    EXPECT_TRUE(panel[ID_CAMPO_2].m_Visible);
    // Half of the 4 units the single field had, which leaves room for the second field.
    EXPECT_EQ(panel.GetWidget(ID_CAMPO_1).m_W, 2 * panel.m_UnitX);
    EXPECT_EQ(panel.GetWidget(ID_EXIT_MAINTENANCE).m_Id, ID_EXIT_MAINTENANCE);
    // Maintenance and paper-only are both on here, so this pass does not tell which of the two
    // removes the mode buttons.
    for (int id : {ID_STOP, ID_PAUSE, ID_PLAY, ID_PAUSE_LINE}) EXPECT_EQ(panel.GetWidget(id).m_Id, 0) << id;
    // These are checked for not being visible, a weaker test than the one above: it says nothing
    // of whether they are declared.
    for (int id : {ID_SIMULATE, ID_ENABLE_PID_BALLERINO, ID_TAPPETO_READY, ID_TRAINO_READY, ID_AVVOLGITORE_READY,
                   ID_FTC_STACCO})
        EXPECT_FALSE(panel[id].m_Visible) << id;
}

TEST_F(MainPageTest, RefreshShowsCountDownsAndStatus) {
    theMachine.SetStatusText("Stop");
    theMachine.m_FanOffTimer[0].Elapsed(1000000);   // armed now
    theMachine.m_PurgeRunning = 1;
    theMachine.m_PurgeTimer.Elapsed(1000000);
    theMachine.m_ExhausterOffTimer.Elapsed(1000000);
    Show("MainPage");
    EXPECT_STREQ(panel[ID_STATUS].m_TextKey, "Stop");
    EXPECT_STREQ(panel[ID_CAMPO_1].m_TextKey, "05");
    EXPECT_STREQ(panel[ID_SVUOTAMENTO_CAMERA_IN_CORSO].m_TextKey, "<Empty chamber in progress> [070]");
    EXPECT_STREQ(panel[ID_SVUOTAMENTO_CAMERA_OK].m_TextKey, "<Empty chamber OK> [050]");
    Step(2500);   // five refreshes
    // The counts are cut to whole seconds, not rounded: 5 - 2.5 leaves 2.5 and shows 02, and 70 -
    // 2.5 leaves 67.5 and shows 067.
    EXPECT_STREQ(panel[ID_CAMPO_1].m_TextKey, "02");
    EXPECT_STREQ(panel[ID_SVUOTAMENTO_CAMERA_IN_CORSO].m_TextKey, "<Empty chamber in progress> [067]");
    Step(2500);
    EXPECT_STREQ(panel[ID_CAMPO_1].m_TextKey, "RDY");
    // Disarming and calling Elapsed again restarts the count at five seconds. Without the burner
    // flag the field would show 05, so the RDY below comes from the flag and not from a timer that
    // has run out.
    theMachine.m_FanOffTimer[0].Disarm();
    theMachine.m_FanOffTimer[0].Elapsed(1000000);
    theMachine.m_BurnerEnable[0] = 1;   // lit: ready whatever the timer says
    theMachine.m_PurgeRunning = 0;
    Refresh();
    EXPECT_STREQ(panel[ID_CAMPO_1].m_TextKey, "RDY");
    EXPECT_STREQ(panel[ID_SVUOTAMENTO_CAMERA_IN_CORSO].m_TextKey, "<Empty chamber in progress>");
}

TEST_F(MainPageTest, ArrowsCycleInAutomaticAndHideOtherwise) {
    Show("MainPage");
    auto visible = [this] {
        std::string s;
        // Builds a picture of the nine arrows: the digit k where arrow k is visible, a dot where
        // it is hidden. The arrow ids must be consecutive from ID_ARROW_1.
        for (int k = 0; k < 9; ++k) s += panel[ID_ARROW_1 + k].m_Visible ? char('0' + k) : '.';
        return s;
    };
    EXPECT_EQ(visible(), ".........");
    theMachine.m_State = MS_AUTOMATIC;
    // The phase lives in the page object, so it need not be 0 here; the expected patterns are
    // counted from the value found.
    const int start = theMainPage.m_ArrowPhase;
    const char* patterns[4] = {"0...4...8", ".1...5...", "..2...6..", "...3...7."};
    for (int i = 1; i <= 4; ++i) {
        Refresh();
        // In phase p the arrows k with k % 4 == p are visible, and a refresh advances the phase
        // before showing it. From start 2, the first refresh shows pattern 3, arrows 3 and 7.
        EXPECT_EQ(visible(), patterns[(start + i) % 4]);
    }
    theMachine.m_State = MS_MANUAL;
    Refresh();
    EXPECT_EQ(visible(), ".........");
    // Four automatic refreshes bring the phase round to where it began, and the refresh in manual
    // must not move it.
    EXPECT_EQ(theMainPage.m_ArrowPhase, start % 4);
}

TEST_F(MainPageTest, ModeCommandsSetStateStatusAndBeeps) {
    struct Case {
        int id;
        int32_t state;
        const char* status;
        int32_t beeps;
    } cases[] = {{ID_PLAY, MS_AUTOMATIC, "<Automatic>", 1}, {ID_PAUSE, MS_MANUAL, "<Manual>", 2},
                 {ID_STOP, MS_STOP, "Stop", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Show("MainPage");
        // The beep fields keep what the previous case left: without clearing, Stop, which beeps 0
        // times, would still read the 2 of Pause.
        theMachine.m_BeepPending = 0;
        theMachine.m_BeepCount = 0;
        Tap(c.id);
        EXPECT_EQ(theMachine.m_State.load(), c.state);
        EXPECT_EQ(theMachine.StatusText(), c.status);
        EXPECT_EQ(theMachine.m_BeepCount.load(), c.beeps);
        // Pending is a flag, not a count: Pause asks for two beeps and still leaves 1 here.
        EXPECT_EQ(theMachine.m_BeepPending.load(), c.beeps ? 1 : 0);
        EXPECT_STREQ(Shown(), "MainPage");
        EXPECT_EQ(panel[ID_PLAY].m_State, c.state == MS_AUTOMATIC);
        EXPECT_EQ(panel[ID_PAUSE].m_State, c.state == MS_MANUAL);
        EXPECT_EQ(panel[ID_STOP].m_State, c.state == MS_STOP);
    }
}

TEST_F(MainPageTest, SimulationOnlyInManualAndClearedOnLeaving) {
    theMachine.m_State = MS_MANUAL;
    Show("MainPage");
    EXPECT_TRUE(panel[ID_SIMULATE].m_Enabled);
    Tap(ID_SIMULATE);
    EXPECT_EQ(theMachine.m_Simulate.load(), 1);
    Refresh();
    EXPECT_EQ(panel[ID_SIMULATE].m_State, 1);
    // The mode is written straight into the machine, with no mode button tapped, so it is the
    // page's refresh that must notice the change, drop the simulation and disable the button.
    theMachine.m_State = MS_STOP;
    Refresh();
    EXPECT_EQ(theMachine.m_Simulate.load(), 0);
    EXPECT_FALSE(panel[ID_SIMULATE].m_Enabled);
}

TEST_F(MainPageTest, AFieldSwitchedOffStopsItsHeatingUnlessAPurgeRuns) {
    for (bool purge : {false, true}) {
        SCOPED_TRACE(purge);
        theMachine.m_Campo[0].On = 0;
        Show("MainPage");
        Tap(ID_CAMPO_1);
        EXPECT_EQ(theMachine.m_Campo[0].On, 1);
        // The test sets the heating and burner flags by hand, so that the second tap has something
        // to stop. With a purge running both must stay 1, though the field itself goes off.
        theMachine.m_Campo[0].Heating = 1;
        theMachine.m_BurnerEnable[0] = 1;
        theMachine.m_PurgeRunning = purge;
        Tap(ID_CAMPO_1);
        EXPECT_EQ(theMachine.m_Campo[0].On, 0);
        EXPECT_EQ(theMachine.m_Campo[0].Heating.load(), purge ? 1 : 0);
        EXPECT_EQ(theMachine.m_BurnerEnable[0].load(), purge ? 1 : 0);
        Refresh();
        // The icon follows the field's On flag, so it is the off icon even in the purge round,
        // where Heating is still 1.
        EXPECT_STREQ(panel[ID_CAMPO_1].m_ImageSpec, "fan_icon_off[64,64]");
    }
}

TEST_F(MainPageTest, EntriesAndPauseLine) {
    Show("MainPage");
    Tap(ID_PAUSE_LINE);
    EXPECT_EQ(theMachine.m_PauseLinePulse.load(), 1);
    Tap(ID_INFO);
    EXPECT_STREQ(Shown(), "InfoPage");
}

TEST_F(MainPageTest, SpeedsGoToTheDrivesThatExistUnlessAPurgeRuns) {
    rig::FakeDrive fan1("Fan1"), exhauster("Exhauster", false);
    theMachine.m_pFan1 = &fan1;   // no second fan, and at first no exhauster
    theMachine.m_VelVentole = 50;
    theMachine.m_VelEsaustori = 33;
    Show("MainPage");
    panel.DispatchCommand(ID_VEL_VENTOLE);
    // The setting is a percentage of 1500: 50 * 1500 / 100 = 750. The command is dispatched
    // directly and takes the value already in the machine.
    EXPECT_EQ(fan1.m_Axis[0].JogSpeed.load(), 750);
    panel.DispatchCommand(ID_VEL_ESAUSTORI);   // only the setting changes

    theMachine.m_pExauster = &exhauster;
    theMachine.m_PurgeRunning = 1;
    theMachine.m_VelVentole = 80;
    // During a purge the new setting must not reach the drive: 80 would give 1200, but the jog
    // speed stays at 750.
    panel.DispatchCommand(ID_VEL_VENTOLE);
    panel.DispatchCommand(ID_VEL_ESAUSTORI);
    EXPECT_EQ(fan1.m_Axis[0].JogSpeed.load(), 750);
    EXPECT_EQ(exhauster.m_Axis[0].JogSpeed.load(), 0);
    theMachine.m_PurgeRunning = 0;
    // Once the purge is over the same command gets through, and 33 percent gives 495.
    panel.DispatchCommand(ID_VEL_ESAUSTORI);
    EXPECT_EQ(exhauster.m_Axis[0].JogSpeed.load(), 33 * 1500 / 100);
}

TEST_F(MainPageTest, LedsShowDriveReadinessAndPressureSwitches) {
    rig::FakeDrive fan1("Fan1", true), exhauster("Exhauster", false);
    theMachine.m_pFan1 = &fan1;
    theMachine.m_pExauster = &exhauster;
    theMachine.SetIn(IN_PRESS2_FAN_DX, 1);
    Show("MainPage");
    // The look of an LED is in the mark bits of its style: here 1 goes with a ready drive or an
    // input that is on, 2 with one that is not. m_State does not tell them apart, as it is 1 for
    // the exhauster that is not ready.
    auto mark = [this](int id) { return int(panel[id].m_Style & UI_STATE_MARK_MASK); };
    EXPECT_EQ(mark(ID_VENTOLE1_READY), 1);
    EXPECT_EQ(mark(ID_ESAUSTORE_READY), 2);
    EXPECT_EQ(panel[ID_ESAUSTORE_READY].m_State, 1);
    EXPECT_EQ(mark(ID_TAPPETO_READY), 1);   // no belt drive: its LED keeps the declared look
    EXPECT_EQ(mark(ID_PRESS_1), 2);
    EXPECT_EQ(mark(ID_PRESS_2), 1);
    exhauster.m_Axis[0].Ready = 1;
    Refresh();
    EXPECT_EQ(mark(ID_ESAUSTORE_READY), 1);

    theMachine.SetIn(IN_FTC_STOP_PLOTTER, 1);   // the photocell LED blinks with two refreshes' period
    int on = 0;
    // Four refreshes cover two whole blink periods, so the LED is on in exactly two of them
    // whichever half it starts in.
    for (int i = 0; i < 4; ++i) {
        Refresh();
        on += panel[ID_FTC_STACCO].m_State;
    }
    EXPECT_EQ(on, 2);
}

TEST_F(MainPageTest, Release2ShowsTheMeasuredTemperaturesAndEditsTheSetting) {
    theMachine.m_Release2 = 1;
    theMachine.m_MeasuredTemp[0] = 87;
    Show("MainPage");
    EXPECT_STREQ(panel[ID_TEXT_VAL_LETTO_TEMPERATURA_1].m_TextKey, "T:   87°C");
    // The second reading is not declared because the machine has one field here, as with
    // ID_CAMPO_2 in the declarations test.
    EXPECT_EQ(panel.GetWidget(ID_TEXT_VAL_LETTO_TEMPERATURA_2).m_Id, 0);
    panel.DispatchCommand(ID_TEXT_VAL_LETTO_TEMPERATURA_1);
    // The widget displays the measured value, but its command opens the keyboard for the
    // temperature setting. Comparing the whole list also proves that one keyboard was opened and
    // no more.
    EXPECT_EQ(panel.keyboards, std::vector<std::string>{"<Field 1 temp.°C>"});
}

} // namespace
