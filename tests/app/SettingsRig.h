// The application's panel on the headless back-end and the virtual clock, over the window rig's
// mini-skin, with the dryer's parameters declared in theParms (once per process, as the program
// does) and the settings and parameters pages registered under their names. Its keyboard types
// what the test asks; the system clock's setter records the requests and moves the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Ids.h"
#include "app/ParameterDeclarations.h"
#include "app/QezPanel.h"
#include "app/pages/MenuSettings.h"
#include "app/pages/Parameters.h"
#include "app/pages/Setup.h"
#include "app/pages/SystemSettings.h"
#include "automation/KXFdrv.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "framework/SysUtil.h"
#include "gui/GuiRig.h"
#include "machine/Machine.h"
#include "platform/SystemTime.h"

class SettingsPanel : public QezPanel {
public:
    int RunKeyboardLoop(KXFwnd&, const char* title, Parm* parm, bool) override {
        keyboards.push_back(title ? title : "");
        if (typed.empty() || !parm) return 0;
        const std::string text = typed.front();
        typed.erase(typed.begin());
        parm->BeginEdit();
        if (!parm->SetFromText(text.c_str())) {
            parm->CancelEdit();
            return 0;
        }
        parm->Commit();
        return 1;
    }
    int RunListPopup(KXFwidget&, const char*, const char* const*, Parm* parm, int) override {
        if (choice <= 0) return 0;
        if (!parm) return choice;
        parm->SetValue(choice - 1);
        return 1;
    }
    void OnCommand(int id, intptr_t param, bool asynchronous) override {
        commands.push_back(id);
        QezPanel::OnCommand(id, param, asynchronous);
    }
    std::vector<int> commands;        // the ids no page handled
    std::vector<std::string> keyboards;
    std::vector<std::string> typed;   // one text per keyboard opened; none: cancelled
    int choice = 0;                   // the list pop-up's choice, index + 1; 0 nothing
};

// A page that stands in for a screen of another piece ("StartupPage", "MainPage").
class StandInPage : public KXFpage {
public:
    explicit StandInPage(const char* pageName) : name(pageName) {}
    const char* name;
};

class SettingsRig : public GuiRig {
protected:
    void SetUp() override {
        GuiRig::SetUp();
        tree.Destroy(window);   // the panel is the only window
        // The tree's icons, so that they have a size to touch.
        Write("Skins/Test", "Tree_Open", Solid(20, 20, mini::ICON));
        Write("Skins/Test", "Tree_Closed", Solid(20, 20, mini::ICON));
        // The pages these screens lead to, when the program's own are not linked in.
        for (StandInPage& p : m_StandIns)
            if (!KXFpage::Find(p.name)) KXFpage::Register(&p, p.name);
        DeclareOnce();
        // The group files of the working directory (this test's own folder).
        theParms.SetFolder("");
        ResetMachine();
        plat::InstallSystemTimeSetter(&clockSetter);
        m_Embedded = theEmbeddedFlag;
        InstallPanelLink(&panel);
        ASSERT_TRUE(panel.CreateMainWindow());
        plat::TheWindowTree()->SetFocus(&panel);
        tree.RunUntilIdle();
        m_LogMark = theLog.WriteCount();
    }
    void TearDown() override {
        tree.Destroy(panel);
        theEmbeddedFlag = m_Embedded;
        plat::InstallSystemTimeSetter(nullptr);
        ResetMachine();
        GuiRig::TearDown();
    }
    // The program declares its parameters once (theParms is loaded once); the saver is driven
    // by the tests themselves. The parameters are freed when the test program ends.
    struct DeclaredParameters {
        DeclaredParameters() {
            DeclareDryerParameters(theMachine, &theParms);
            theParms.Load();
            theParms.StopSaver();
        }
        ~DeclaredParameters() {
            std::vector<Parm*> all;
            for (const ParameterDeclaration& d : theParameterDeclarations)
                if (Parm* p = d.id ? theParms.FindById(d.id) : theParms.FindByName(d.key)) all.push_back(p);
            for (Parm* p : all) {
                delete[] p->m_Options;
                delete p;
            }
        }
    };
    static void DeclareOnce() { static DeclaredParameters declared; }
    static void ResetMachine() {
        MACHINE& m = theMachine;
        m.m_State = MS_STOP;
        m.m_PaperOnly = 0;
        m.m_Release2 = 0;
        m.m_DueCampi = 0;
        m.m_Simulate = 0;
        m.m_PurgeRunning = 0;
        m.m_pFan1 = m.m_pFan2 = m.m_pExauster = m.m_pPlaiterPull = m.m_pThirdPass = nullptr;
        theParametersPage.m_OpenGroup = 0;
    }
    void Show(const char* page) {
        panel.ShowPage(page);
        tree.RunUntilIdle();
    }
    const char* Shown() const { return panel.PageCount() > 0 ? panel.PageAt(0)->m_Name : ""; }
    void SetLevel(int level) { app.m_AccessLevel = int8_t(level); }
    void Tap(int id) {
        Press(panel[id]);
        Release(panel[id]);
    }
    // A tap within the panel's modal loop; the loop's result, or -1 when it did not end.
    int TapInLoop(int id, int64_t limitMs = 2000) {
        const plat::Point c = Centre(panel[id]);
        Script(plat::InputEvent::BUTTON_DOWN, c.x, c.y, 1);
        Script(plat::InputEvent::BUTTON_UP, c.x, c.y, 2);
        backend.SetTimeLimitMs(Now() + limitMs);
        const int result = tree.RunModalLoop(panel);
        tree.ClearQuit();
        return result;
    }
    // The grid position of a widget: its pixel rectangle back in grid units.
    double GridY(int id) { return double(panel[id].m_Y - panel.m_OriginY) / panel.m_UnitY; }
    bool Listed(int id) { return panel[id].m_Listed && panel[id].m_Id == id; }
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        for (int32_t i = m_LogMark; i < theLog.WriteCount(); ++i) {
            LogEntry e;
            if (theLog.CopyEntry(i, e)) lines.push_back(e.text);
        }
        return lines;
    }
    bool Logged(const std::string& line) {
        for (const std::string& l : LogLines())
            if (l == line) return true;
        return false;
    }

    StandInPage m_StandIns[3] = {StandInPage("StartupPage"), StandInPage("MainPage"), StandInPage("MenuParms")};
    SettingsPanel panel;
    plat::RecordingSystemTimeSetter clockSetter{&vclock.clock};
    bool m_Embedded = false;
    int32_t m_LogMark = 0;
};
