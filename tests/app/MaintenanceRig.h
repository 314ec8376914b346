// The application panel on the headless back-end and the virtual clock, over the window rig's
// mini-skin, showing the maintenance pages of the program's machine object, whose drives are
// recording drives of the test's own; the machine starts each test from a known state.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/Ids.h"
#include "app/ParameterDeclarations.h"
#include "app/QezPanel.h"
#include "app/pages/Diagnostics.h"
#include "app/pages/MenuParms.h"
#include "app/pages/MotionBelt.h"
#include "app/pages/MotionExit.h"
#include "app/pages/MotionFans.h"
#include "app/pages/Pids.h"
#include "framework/Errors.h"
#include "framework/Parm.h"
#include "gui/GuiRig.h"
#include "machine/Machine.h"

// A drive that records its commands; its texts and resets are answered on any thread.
class RecordingDrive : public KXFdrv {
public:
    struct JogCall {
        bool start;
        int32_t dir, speed;
    };
    explicit RecordingDrive(bool ready = true) { m_Axis[0].Ready = ready ? 1 : 0; }

    void Jog(int axis, bool start, int32_t dir, int32_t speed, int32_t, int32_t) override {
        std::lock_guard<std::mutex> l(lock);
        if (axis == 0) jogs.push_back({start, dir, speed});
        if (axis == 0) jogging = start;
    }
    void Home(int axis, int32_t, int32_t) override {
        if (axis == 0) homes.fetch_add(1);
    }
    bool ResetFault() override {
        if (gate) gate();
        resets.fetch_add(1);
        if (readyAfterReset) m_Axis[0].Ready = 1;
        return true;
    }
    int Get(const char* key, ...) override {
        va_list a;
        va_start(a, key);
        char* buffer = va_arg(a, char*);
        const int size = va_arg(a, int);
        va_end(a);
        std::lock_guard<std::mutex> l(lock);
        const std::string& text = strcasecmp(key, "WarningMessage") == 0 ? warning : error;
        std::snprintf(buffer, size_t(size), "%s", text.c_str());
        return 1;
    }
    std::vector<JogCall> Jogs() {
        std::lock_guard<std::mutex> l(lock);
        return jogs;
    }
    bool Jogging() {
        std::lock_guard<std::mutex> l(lock);
        return jogging;
    }
    void SetTexts(const std::string& w, const std::string& e) {
        std::lock_guard<std::mutex> l(lock);
        warning = w;
        error = e;
    }

    std::mutex lock;
    std::vector<JogCall> jogs;
    bool jogging = false;
    std::string warning, error;
    std::atomic<int> resets{0}, homes{0};
    std::atomic<bool> readyAfterReset{false};
    std::function<void()> gate;   // runs first in ResetFault (a slow drive), on the worker
};

class MaintenancePanel : public QezPanel {
public:
    // The fault box, a real one, ended by the script's time limit; the jog requests as it opened.
    int RunFaultBox(ErrorRecord* record) override {
        faultBoxes++;
        return QezPanel::RunFaultBox(record);
    }
    // The keyboard types `typed` into the parameter and confirms it.
    int RunKeyboardLoop(KXFwnd&, const char*, Parm* parm, bool) override {
        if (!parm || typed.empty()) return 0;
        parm->SetFromText(typed.c_str());
        return 1;
    }
    int faultBoxes = 0;
    std::string typed;
};

// A page that only stands in for one of the program's pages this test program does not link.
class StandInPage : public KXFpage {
public:
    void Build(KXFpage*) override { ClearDescriptors(); }
};

