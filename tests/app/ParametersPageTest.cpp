// The parameters page: the tree's numbering and rows per option set, opening and closing groups,
// a field edited and saved to its group file, the presence column and "Reconnect".
#include "SettingsRig.h"
#include "framework/KXFapp.h"
#include "platform/Files.h"

namespace {

using ParametersPageTest = SettingsRig;

// The groups' titles as the tree numbers them, for the option set of the machine.
std::vector<std::string> Titles(KXFpanel& panel) {
    std::vector<std::string> titles;
    for (int n = 1; n <= 32; ++n) {
        KXFwidget& w = panel[ID_TITLE1 + n - 1];
        if (!w.m_Listed || w.m_Id != ID_TITLE1 + n - 1) break;
        titles.push_back(w.m_TextKey);
    }
    return titles;
}

TEST_F(ParametersPageTest, GroupNumbersFollowTheOptions) {
    struct Case {
        uint8_t paperOnly, release2;
        std::vector<std::string> titles;
    } cases[] = {
        {0, 0, {"<PID Split>", "<PID Compensator>", "<K Proportionals>", "<Machine>", "<Machine speed>"}},
        {0, 1,
         {"<PID Split>", "<PID Compensator>", "<K Proportionals>", "<Machine>", "<Machine speed>",
          "<Pendulum Axle>"}},
        {1, 0, {"<Machine>", "<Machine speed>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.paperOnly) * 10 + c.release2);
        theMachine.m_PaperOnly = c.paperOnly;
        theMachine.m_Release2 = c.release2;
        Show("Parameters");
        ASSERT_STREQ(Shown(), "Parameters");
        EXPECT_EQ(Titles(panel), c.titles);
        // All closed: one header row each, 0.5 grid units apart, icon and title on the row.
        for (size_t n = 1; n <= c.titles.size(); ++n) {
            EXPECT_NEAR(GridY(ID_TITLE1 + int(n) - 1), 0.5 * double(n - 1), 0.02);
            EXPECT_STREQ(panel[ID_TREE1 + int(n) - 1].m_ImageSpec, "Tree_Closed");
        }
        Show("StartupPage");
    }
}

TEST_F(ParametersPageTest, TouchingATitleOpensItsGroupAndTheIconClosesIt) {
    Show("Parameters");
    Tap(ID_TITLE1 + 3);   // "<Machine>", group 4
    EXPECT_EQ(theParametersPage.m_OpenGroup, 4);
    EXPECT_STREQ(panel[ID_TREE1 + 3].m_ImageSpec, "Tree_Open");
    // Its four rows follow its header (row 3): rows 4 to 7, then "<Machine speed>" at row 8.
    const int fields[] = {77, 79, 80, ID_BUZZER_ENABLED};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(fields[i]);
        ASSERT_TRUE(Listed(fields[i]));
        EXPECT_NEAR(GridY(fields[i]), 0.5 * (4 + i), 0.02);
        EXPECT_EQ(panel[fields[i]].m_AccessLevel, PARAMETER_ACCESS_LEVEL);
        EXPECT_TRUE(Listed(ID_TEXT1 + 4 + i));
    }
    EXPECT_NEAR(GridY(ID_TITLE1 + 4), 4.0, 0.02);

    Tap(ID_TITLE1);   // another group: the open one closes
    EXPECT_EQ(theParametersPage.m_OpenGroup, 1);
    EXPECT_FALSE(Listed(77));
    ASSERT_TRUE(Listed(86));
    ASSERT_TRUE(Listed(87));   // Kp and Ki side by side on row 1
    EXPECT_EQ(panel[86].m_Y, panel[87].m_Y);
    EXPECT_LT(panel[86].m_X, panel[87].m_X);
    EXPECT_TRUE(Listed(109));

    Tap(ID_TREE1);   // the open group's icon closes it
    EXPECT_EQ(theParametersPage.m_OpenGroup, 0);
    EXPECT_FALSE(Listed(86));
    EXPECT_STREQ(panel[ID_TREE1].m_ImageSpec, "Tree_Closed");
    // The open group survives leaving the page.
    Tap(ID_TITLE1 + 4);
    Show("Setup");
    Show("Parameters");
    EXPECT_TRUE(Listed(ID_VEL_VENTOLE));
}

TEST_F(ParametersPageTest, ATreeClickRebuildsThePageAndTheDispatchGoesOn) {
    Show("Parameters");
    ASSERT_EQ(panel.PageCount(), 2);   // the page and its menu
    for (int round = 0; round < 3; ++round) {
        panel.commands.clear();
        Tap(ID_TITLE1 + 1);
        // Reported as not handled, the id went on over the rebuilt stack to the panel.
        EXPECT_EQ(panel.commands, std::vector<int>{ID_TITLE1 + 1});
        EXPECT_EQ(panel.PageCount(), 2);
        EXPECT_EQ(panel.PageAt(1), KXFpage::Find("MenuParms"));
        EXPECT_EQ(Listed(103), round % 2 == 0);
    }
}

TEST_F(ParametersPageTest, APaperOnlyMachineShowsOnlyTheBuzzerUnderMachine) {
    theMachine.m_PaperOnly = 1;
    Show("Parameters");
    Tap(ID_TITLE1);
    EXPECT_FALSE(Listed(77));
    EXPECT_FALSE(Listed(79));
    ASSERT_TRUE(Listed(ID_BUZZER_ENABLED));
    EXPECT_NEAR(GridY(ID_BUZZER_ENABLED), 0.5, 0.02);
    EXPECT_NEAR(GridY(ID_TITLE1 + 1), 1.0, 0.02);
}

TEST_F(ParametersPageTest, AFieldEditedThroughTheKeyboardIsSavedToItsGroupFile) {
    Show("Parameters");
    Tap(ID_TITLE1 + 4);   // "<Machine speed>"
    ASSERT_TRUE(Listed(93));
    SetLevel(PARAMETER_ACCESS_LEVEL - 1);
    panel.typed = {"", "45"};   // below the level the login prompt comes (and is cancelled)
    Tap(93);
    EXPECT_NE(theMachine.m_VelJogTappeto, 45);
    SetLevel(PARAMETER_ACCESS_LEVEL);
    panel.typed = {"45"};
    Tap(93);
    EXPECT_EQ(theMachine.m_VelJogTappeto, 45);
    EXPECT_STREQ(panel[93].m_ValueText, "45");
    ASSERT_TRUE(theParms.SaveModified(false));
    std::string data;
    ASSERT_TRUE(plat::ReadWholeFile("Settings.par", data));
    EXPECT_NE(data.find("VelJogTappeto=45"), std::string::npos) << data;
}

TEST_F(ParametersPageTest, ThePresenceColumnStandsAtItsPixelPlaces) {
    struct Case {
        uint8_t paperOnly, release2;
        std::vector<int> bottomUp;   // from Reconnect upward
    } cases[] = {
        {0, 1,
         {ID_DEV_RECONNECT, ID_PRES_ESAUSTORE, ID_PRES_VENTOLE, ID_PRES_AVVOLGITORE, ID_PRES_PENDOLO,
          ID_PRES_FALDATORE, ID_PRES_TRAINO, ID_PRES_TAPPETO, ID_PRES_RIQ112}},
        {0, 0,
         {ID_DEV_RECONNECT, ID_PRES_ESAUSTORE, ID_PRES_VENTOLE, ID_PRES_AVVOLGITORE, ID_PRES_FALDATORE,
          ID_PRES_TRAINO, ID_PRES_TAPPETO, ID_PRES_RIQ112}},
        {1, 1, {ID_DEV_RECONNECT, ID_PRES_ESAUSTORE, ID_PRES_VENTOLE, ID_PRES_RIQ112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.paperOnly) * 10 + c.release2);
        theMachine.m_PaperOnly = c.paperOnly;
        theMachine.m_Release2 = c.release2;
        Show("Parameters");
        for (int id = ID_PRES_RIQ112; id <= ID_PRES_ESAUSTORE; ++id) {
            const bool declared = std::find(c.bottomUp.begin(), c.bottomUp.end(), id) != c.bottomUp.end();
            EXPECT_EQ(Listed(id), declared) << id;
        }
        for (size_t k = 0; k < c.bottomUp.size(); ++k) {
            KXFwidget& w = panel[c.bottomUp[k]];
            SCOPED_TRACE(c.bottomUp[k]);
            EXPECT_EQ(w.m_Y, 432 - 29 * int(k));
            EXPECT_EQ(w.m_X, 4 + int(6.8 * 99));
            EXPECT_EQ(w.m_H, k == 0 ? 44 : 29);
        }
        Show("StartupPage");
    }
}

TEST_F(ParametersPageTest, APresenceToggleNeedsLevelTwoAndWaitsForTheNextStart) {
    Parms::ById(ID_PRES_VENTOLE)->SetValue(1);
    ASSERT_EQ(theMachine.m_PresenceVentole, 1);
    Show("Parameters");
    EXPECT_EQ(panel[ID_PRES_VENTOLE].m_AccessLevel, PRESENCE_ACCESS_LEVEL);
    SetLevel(PRESENCE_ACCESS_LEVEL);
    KXFdrv fan;
    theMachine.m_pFan1 = &fan;
    Tap(ID_PRES_VENTOLE);
    EXPECT_EQ(Parms::ById(ID_PRES_VENTOLE)->m_Value, 0);
    EXPECT_EQ(theMachine.m_PresenceVentole, 0);
    EXPECT_EQ(theMachine.m_pFan1, &fan);   // the running set-up stays until the restart
    Tap(ID_PRES_VENTOLE);
    EXPECT_EQ(theMachine.m_PresenceVentole, 1);
}

TEST_F(ParametersPageTest, ReconnectEndsTheLoopWithTheRestartResult) {
    Show("Parameters");
    app.m_AppState = APP_READY;
    EXPECT_EQ(panel[ID_DEV_RECONNECT].m_AccessLevel, RECONNECT_ACCESS_LEVEL);
    SetLevel(RECONNECT_ACCESS_LEVEL);
    EXPECT_EQ(TapInLoop(ID_DEV_RECONNECT), RESULT_RESTART);
    EXPECT_EQ(app.m_AppState.load(), APP_STARTING);
    EXPECT_STREQ(Shown(), "StartupPage");
}

TEST_F(ParametersPageTest, FanSpeedOnTheTreeReachesTheRunningFans) {
    KXFdrv fan;
    theMachine.m_pFan1 = &fan;
    SetLevel(PARAMETER_ACCESS_LEVEL);
    Show("Parameters");
    Tap(ID_TITLE1 + 4);
    panel.typed = {"60"};
    Tap(ID_VEL_VENTOLE);
    EXPECT_EQ(fan.m_Axis[0].JogSpeed.load(), 900);
}

} // namespace
