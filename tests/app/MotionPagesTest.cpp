// The motion pages in the headless panel: layouts by readiness, the worker's texts and resets,
// the drive commands, the mode gate and the held jogs.
#include <condition_variable>

#include "MaintenanceRig.h"

namespace {

using Motion = MaintenanceRig;

// Tells whether the page declared the id in its present layout. It reads the page's descriptors,
// not the panel's widgets, so it shows which layout was built.
bool Has(const KXFpage& page, int id) {
    for (int i = 0; i < page.m_DescriptorCount; ++i)
        if (page.m_Descriptors[i].id == id) return true;
    return false;
}

// Gives the row's height in the page's layout, or -1 if the id is not declared. The heights
// expected in these tests are positive, so a missing row fails the comparison.
double RowY(const KXFpage& page, int id) {
    for (int i = 0; i < page.m_DescriptorCount; ++i)
        if (page.m_Descriptors[i].id == id) return page.m_Descriptors[i].y;
    return -1;
}

// Counts the jog commands that started the drive and leaves out the stops. It works on the copy
// that Jogs makes under the drive's lock, so a command arriving meanwhile does no harm.
int Starts(RecordingDrive& d) {
    int n = 0;
    for (const RecordingDrive::JogCall& j : d.Jogs()) n += j.start;
    return n;
}

} // namespace

TEST_F(Motion, ADriveFaultShowsResetAndItsTextsAndAResetBringsTheJogButtonsBack) {
    // A drive's widgets are numbered from the base id of its group plus an ITEM_ offset, so the
    // same offsets serve all the groups in these tests.
    const int base = ID_DEBUG_TAPPETO;
    Show("MotionBelt");
    ASSERT_TRUE(Has(theMotionBeltPage, base + ITEM_JOG_FWD));
    EXPECT_STREQ(panel[base + ITEM_JOG_FWD].m_Name, "ID_DEBUG_TAPPETO+ITEM_JOG_FWD");

    belt.SetTexts("Warning: DC bus low", "Error: overcurrent");
    belt.m_Axis[0].Ready = 0;
    Refresh();   // the mask changed: built again in the fault layout
    EXPECT_TRUE(Has(theMotionBeltPage, base + ITEM_RESET));
    EXPECT_FALSE(Has(theMotionBeltPage, base + ITEM_ENABLE));
    // The worker reads the texts from the drive and the page shows them at a later refresh, so
    // both have to happen before the texts are compared.
    SettleJobs(theMotionBeltPage);
    EXPECT_STREQ(panel[base + ITEM_WARNINGS].m_TextKey, "Warning: DC bus low");
    EXPECT_STREQ(panel[base + ITEM_ERRORS].m_TextKey, "Error: overcurrent");
    const uint8_t* yellow = panel[base + ITEM_WARNINGS].m_TextColour;
    const uint8_t* red = panel[base + ITEM_ERRORS].m_TextColour;
    // Adding 0 turns the byte into an int, so that a failed check prints a number and not a
    // character.
    EXPECT_EQ(yellow[0] + 0, 255);
    EXPECT_EQ(yellow[1] + 0, 255);
    EXPECT_EQ(yellow[2] + 0, 0);
    EXPECT_EQ(red[0] + 0, 255);
    EXPECT_EQ(red[1] + 0, 0);

    Parm* enable = WidgetParm(base + ITEM_ENABLE);
    ASSERT_NE(enable, nullptr);
    // Switched on first, so that the 0 expected after the tap is the work of the reset and not a
    // value that was there all along.
    enable->SetValue(1);
    // The drive reports ready from inside ResetFault. The refreshes in SettleJobs then see the
    // readiness changed and build the normal layout again.
    belt.readyAfterReset = true;
    Tap(base + ITEM_RESET);
    EXPECT_EQ(enable->CurrentValue(), 0.0);   // the enable button starts off again
    SettleJobs(theMotionBeltPage);
    EXPECT_EQ(belt.resets.load(), 1);
    EXPECT_TRUE(Has(theMotionBeltPage, base + ITEM_ENABLE));
    EXPECT_TRUE(Has(theMotionBeltPage, base + ITEM_JOG_REV));
    EXPECT_FALSE(Has(theMotionBeltPage, base + ITEM_RESET));
}