class MaintenanceRig : public GuiRig {
protected:
    void SetUp() override {
        GuiRig::SetUp();
        tree.Destroy(window);   // the panel is the only window
        InstallPanelLink(&panel);
        ASSERT_GT(DeclareDryerParameters(), 0);   // into theParms, freed by TearDown
        ResetMachine();
        // The start and main pages the maintenance pages switch to (the emergency, ID_BACK).
        for (int i = 0; i < 2; ++i) {
            const char* name = i == 0 ? "StartupPage" : "MainPage";
            if (!KXFpage::Find(name)) KXFpage::Register(&standIns[i], name);
        }
        ASSERT_TRUE(panel.CreateMainWindow());
        plat::TheWindowTree()->SetFocus(&panel);
        tree.RunUntilIdle();
        app.m_AccessLevel = 2;
    }
    void TearDown() override {
        for (MotionPage* p : {static_cast<MotionPage*>(&theMotionBeltPage), static_cast<MotionPage*>(&theMotionExitPage),
                              static_cast<MotionPage*>(&theMotionFansPage)})
            EXPECT_TRUE(p->WaitDriveJob(10000));
        tree.Destroy(panel);
        ResetMachine();
        Unplug();   // the rig's drives go with the test
        std::vector<Parm*> all;
        for (const ParameterDeclaration& d : theParameterDeclarations) {
            Parm* p = d.id ? theParms.FindById(d.id) : d.key ? theParms.FindByName(d.key) : nullptr;
            if (p) all.push_back(p);
        }
        for (Parm* p : all) {
            delete[] p->m_Options;
            delete p;
        }
        GuiRig::TearDown();
    }
    void ResetMachine() {
        MACHINE& m = theMachine;
        m.m_State = MS_MANUAL;
        for (int i = 0; i < IN_COUNT; ++i) m.SetIn(i, 0);
        m.SetIn(IN_EMERGENCY, 1);
        m.SetIn(IN_EMCY_PLOTTER, 1);
        m.m_PaperOnly = 0;
        m.m_Release2 = 0;
        m.m_TipoUscita = 0;
        m.m_PendulumRun = 0;
        m.m_BeepPending = 0;
        m.m_BeepCount = 0;
        m.ClearJogRequests();
        m.m_PresenceTappeto = m.m_PresenceTraino = m.m_PresenceFaldatore = m.m_PresenceAvvolgitore = 1;
        m.m_pBelt = &belt;
        m.m_pThirdPass = &third;
        m.m_pPlaiterPull = &pull;
        m.m_pWinder = &winder;
        m.m_pPlaiter = &pendulum;
        m.m_pFan1 = &fan;
        m.m_pExauster = &exhauster;
        for (int id : {ID_DEBUG_TAPPETO, ID_DEBUG_3PASS, ID_DEBUG_FALDATORE, ID_DEBUG_PENDOLO, ID_DEBUG_AVVOLGITORE,
                       ID_DEBUG_VENTOLE, ID_DEBUG_ESAUSTORE})
            if (Parm* p = WidgetParm(id + ITEM_ENABLE)) p->SetValue(0);
    }
    void Unplug() {
        MACHINE& m = theMachine;
        m.m_pBelt = m.m_pThirdPass = m.m_pPlaiterPull = m.m_pWinder = m.m_pPlaiter = nullptr;
        m.m_pFan1 = m.m_pExauster = nullptr;
    }
    void Show(const char* page) {
        panel.ShowPage(page);
        tree.RunUntilIdle();
    }
    const char* Shown() const { return panel.PageCount() > 0 ? panel.PageAt(0)->m_Name : ""; }
    void Refresh() { Step(int(REFRESH_PERIOD_MS)); }
    // Whether the widget of the id is part of the page shown.
    bool Listed(int id) { return panel[id].m_Listed != 0 && panel[id].m_Id == id; }
    void Tap(int id) {
        Press(panel[id]);
        Release(panel[id]);
    }
    // A posted fault whose box comes up and stays until the script's end, as a hold would see it.
    void ShowFaultBox(const char* message) {
        auto* record = new ErrorRecord();
        std::snprintf(record->message, sizeof record->message, "%s", message);
        record->head.code = 1;
        PostErrorRecord(record);
        backend.SetTimeLimitMs(Now() + 300);   // the box stays up until the script's end
        Step(1);
        tree.ClearQuit();
        backend.SetTimeLimitMs(Now() + 600000);
    }
    // Refreshes until the drive jobs of the page are done and their results shown.
    void SettleJobs(MotionPage& page) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(page.WaitDriveJob(10000));
            Refresh();
        }
    }

    StandInPage standIns[2];   // unregistered by their destructors
    MaintenancePanel panel;
    RecordingDrive belt, third, pull, winder, pendulum, fan, exhauster;
};
