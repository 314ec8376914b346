// The settings screens: "Setup" laid out by the start-up options, its refresh and its speed
// fields, the menu strip, the language choice and the system clock of "SystemSettings".
#include <fstream>

#include "SettingsRig.h"
#include "framework/KXFapp.h"
#include "platform/Clock.h"

namespace {

using SettingsPagesTest = SettingsRig;

TEST_F(SettingsPagesTest, SetupLinesStandWhereTheOptionsPutThem) {
    struct Line {
        int value;
        double y;   // 0: not declared
    };
    // Lines stand 0.7 grid units apart, and one that is not declared leaves no gap: the buzzer is
    // the sixth line at 4.2 on a plain machine, but the third at 2.1 with paper only. The fold
    // dimension needs release 2, and the second temperature needs both release 2 and two fields. A
    // case checks only the lines it names.
    struct Case {
        const char* what;
        uint8_t paperOnly, release2, dueCampi;
        std::vector<Line> lines;
    } cases[] = {
        {"paper only", 1, 0, 0,
         {{ID_TIPO_USCITA, 0}, {ID_CICLO_ASCIUGATURA, 0}, {ID_VEL_VENTOLE, 0.7}, {ID_VEL_ESAUSTORI, 1.4},
          {ID_K_MOT_TERZO_PASSAGGIO, 0}, {ID_BUZZER_ENABLED, 2.1}, {ID_TEMPERATURA_1, 0}, {ID_FOLD_DIMENSION, 0}}},
        {"plain", 0, 0, 0,
         {{ID_TIPO_USCITA, 0.7}, {ID_CICLO_ASCIUGATURA, 1.4}, {ID_VEL_VENTOLE, 2.1}, {ID_VEL_ESAUSTORI, 2.8},
          {ID_K_MOT_TERZO_PASSAGGIO, 3.5}, {ID_BUZZER_ENABLED, 4.2}, {ID_TEMPERATURA_1, 0}, {ID_TEMPERATURA_2, 0},
          {ID_FOLD_DIMENSION, 0}}},
        {"release 2, one field", 0, 1, 0,
         {{ID_BUZZER_ENABLED, 4.2}, {ID_TEMPERATURA_1, 4.9}, {ID_TEMPERATURA_2, 0}, {ID_FOLD_DIMENSION, 5.6}}},
        {"release 2, two fields", 0, 1, 1,
         {{ID_TIPO_USCITA, 0.7}, {ID_TEMPERATURA_1, 4.9}, {ID_TEMPERATURA_2, 5.6}, {ID_FOLD_DIMENSION, 6.3}}},
        {"two fields without release 2", 0, 0, 1, {{ID_TEMPERATURA_2, 0}, {ID_FOLD_DIMENSION, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        theMachine.m_PaperOnly = c.paperOnly;
        theMachine.m_Release2 = c.release2;
        theMachine.m_DueCampi = c.dueCampi;
        Show("Setup");
        ASSERT_STREQ(Shown(), "Setup");
        for (const Line& l : c.lines) {
            SCOPED_TRACE(l.value);
            // Zero doubles as "not declared", so this compares presence first. It is an ASSERT
            // because a position means nothing for a widget that is not listed.
            ASSERT_EQ(Listed(l.value), l.y != 0);
            if (l.y != 0) {
                EXPECT_NEAR(GridY(l.value), l.y, 0.02);
            }
        }
        // The fans-speed line keeps its "%" unit, and its label stands on the same line.
        EXPECT_STREQ(panel[ID_TEXT13].m_TextKey, "%");
        EXPECT_EQ(panel[ID_TEXT13].m_Y, panel[ID_VEL_VENTOLE].m_Y);
        EXPECT_EQ(panel[ID_TEXT7].m_Y, panel[ID_VEL_VENTOLE].m_Y);
        // Leaving the page lets the next case lay it out anew with its own options.
        Show("StartupPage");
    }
}

TEST_F(SettingsPagesTest, RefreshEnablesTheExitTypeAndDryingCycleFields) {
    KXFdrv plaiter, thirdPass;
    // The exit type wants a stopped machine with its plaiter drive, or maintenance without
    // simulation. The drying cycle is less strict: it stays enabled in automatic while the
    // third-pass drive exists, and in maintenance even without drives or while simulating. With
    // the machine stopped and no drives, both are disabled.
    struct Case {
        const char* what;
        int32_t state;
        uint8_t simulate;
        bool plaiter, thirdPass;
        bool exitEnabled, cycleEnabled;
    } cases[] = {
        {"stopped, both drives", MS_STOP, 0, true, true, true, true},
        {"automatic", MS_AUTOMATIC, 0, true, true, false, true},
        {"stopped, no drives", MS_STOP, 0, false, false, false, false},
        {"maintenance, no drives", MS_MAINTENANCE, 0, false, false, true, true},
        {"maintenance, simulating", MS_MAINTENANCE, 1, false, false, false, true},
        {"manual, simulating", MS_MANUAL, 1, true, true, false, true},
    };
    Show("Setup");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        theMachine.m_State = c.state;
        theMachine.m_Simulate = c.simulate;
        theMachine.m_pPlaiterPull = c.plaiter ? &plaiter : nullptr;
        theMachine.m_pThirdPass = c.thirdPass ? &thirdPass : nullptr;
        // The fields follow the machine only at a refresh, so one whole period has to pass after
        // the state is changed.
        Step(int(REFRESH_PERIOD_MS));
        EXPECT_EQ(panel[ID_TIPO_USCITA].m_Enabled != 0, c.exitEnabled);
        EXPECT_EQ(panel[ID_CICLO_ASCIUGATURA].m_Enabled != 0, c.cycleEnabled);
        EXPECT_TRUE(panel[ID_VEL_VENTOLE].m_Enabled);
    }
}

TEST_F(SettingsPagesTest, ARunningSetUpDecidesNotAChangedPresence) {
    // The plaiter is fitted at this start; its presence switched off for the next start does not
    // disable the exit type now.
    KXFdrv plaiter;
    theMachine.m_pPlaiterPull = &plaiter;
    theMachine.m_PresenceFaldatore = 0;
    Show("Setup");
    EXPECT_TRUE(panel[ID_TIPO_USCITA].m_Enabled);
}

TEST_F(SettingsPagesTest, SpeedFieldsWriteTheDrivesJogSpeeds) {
    KXFdrv fan1, fan2, exhauster;
    theMachine.m_pFan1 = &fan1;
    theMachine.m_pFan2 = &fan2;
    theMachine.m_pExauster = &exhauster;
    Show("Setup");
    // Each keyboard that opens takes the next text, so the order has to match the taps: 81 for the
    // fans, 55 for the exhauster, which gives 55 x 1500 / 100 = 825.
    panel.typed = {"81", "55"};
    Tap(ID_VEL_VENTOLE);
    Tap(ID_VEL_ESAUSTORI);
    EXPECT_EQ(theMachine.m_VelVentole, 81);
    EXPECT_EQ(fan1.m_Axis[0].JogSpeed.load(), 1215);   // 81 x 1500 / 100
    EXPECT_EQ(fan2.m_Axis[0].JogSpeed.load(), 1215);
    EXPECT_EQ(exhauster.m_Axis[0].JogSpeed.load(), 825);
    EXPECT_STREQ(panel[ID_VEL_VENTOLE].m_ValueText, "81");

    // During a chamber purge only the setting changes; a missing drive is skipped.
    theMachine.m_PurgeRunning = 1;
    // With fan2 detached, its speed has to stay at 1215 to the end. The 90 entered during the
    // purge would be 1350 on fan1, which also keeps 1215 until the purge is over and 67 is
    // entered: 67 x 1500 / 100 = 1005.
    theMachine.m_pFan2 = nullptr;
    panel.typed = {"90"};
    Tap(ID_VEL_VENTOLE);
    EXPECT_EQ(theMachine.m_VelVentole, 90);
    EXPECT_EQ(fan1.m_Axis[0].JogSpeed.load(), 1215);
    theMachine.m_PurgeRunning = 0;
    panel.typed = {"67"};
    Tap(ID_VEL_VENTOLE);
    EXPECT_EQ(fan1.m_Axis[0].JogSpeed.load(), 1005);
    EXPECT_EQ(fan2.m_Axis[0].JogSpeed.load(), 1215);
}

// The strip is the second page of the stack, below the screen itself. Each screen marks its own
// entry through m_SelectedId, so the mark has to change with every switch.
TEST_F(SettingsPagesTest, TheMenuStripLeadsBetweenTheScreens) {
    Show("Setup");
    EXPECT_EQ(panel.PageAt(1), &theMenuSettingsPage);
    EXPECT_EQ(theSetupPage.m_SelectedId, ID_SETUP);
    Tap(ID_SYSTEM_SETTINGS);
    EXPECT_STREQ(Shown(), "SystemSettings");
    EXPECT_EQ(theSystemSettingsPage.m_SelectedId, ID_SYSTEM_SETTINGS);
    Tap(ID_SETUP);
    EXPECT_STREQ(Shown(), "Setup");
    Tap(ID_BACK);
    EXPECT_STREQ(Shown(), "MainPage");
}

TEST_F(SettingsPagesTest, ALanguageChoiceRebuildsThePageInTheNewLanguage) {
    // Each column is a language and the first row holds their codes. The stream is a temporary
    // that closes at the end of this statement, so the file is complete before it is loaded.
    std::ofstream("Languages.csv", std::ios::binary) << "EN,IT\nEnglish,Italiano\nLanguage,Lingua\nDate,Data\n";
    ASSERT_TRUE(app.LoadLanguages());
    app.SelectLanguage(0);
    Show("SystemSettings");
    EXPECT_STREQ(panel[ID_TEXT1].m_Caption, L"Language");
    // The choice counts from 1 and the language index from 0, so choice 2 selects index 1. The
    // captions are read again without another Show, which proves that the choice itself rebuilt
    // the page.
    panel.choice = 2;   // "Italiano"
    Tap(ID_LANGUAGE);
    EXPECT_EQ(theMachine.m_Language, 1);
    EXPECT_EQ(app.m_CurrentLanguage.load(), 1);
    EXPECT_STREQ(Shown(), "SystemSettings");
    EXPECT_STREQ(panel[ID_TEXT1].m_Caption, L"Lingua");
    EXPECT_STREQ(panel[ID_TEXT2].m_Caption, L"Data");
    panel.choice = 1;
    Tap(ID_LANGUAGE);
    EXPECT_STREQ(panel[ID_TEXT1].m_Caption, L"Language");
}

TEST_F(SettingsPagesTest, TheFieldsShowTheClock) {
    vclock.clock.SetWall(1767225600 + 13 * 3600 + 5 * 60 + 9);   // 2026-01-01 13:05:09 UTC
    theEmbeddedFlag = true;
    Show("SystemSettings");
    EXPECT_STREQ(panel[ID_DATE].m_ValueText, "01/01/2026");
    EXPECT_STREQ(panel[ID_TIME].m_ValueText, "13:05:09");
    // Two periods carry the virtual clock into the next second, and the field has to follow
    // without being touched.
    Step(2 * int(REFRESH_PERIOD_MS));
    EXPECT_STREQ(panel[ID_TIME].m_ValueText, "13:05:10");
}

TEST_F(SettingsPagesTest, TheClockIsSetOnlyOnTheEmbeddedPanel) {
    const int64_t start = 1767225600 + 13 * 3600 + 5 * 60 + 9;   // 2026-01-01 13:05:09 UTC
    vclock.clock.SetWall(start);
    SetLevel(CLOCK_ACCESS_LEVEL);
    theEmbeddedFlag = false;
    Show("SystemSettings");
    panel.typed = {"000000"};
    Tap(ID_TIME);
    // Off the embedded panel the entry must not reach the system clock at all.
    EXPECT_TRUE(clockSetter.calls.empty());

    theEmbeddedFlag = true;
    panel.typed = {"000000"};   // midnight is a time
    Tap(ID_TIME);
    ASSERT_EQ(clockSetter.calls.size(), 1u);
    // Only the time of day is replaced: the start less its 13 h 5 min 9 s is midnight of the same
    // date. An entry of 0 therefore has to count as a value, not as an empty field.
    EXPECT_EQ(clockSetter.calls[0].seconds, 1767225600);
    EXPECT_TRUE(Logged("ID_TIME: 0"));
    Step(int(REFRESH_PERIOD_MS));
    EXPECT_STREQ(panel[ID_TIME].m_ValueText, "00:00:00");
    EXPECT_EQ(Parms::ById(ID_TIME)->m_Value, 0);   // emptied for the next entry

    // One text for each of the two taps on the date. The first is refused, so the number of calls
    // stays at 1; the second is read as day, month and two-digit year.
    panel.typed = {"000000", "150326"};   // no date: the clock is left alone
    Tap(ID_DATE);
    EXPECT_EQ(clockSetter.calls.size(), 1u);
    Tap(ID_DATE);
    ASSERT_EQ(clockSetter.calls.size(), 2u);
    const std::tm set = plat::UtcTime(clockSetter.calls[1].seconds);
    EXPECT_EQ(set.tm_mday, 15);
    // tm_mon counts from 0, so 2 is March, and tm_year counts from 1900, so 126 is 2026.
    EXPECT_EQ(set.tm_mon, 2);
    EXPECT_EQ(set.tm_year, 126);
    EXPECT_EQ(set.tm_hour, 0);   // the time of day is kept
    Step(int(REFRESH_PERIOD_MS));
    EXPECT_STREQ(panel[ID_DATE].m_ValueText, "15/03/2026");

    // The setter now reports error 1, and the failure has to appear in the log with that number.
    clockSetter.failWith = 1;
    panel.typed = {"123000"};
    Tap(ID_TIME);
    EXPECT_TRUE(Logged("ID_TIME: SetSystemTime() failed err=1"));
}

TEST_F(SettingsPagesTest, SettingTheClockNeedsItsAccessLevel) {
    theEmbeddedFlag = true;
    SetLevel(CLOCK_ACCESS_LEVEL - 1);
    Show("SystemSettings");
    // The empty text answers the login prompt. The level is checked before the field's own
    // keyboard opens, so "000000" is never asked for and no keyboard titled "<Time>" may be among
    // those shown.
    panel.typed = {"", "000000"};   // the login prompt is cancelled
    Tap(ID_TIME);
    EXPECT_TRUE(clockSetter.calls.empty());
    for (const std::string& title : panel.keyboards) EXPECT_NE(title, "<Time>");
}

} // namespace