TEST_F(Motion, ASlowResetLeavesTheScreenWorkingAndTheGroupBusyUntilItsTimeLimit) {
    const int base = ID_DEBUG_TAPPETO;
    belt.m_Axis[0].Ready = 0;
    Show("MotionBelt");
    // Lets the job started by showing the fault layout finish while the texts are still empty, so
    // that "late" can come only from the job after the reset.
    SettleJobs(theMotionBeltPage);
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    // Holds the worker inside ResetFault until the test opens the gate, as a drive that does not
    // answer would.
    belt.gate = [&] {
        std::unique_lock<std::mutex> l(lock);
        cv.wait(l, [&] { return open; });
    };
    belt.SetTexts("late", "late");
    Tap(base + ITEM_RESET);
    EXPECT_EQ(panel[base + ITEM_RESET].m_Enabled, 0);   // busy
    Refresh();
    EXPECT_EQ(panel[base + ITEM_RESET].m_Enabled, 0);
    theMachine.SetIn(IN_AUTOM_KEY, 1);
    Refresh();   // the page still refreshes while the drive is slow
    EXPECT_EQ(panel[ID_PULS_MARCIA].m_State, 1);
    // The group is given up after this time though the worker is still held. The error text stays
    // empty, since the job has not got as far as reading it.
    Step(int(MotionPage::DRIVE_JOB_LIMIT_MS));
    EXPECT_EQ(panel[base + ITEM_RESET].m_Enabled, 1);   // given up: usable again
    EXPECT_STREQ(panel[base + ITEM_ERRORS].m_TextKey, "");
    {
        // The flag is set under the lock that the worker's wait uses, so the worker cannot miss
        // the change between its check and its sleep.
        std::lock_guard<std::mutex> l(lock);
        open = true;
    }
    cv.notify_all();
    SettleJobs(theMotionBeltPage);
    // Cleared only after the jobs have settled: the worker calls this function, and it refers to
    // local variables of the test.
    belt.gate = nullptr;
    // Passing the time limit must not send a second reset; the first one ends late and its texts
    // are still taken over.
    EXPECT_EQ(belt.resets.load(), 1);
    EXPECT_STREQ(panel[base + ITEM_ERRORS].m_TextKey, "late");
}

TEST_F(Motion, EnableStartsAndEndsAZeroSpeedJog) {
    const int base = ID_DEBUG_TAPPETO;
    Show("MotionBelt");
    Tap(base + ITEM_ENABLE);
    ASSERT_EQ(belt.Jogs().size(), 1u);
    EXPECT_TRUE(belt.Jogs()[0].start);
    // Enabling is a jog with speed 0: the drive gets a start command but no motion, and the second
    // tap sends the matching stop.
    EXPECT_EQ(belt.Jogs()[0].speed, 0);
    Tap(base + ITEM_ENABLE);
    ASSERT_EQ(belt.Jogs().size(), 2u);
    EXPECT_FALSE(belt.Jogs()[1].start);
}

