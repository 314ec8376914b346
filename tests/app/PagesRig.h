// The application panel on the headless back-end and the virtual clock, over the window rig's
// mini-skin, showing the operator pages; its dialogs answer as the test asks and record what
// they were asked. The application object runs the program's machine object, which each test
// starts from a known state, with a parameter registry of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/QezApp.h"
#include "app/QezPanel.h"
#include "gui/GuiRig.h"
#include "gui/KXFpanel.h"
#include "app/pages/InfoPage.h"
#include "app/pages/MainPage.h"
#include "app/pages/StartupPage.h"
#include "machine/Machine.h"

class PagesPanel : public QezPanel {
public:
    int RunMessageBox(int type, const char* text, const char* const*, const char* const*) override {
        messages.push_back(text ? text : "");
        return type == 0 ? answer : 0;
    }
    int RunListPopup(KXFwidget&, const char* title, const char* const* items, Parm*, int rowHeight) override {
        popupTitle = title ? title : "";
        popupItems.clear();
        for (int i = 0; items && items[i]; ++i) popupItems.push_back(items[i]);
        popupRowHeight = rowHeight;
        if (duringPopup) duringPopup();
        return choice;
    }
    int RunKeyboardLoop(KXFwnd&, const char* title, Parm*, bool) override {
        keyboards.push_back(title ? title : "");
        return 0;
    }
    std::vector<std::string> messages, keyboards, popupItems;
    std::string popupTitle;
    int popupRowHeight = 0;
    int answer = 1;   // confirmations: 1 "Yes"
    int choice = 0;   // the list pop-up: the chosen index + 1, 0 nothing
    std::function<void()> duringPopup;   // what happens while the pop-up is open
};

class PagesRig : public GuiRig {
protected:
    void SetUp() override {
        GuiRig::SetUp();
        tree.Destroy(window);   // the panel is the only window
        InstallPanelLink(&panel);
        qez.m_pPanel = &panel;
        ResetMachine();
        // The three pages are registered under their names (and linked into the tests).
        ASSERT_EQ(KXFpage::Find("StartupPage"), &theStartupPage);
        ASSERT_EQ(KXFpage::Find("MainPage"), &theMainPage);
        ASSERT_EQ(KXFpage::Find("InfoPage"), &theInfoPage);
        ASSERT_TRUE(panel.CreateMainWindow());
        plat::TheWindowTree()->SetFocus(&panel);
        tree.RunUntilIdle();
    }
    void TearDown() override {
        theMachine.WaitAxisReset();
        tree.Destroy(panel);
        qez.m_pPanel = nullptr;
        ResetMachine();
        GuiRig::TearDown();
    }
    static void ResetMachine() {
        MACHINE& m = theMachine;
        m.m_Ready = 0;
        m.m_State = MS_STOP;
        m.SetStatusText("");
        m.m_StartupTicks = 0;
        m.m_BeepPending = 0;
        m.m_BeepCount = 0;
        for (int i = 0; i < IN_COUNT; ++i) m.SetIn(i, 0);
        for (int i = 0; i < OUT_COUNT; ++i) m.SetOut(i, 0);
        m.SetIn(IN_EMERGENCY, 1);
        m.SetIn(IN_EMCY_PLOTTER, 1);
        m.m_Tipo = 0;
        m.m_DueCampi = 0;
        m.m_TipoUscita = 0;
        m.m_Ciclo = 0;
        m.m_PaperOnly = 0;
        m.m_Release2 = 0;
        m.m_Simulate = 0;
        m.m_PurgeRunning = 0;
        m.m_ChamberPurged = 0;
        m.m_PauseLinePulse = 0;
        for (CampoState& c : m.m_Campo) {
            c.On = 0;
            c.Heating = 0;
        }
        m.m_PurgeTimer.start = 0;
        m.m_ExhausterOffTimer.start = 0;
        for (Timer& t : m.m_FanOffTimer) t.start = 0;
        m.m_pBelt = m.m_pThirdPass = m.m_pPlaiterPull = m.m_pWinder = nullptr;
        m.m_pExauster = m.m_pFan1 = m.m_pFan2 = nullptr;
    }
    void Show(const char* page) {
        panel.ShowPage(page);
        tree.RunUntilIdle();
    }
    const char* Shown() const { return panel.PageCount() > 0 ? panel.PageAt(0)->m_Name : ""; }
    // One page refresh, as the 500 ms timer gives it.
    void Refresh() { Step(int(REFRESH_PERIOD_MS)); }
    void SetAppState(int32_t s) { qez.m_AppState = s; }
    void SetLevel(int level) { qez.m_AccessLevel = int8_t(level); }
    void Tap(int id) {
        Press(panel[id]);
        Release(panel[id]);
    }
    // A tap on the widget within the panel's modal loop; the loop's result, or -1 when the
    // script's time ran out without the loop ending.
    int TapInLoop(int id, int holdMs = 0, int64_t limitMs = 5000) {
        const plat::Point c = Centre(panel[id]);
        Script(plat::InputEvent::BUTTON_DOWN, c.x, c.y, 1);
        Script(plat::InputEvent::BUTTON_UP, c.x, c.y, 2 + holdMs);
        backend.SetTimeLimitMs(Now() + limitMs);
        const int result = tree.RunModalLoop(panel);
        tree.ClearQuit();
        return result;
    }

    Parms parms{nullptr, false};   // the application's parameters (none declared unless a test does)
    QezApp qez{nullptr, &parms};   // the application the pages reach (after the window rig's, so it counts)
    PagesPanel panel;
};
