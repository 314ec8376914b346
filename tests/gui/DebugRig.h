// The log viewer and the debug monitors on the headless back-end and the virtual clock: a main
// window twice as wide as the 800 x 480 panel, an application object for the access level, an
// automation runtime, and pointer input scripted 1 ms ahead and stepped through.
#pragma once

#include <gtest/gtest.h>

#include "automation/KXFauto.h"
#include "framework/KXFapp.h"
#include "gui/HUDwnd.h"
#include "gui/KXFautoMonitor.h"
#include "gui/KXFdrvMonitor.h"
#include "gui/KXFphaseMonitor.h"
#include "gui/KXFpidMonitor.h"
#include "platform/Clock.h"
#include "platform/gfx/Raster.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/WindowTree.h"

// The main window: it paints itself dark blue, so whatever covers it shows.
class PanelStandIn : public plat::Window {
public:
    void OnMessage(const plat::Message& m) override {
        if (m.type != plat::MSG_PAINT) return;
        plat::Surface s(GetRect().w, GetRect().h);
        s.Clear(plat::Rgb(0, 0, 80));
        plat::TheWindowTree()->Present(*this, s, s.Bounds());
    }
};

class DebugRig : public testing::Test {
protected:
    static constexpr int W = 800, H = 480;

    DebugRig() {
        plat::InstallWindowTree(&tree);
        tree.Create(panel, nullptr, {0, 0, 2 * W, H}, 0, true);
        HUDwnd::SetPanel(&panel);
        Idle();
    }
    ~DebugRig() override {
        CloseMonitors();
        HUDwnd::SetPanel(nullptr);
        plat::InstallWindowTree(nullptr);
    }

    // The static monitors closed, so the next test finds them as a fresh program does.
    static void CloseMonitors() {
        theAutoMonitor.Close();
        thePhaseMonitor.Close();
        for (auto& m : thePidMonitors) m.Close();
        for (auto& m : theDrvMonitors) m.Close();
    }
    void Level(int level) { app.m_AccessLevel = int8_t(level); }
    void Idle() { tree.RunUntilIdle(); }
    // Moves the installed virtual clock (the rig's, or one a fixture installed over it) 1 ms at a
    // time, running the loop until idle after each.
    void Step(int ms) {
        auto& clock = static_cast<plat::VirtualClock&>(plat::TheClock());
        for (int i = 0; i < ms; ++i) {
            clock.AdvanceMs(1);
            tree.RunUntilIdle();
        }
    }
    int64_t NowMs() const { return plat::TicksToMs(plat::PerfCounter()); }
    void Input(plat::InputEvent::Type type, int x, int y, unsigned flags = 0) {
        plat::InputEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.flags = flags;
        backend.Script(NowMs() + 1, e);
        Step(2);
    }
    void Down(int x, int y, unsigned flags = 0) { Input(plat::InputEvent::BUTTON_DOWN, x, y, flags); }
    void Move(int x, int y) { Input(plat::InputEvent::MOUSE_MOVE, x, y, plat::KEYFLAG_LBUTTON); }
    void Up(int x, int y) { Input(plat::InputEvent::BUTTON_UP, x, y); }
    void Click(int x, int y, unsigned flags = 0) {
        Down(x, y, flags);
        Up(x, y);
    }
    // A click at a point of a monitor's window.
    void ClickIn(const HUDwnd& hud, int x, int y, unsigned flags = 0) {
        const plat::Rect r = hud.GetRect();
        Click(r.x + x, r.y + y, flags);
    }
    // A press on a monitor's title-bar button.
    void PressButton(const HUDwnd& hud, int index) {
        int left = 0, right = 0;
        ASSERT_TRUE(hud.ButtonSpan(index, left, right)) << index;
        ClickIn(hud, (left + right) / 2, 8);
    }
    uint32_t At(int x, int y) const { return tree.Screen().At(x, y); }

    plat::ScopedVirtualClock vclock;
    plat::HeadlessBackend backend{W, H};
    plat::WindowTree tree{backend, W, H};
    PanelStandIn panel;
    KXFapp app;
    KXFauto automation;
};