TEST_F(Motion, HeldJogsRunAtTheirSpeedsAndStopOnReleaseOrPageSwitch) {
    theMachine.m_VelJogFaldatore = 12;
    const struct {
        int base;
        RecordingDrive* drive;
        // The first speed comes from the setting, 12 * 30 = 360; the second is 600 with no setting
        // written by the test.
        int32_t speed;
    } cases[] = {{ID_DEBUG_FALDATORE, &pull, 12 * 30}, {ID_DEBUG_AVVOLGITORE, &winder, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        Show("MotionExit");
        Press(panel[c.base + ITEM_JOG_FWD]);
        ASSERT_FALSE(c.drive->Jogs().empty());
        EXPECT_TRUE(c.drive->Jogs().back().start);
        EXPECT_EQ(c.drive->Jogs().back().dir, 1);
        EXPECT_EQ(c.drive->Jogs().back().speed, c.speed);
        Release(panel[c.base + ITEM_JOG_FWD]);
        EXPECT_FALSE(c.drive->Jogging());

        Press(panel[c.base + ITEM_JOG_REV]);
        // Direction 0 is reverse and 1 is forward, the same for both drives.
        EXPECT_EQ(c.drive->Jogs().back().dir, 0);
        EXPECT_TRUE(c.drive->Jogging());
        Tap(ID_MOTION_BELT);   // another finger on the menu: the page goes, the jog stops
        EXPECT_FALSE(c.drive->Jogging());
        Release(panel[c.base + ITEM_JOG_REV]);
    }
}

TEST_F(Motion, ExitGroupsFollowThePlaiterPullAndTheReleaseSwitch) {
    const struct {
        bool pull;
        uint8_t release2;
        double winderY;
        // The pendulum group needs both the pull drive and the release switch, as the third case
        // shows: the switch is on but the group is absent. Each group above the winder moves it
        // down by 1.14, from 0.3 to 1.44 and then 2.58.
        bool pendulum;
    } cases[] = {{true, 0, 1.44, false}, {true, 1, 2.58, true}, {false, 1, 0.3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winderY);
        theMachine.m_pPlaiterPull = c.pull ? &pull : nullptr;
        theMachine.m_Release2 = c.release2;
        Show("MotionExit");
        EXPECT_DOUBLE_EQ(RowY(theMotionExitPage, ID_DEBUG_AVVOLGITORE + ITEM_READY), c.winderY);
        EXPECT_EQ(Has(theMotionExitPage, ID_DEBUG_PENDOLO + ITEM_READY), c.pendulum);
        EXPECT_EQ(Has(theMotionExitPage, ID_DEBUG_FALDATORE + ITEM_READY), c.pull);
    }
}

TEST_F(Motion, ThePendulumTestNeedsLevelFiveAndFollowsTheFlag) {
    theMachine.m_Release2 = 1;
    app.m_AccessLevel = 4;
    Show("MotionExit");
    EXPECT_FALSE(Has(theMotionExitPage, ID_PROFILE));
    app.m_AccessLevel = 5;
    // The level is changed before a new Show, because the button is declared, or left out, when
    // the page is built.
    Show("MotionExit");
    ASSERT_TRUE(Has(theMotionExitPage, ID_PROFILE));
    Tap(ID_PROFILE);
    EXPECT_EQ(theMachine.m_PendulumRun.load(), 1);
    Refresh();
    EXPECT_EQ(panel[ID_PROFILE].m_State, 1);
    // The home command still reaches the drive while the run flag is set, and the next tap on the
    // button clears that flag.
    Tap(ID_DEBUG_PENDOLO + ITEM_HOME);
    EXPECT_EQ(pendulum.homes.load(), 1);
    Tap(ID_PROFILE);
    EXPECT_EQ(theMachine.m_PendulumRun.load(), 0);
}

TEST_F(Motion, TheFanRunsAtItsSpeedField) {
    Parm* speed = WidgetParm(ID_DEBUG_VENTOLE + ITEM_SPEED);
    ASSERT_NE(speed, nullptr);
    speed->SetValue(40);
    Show("MotionFans");
    Tap(ID_DEBUG_VENTOLE + ITEM_ENABLE);
    ASSERT_EQ(fan.Jogs().size(), 1u);
    EXPECT_TRUE(fan.Jogs()[0].start);
    // The field is a percentage of 1500, so 40 gives 600. The exhauster on the same page must get
    // no command.
    EXPECT_EQ(fan.Jogs()[0].speed, 600);
    EXPECT_TRUE(exhauster.Jogs().empty());
    Tap(ID_DEBUG_VENTOLE + ITEM_ENABLE);
    EXPECT_FALSE(fan.Jogging());
    speed->SetValue(10);
}

TEST_F(Motion, InAutomaticNothingStartsButAStopStillGoesOut) {
    Show("MotionBelt");
    Tap(ID_DEBUG_TAPPETO + ITEM_ENABLE);
    ASSERT_TRUE(belt.Jogging());
    theMachine.m_State = MS_AUTOMATIC;
    theMachine.m_BeepPending = 0;
    // The stop has to pass the mode gate: if it were refused like a start, a drive enabled in
    // manual would go on turning in automatic.
    Tap(ID_DEBUG_TAPPETO + ITEM_ENABLE);   // the stop
    EXPECT_FALSE(belt.Jogging());
    Tap(ID_DEBUG_TAPPETO + ITEM_ENABLE);   // a new start: refused, the button off again
    Press(panel[ID_DEBUG_3PASS + ITEM_JOG_FWD]);
    Release(panel[ID_DEBUG_3PASS + ITEM_JOG_FWD]);
    // The one start is the one made in manual; neither the second enable nor the held jog of the
    // other drive got through.
    EXPECT_EQ(Starts(belt), 1);
    EXPECT_EQ(Starts(third), 0);
    EXPECT_EQ(WidgetParm(ID_DEBUG_TAPPETO + ITEM_ENABLE)->CurrentValue(), 0.0);
    EXPECT_EQ(theMachine.m_BeepPending.load(), 1);
}

TEST_F(Motion, AMissingDriveShowsTheResetLayoutAndItsCommandsDoNothing) {
    // The recording drive still exists but is unplugged from the machine. A null pointer is laid
    // out like a drive that is not ready, and the reset count of 0 proves that the tap reached no
    // drive.
    theMachine.m_pThirdPass = nullptr;
    Show("MotionBelt");
    EXPECT_TRUE(Has(theMotionBeltPage, ID_DEBUG_3PASS + ITEM_RESET));
    Tap(ID_DEBUG_3PASS + ITEM_RESET);
    SettleJobs(theMotionBeltPage);
    EXPECT_EQ(third.resets.load(), 0);
    EXPECT_STREQ(panel[ID_DEBUG_3PASS + ITEM_ERRORS].m_TextKey, "");
}

TEST_F(Motion, InputLedsAndRawReadings) {
    theMachine.SetIn(IN_PAUSE_KEY, 1);        // active low: not pressed
    theMachine.SetIn(IN_FTC_CENT_DX, 1);
    theMachine.m_Analog[1].raw = 1234;
    theMachine.m_Analog[0].raw = -1;
    Show("MotionBelt");
    EXPECT_EQ(panel[ID_PULS_ARRESTO].m_State, 0);
    // ResetMachine leaves the emergency inputs at 1, which is their state at rest, so this LED is
    // off.
    EXPECT_EQ(panel[ID_PULS_EMERG].m_State, 0);
    EXPECT_EQ(panel[ID_FTC_CENTR_TAP_DX].m_State, 1);
    EXPECT_EQ(panel[ID_FAULT_MOD_SICUR].m_State, 1);   // its contact reads open
    // Raw readings are shown as unsigned 16 bits with five digits: 1234 becomes 01234, and -1
    // becomes 65535.
    EXPECT_STREQ(panel[ID_DEBUG_PID_STACCO_IN].m_TextKey, "Media distance [01234]");
    EXPECT_STREQ(panel[ID_DEBUG_PID_TAPPETO_VELOCITA].m_TextKey, "Printer belt speed [65535]");
    // ResetMachine leaves the analog channels alone, so the test clears the two it used.
    theMachine.m_Analog[1].raw = 0;
    theMachine.m_Analog[0].raw = 0;
}

TEST_F(Motion, AFaultBoxDuringAHeldJogStopsTheDrive) {
    Show("MotionBelt");
    Press(panel[ID_DEBUG_TAPPETO + ITEM_JOG_FWD]);
    ASSERT_TRUE(belt.Jogging());
    ShowFaultBox("Fan fault");
    EXPECT_EQ(panel.faultBoxes, 1);
    // The finger is still down at this point, so it is the box that stops the drive. The release
    // that follows must not start it again, hence the single start.
    EXPECT_FALSE(belt.Jogging());
    Release(panel[ID_DEBUG_TAPPETO + ITEM_JOG_FWD]);
    EXPECT_EQ(Starts(belt), 1);
}
