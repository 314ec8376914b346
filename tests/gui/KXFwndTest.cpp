// The window base on the headless back-end: hit test, taps and double taps, the dropped press,
// the swipe, the timers of hold and repeat, the held press let go when another window takes the
// input, the page switch and widget building.
#include <algorithm>

#include "GuiRig.h"

namespace {

constexpr uint32_t BUTTON = UI_KIND_BUTTON | UI_FONT_MEDIUM | UI_CENTER;

class WindowInput : public GuiRig {
protected:
    std::vector<std::string> Taps() const {
        std::vector<std::string> out;
        for (const std::string& l : log)
            if (l.rfind("tap", 0) == 0 || l.rfind("double", 0) == 0) out.push_back(l);
        return out;
    }
};

// A dialog over the panel: shown, it takes the press; its OnCommand ends its loop.
class Dialog : public KXFwnd {
public:
    void OnCommand(int id, intptr_t, bool) override {
        if (id == 10000) plat::TheWindowTree()->EndModalLoop(*this, 1);
    }
};

} // namespace

TEST_F(WindowInput, AHitIsStrictlyInsideTheRectangle) {
    ShowRows({Row(10, "ID_A", Px(100), Px(100), Px(50), Px(40), BUTTON, "A")});
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {{100, 120, false}, {120, 100, false}, {101, 101, true}, {149, 139, true}, {150, 120, false},
                 {120, 140, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        log.clear();
        TapAt(c.x, c.y);
        EXPECT_EQ(Count("command 10"), c.hit ? 1 : 0);
        Step(300);   // no double tap with the next case
    }
}

TEST_F(WindowInput, AnOverlaySuccessorIsHitBeforeItsWidget) {
    ShowRows({Row(10, "ID_BASE", Px(100), Px(100), Px(200), Px(100), BUTTON, "A"),
              Row(11, "ID_OVER", Px(150), Px(120), Px(40), Px(40), BUTTON | UI_OVERLAY, "B")});
    EXPECT_EQ(link[10].m_Overlay, &link[11]);
    TapAt(160, 130);
    EXPECT_EQ(Count("command 11"), 1);
    EXPECT_EQ(Count("command 10"), 0);
}

TEST_F(WindowInput, BackgroundTapsTapDoubleTapTap) {
    ShowRows({});
    TapAt(400, 300);
    Step(148);   // the second press 150 ms after the first
    TapAt(400, 300);
    Step(148);
    TapAt(400, 300);
    EXPECT_EQ(Taps(), (std::vector<std::string>{"tap 1 400 300", "double 1 400 300", "tap 1 400 300"}));
}

TEST_F(WindowInput, APressQueuedWhileACommandRanIsDropped) {
    ShowRows({Row(10, "ID_SLOW", Px(100), Px(100), Px(100), Px(60), BUTTON, "Slow"),
              Row(11, "ID_OTHER", Px(300), Px(100), Px(100), Px(60), BUTTON, "Other")});
    // The slow command runs 500 ms; a tap on the other button comes 100 ms into it.
    window.onCommand = [&](int id) {
        if (id != 10) return;
        Script(plat::InputEvent::BUTTON_DOWN, 350, 130, 100);
        Script(plat::InputEvent::BUTTON_UP, 350, 130, 150);
        vclock.clock.AdvanceMs(500);
    };
    TapAt(150, 130);
    Step(100);
    EXPECT_EQ(Count("command 10"), 1);
    EXPECT_EQ(Count("command 11"), 0);
    TapAt(350, 130);   // a tap after the command is taken
    EXPECT_EQ(Count("command 11"), 1);
}

TEST_F(WindowInput, TheSwipeToTheLogViewerNeedsMoreThan350PxAndLessThan80PxOfDrift) {
    ShowRows({});
    struct Case {
        int dx, dy;
        bool opens;
    } cases[] = {{351, 79, true}, {350, 79, false}, {351, 80, false}, {351, -79, true}, {400, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        link.logShown = 0;
        Down(700, 200);
        Step(1);
        Move(700 - c.dx, 200 + c.dy);
        Step(1);
        Up(700 - c.dx, 200 + c.dy);
        Step(300);
        EXPECT_EQ(link.logShown > 0, c.opens);
    }
    link.m_LogSwipe = 0;
    link.logShown = 0;
    Down(700, 200);
    Step(1);
    Move(300, 200);
    Step(1);
    Up(300, 200);
    Step(1);
    EXPECT_EQ(link.logShown, 0);
}

TEST_F(WindowInput, AHoldToConfirmWidgetHeld7sActsAt3sAnd6s) {
    ShowRows({Row(10, "ID_HOLD", Px(100), Px(100), Px(100), Px(60), BUTTON | UI_HOLD_TO_SET, "Hold")});
    Press(link[10]);
    EXPECT_EQ(link[10].m_Pressed, 1);
    Step(2990);
    EXPECT_EQ(Count("command 10"), 0);
    Step(20);
    EXPECT_EQ(Count("command 10"), 1);
    Step(3000);
    EXPECT_EQ(Count("command 10"), 2);
    Step(900);
    Release(link[10]);
    EXPECT_EQ(Count("command 10"), 2);
    EXPECT_FALSE(window.HasTimer(TIMER_HOLD));
}

TEST_F(WindowInput, AReleaseBeforeTheHoldEndsDoesNotAct) {
    ShowRows({Row(10, "ID_HOLD", Px(100), Px(100), Px(100), Px(60), BUTTON | UI_HOLD_TO_CLEAR, "Hold")});
    Press(link[10]);
    Step(2000);
    Release(link[10]);
    Step(5000);
    EXPECT_EQ(Count("command 10"), 0);
    EXPECT_EQ(link[10].m_Pressed, 0);
}

TEST_F(WindowInput, AHoldToSetToggleSetsOnceAndNeverClearsItselfWhileHeld) {
    uint8_t value = 0;
    Parm parm("", uint8_t(0), uint8_t(0), uint8_t(1), &value, 300);
    ShowRows({Row(300, "ID_SET", Px(100), Px(100), Px(100), Px(60), BUTTON | UI_HOLD_TO_SET, "Set")});
    Press(link[300]);
    Step(3010);
    EXPECT_EQ(parm.m_Value, 1);
    Step(6000);   // 6 s and 9 s pass with the finger still down
    EXPECT_EQ(parm.m_Value, 1);
    EXPECT_EQ(Count("command 300"), 1);
    Release(link[300]);
    // Set, a press acts at once (a hold-to-set control needs no hold to clear).
    Press(link[300]);
    EXPECT_EQ(parm.m_Value, 0);
    Release(link[300]);
}

TEST_F(WindowInput, AHeldScrollArrowRepeatsAfter400msEvery100ms) {
    ShowRows({Row(20, "ID_BAR", Px(100), Px(300), Px(200), Px(30), UI_KIND_SCROLLBAR, "")});
    KXFwidget& bar = link[20];
    bar.m_ScrollTotal = 100;
    bar.m_ScrollPage = 4;
    bar.Draw();
    Down(bar.m_X + 195, bar.m_Y + 15);   // the far arrow
    Step(1);
    EXPECT_EQ(bar.m_ScrollPos, 1);
    Step(398);
    EXPECT_EQ(bar.m_ScrollPos, 1);
    Step(2);
    EXPECT_EQ(bar.m_ScrollPos, 2);
    Step(500);   // 100 ms steps from 400 to 900
    EXPECT_EQ(bar.m_ScrollPos, 7);
    Up(0, 0);
    Step(1000);
    EXPECT_EQ(bar.m_ScrollPos, 7);
    EXPECT_FALSE(window.HasTimer(TIMER_REPEAT));
}

// The regression test that matters most: a held jog (a release-notifying control that a page
// reads as "pressed = run") never keeps running when the input goes elsewhere.
class HeldJog : public WindowInput {
protected:
    void SetUp() override {
        WindowInput::SetUp();
        RowPage& p = ShowRows(
            {Row(30, "ID_JOG", Px(600), Px(100), Px(100), Px(60), BUTTON | UI_NOTIFY_RELEASE, "Jog"),
             Row(31, "ID_BAR", Px(100), Px(300), Px(200), Px(30), UI_KIND_SCROLLBAR, "")});
        p.handler = [this](int id) {
            if (id == 30) jog = link[30].m_Pressed;
            return id == 30;
        };
        Press(link[30]);
        Step(100);
        ASSERT_EQ(jog, 1);
    }
    void ExpectStopped() {
        EXPECT_EQ(jog, 0);
        EXPECT_EQ(link[30].m_Pressed, 0);
        EXPECT_EQ(window.m_Pressed, nullptr);
        EXPECT_FALSE(window.HasTimer(TIMER_HOLD));
        EXPECT_FALSE(window.HasTimer(TIMER_REPEAT_DELAY));
        EXPECT_FALSE(window.HasTimer(TIMER_REPEAT));
        // The finger's own release later does not run the command again.
        int before = Count("Test OnCommand 30");
        Release(link[30]);
        EXPECT_EQ(Count("Test OnCommand 30"), before);
    }
    int jog = -1;
};

TEST_F(HeldJog, AFaultBoxPostedMidHoldStopsTheJog) {
    Dialog box;
    int seenJog = -1;
    // The error arrives as a posted message; its handler opens a box and runs its loop, which a
    // tap on the box's button ends.
    constexpr uint32_t MSG_FAULT = plat::MSG_USER + 1;
    struct Poster : plat::Window {
        std::function<void()> on;
        void OnMessage(const plat::Message& m) override {
            if (m.type == MSG_FAULT) on();
        }
    } poster;
    ASSERT_TRUE(tree.Create(poster, nullptr, {0, 0, 1, 1}, 0, false));
    poster.on = [&] {
        ASSERT_TRUE(box.CreateWindow(&window, {0, 0, 800, 480}, 0, true));
        seenJog = jog;   // already stopped when the box is shown
        box.AddWidget(Px(577), Px(362), Px(148), Px(59), "Ok", nullptr, 10000, "", BUTTON, true);
        box.m_Ready = 1;
        box.RedrawWidgets();
        Script(plat::InputEvent::BUTTON_DOWN, 650, 390, 10);
        Script(plat::InputEvent::BUTTON_UP, 650, 390, 20);
        EXPECT_EQ(tree.RunModalLoop(box), 1);
    };
    plat::PostToWindow(poster.Id(), MSG_FAULT);
    Step(1);
    EXPECT_EQ(seenJog, 0);
    tree.Destroy(box);
    tree.Destroy(poster);
    ExpectStopped();
}

TEST_F(HeldJog, APageSwitchUnderTheHeldJogStopsItOnThePageThatRunsIt) {
    RowPage other("Other", &log);
    window.SetPage(&other);   // as a switch asked for by the machine arrives
    EXPECT_EQ(jog, 0);
    EXPECT_EQ(Count("Test OnCommand 30"), 2);   // press and release, both on the jog's page
    // The release came before the page was left.
    const auto lastJog = std::find(log.rbegin(), log.rend(), "Test OnCommand 30").base();
    EXPECT_LE(lastJog - log.begin(), std::find(log.begin(), log.end(), "Test OnLeave") - log.begin());
    EXPECT_EQ(link[30].m_Pressed, 0);
    EXPECT_EQ(window.m_Pressed, nullptr);
    Release(link[30]);
    EXPECT_EQ(Count("Other OnCommand 30"), 0);
}

TEST_F(HeldJog, LosingTheCaptureOrTheFocusStopsTheJog) {
    Dialog other;
    ASSERT_TRUE(other.CreateWindow(nullptr, {0, 0, 10, 10}, 0, false));
    tree.SetCapture(&window);
    tree.SetCapture(&other);   // the capture goes to another window
    EXPECT_EQ(jog, 0);
    tree.ReleaseCapture();
    ExpectStopped();
    Press(link[30]);
    ASSERT_EQ(jog, 1);
    tree.SetFocus(&window);
    tree.SetFocus(&other);
    EXPECT_EQ(jog, 0);
    ExpectStopped();
    tree.Destroy(other);
}

TEST_F(HeldJog, TheSwipeToTheLogViewerStopsTheJog) {
    Move(Centre(link[30]).x - 360, Centre(link[30]).y + 10);   // the finger swipes to the left
    Step(1);
    EXPECT_GT(link.logShown, 0);
    EXPECT_EQ(jog, 0);
}

TEST_F(HeldJog, AHeldScrollBarStopsRepeatingWhenTheInputGoes) {
    Release(link[30]);
    KXFwidget& bar = link[31];
    bar.m_ScrollTotal = 100;
    bar.m_ScrollPage = 4;
    bar.Draw();
    Down(bar.m_X + 195, bar.m_Y + 15);
    Step(600);
    const int pos = bar.m_ScrollPos;
    EXPECT_GT(pos, 1);
    window.OnInputLost();
    Step(1000);
    EXPECT_EQ(bar.m_ScrollPos, pos);
    EXPECT_EQ(bar.m_ScrollPart, SCROLL_NONE);
}

// ---- the page switch and widget building ----------------------------------------------------

TEST_F(GuiRig, APageSwitchRunsItsStepsInOrderAndPresentsOnce) {
    RowPage old("Old", &log), shown("Main", &log), menu1("Menu1", &log), menu2("Menu2", &log);
    old.rows = {Row(5, "ID_OLD", 1, 1, 1, 1, BUTTON, "Old")};
    shown.rows = {Row(6, "ID_MAIN", 1, 1, 1, 1, BUTTON, "Main")};
    menu1.rows = {Row(17, "ID_M1", 1, 2, 1, 1, BUTTON, "M1")};
    menu2.rows = {Row(18, "ID_M2", 1, 3, 1, 1, BUTTON, "M2")};
    shown.menus = {&menu1, &menu2};
    shown.menuSelected = 17;
    window.SetPage(&old);
    tree.RunUntilIdle();
    log.clear();
    const int flushes = backend.Flushes();
    window.SetPage(&shown);
    const std::vector<std::string> expected = {
        "Old OnLeave",     "Main Build",     "Menu1 Build",   "Menu2 Build",   "Main Load",
        "Main PaintBackground", "Main OnEnter", "Main OnEnter", "Menu1 OnEnter", "Menu2 OnEnter",
        "Main Update0",    "Menu1 Update0",  "Menu2 Update0", "tick 0"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(backend.Flushes() - flushes, 1);
    ASSERT_EQ(window.PageCount(), 3);
    EXPECT_EQ(window.WidgetCount(), 3);
    EXPECT_EQ(link[5].m_Listed, 0);
    EXPECT_EQ(link[17].m_State, 1);   // the menu's selected button
    EXPECT_EQ(link[18].m_State, 0);
    // Commands go to the stacked pages in order, then to the window.
    log.clear();
    menu1.handler = [](int id) { return id == 17; };
    window.DispatchCommand(17);
    window.DispatchCommand(99);
    EXPECT_EQ(log, (std::vector<std::string>{"Main OnCommand 17", "Menu1 OnCommand 17", "Main OnCommand 99",
                                             "Menu1 OnCommand 99", "Menu2 OnCommand 99", "command 99"}));
    // The refresh every 500 ms: every stacked page, then the window.
    log.clear();
    Step(500);
    EXPECT_EQ(log, (std::vector<std::string>{"Main Update1", "Menu1 Update1", "Menu2 Update1", "tick 1"}));
    window.SetPage(nullptr);
    EXPECT_EQ(window.PageCount(), 0);
    EXPECT_EQ(window.WidgetCount(), 0);
}

TEST_F(GuiRig, BuildingRowsStopsAtTheFirstNullTextAndRefusesIdsOutsideThePool) {
    WidgetDescriptor none[2] = {};
    window.BuildWidgets(link.Pool(), none, 0, true);
    EXPECT_EQ(window.WidgetCount(), 0);
    WidgetDescriptor rows[4] = {Row(3000, "ID_FAR", 1, 1, 1, 1, BUTTON, "Far"), Row(-1, "ID_NEG", 1, 1, 1, 1, BUTTON, "N"),
                                Row(7, "ID_OK", 1, 1, 1, 1, BUTTON, "Ok"), {}};
    window.BuildWidgets(link.Pool(), rows, 0, true);
    ASSERT_EQ(window.WidgetCount(), 1);
    EXPECT_EQ(window.WidgetAt(0), &link[7]);
    EXPECT_EQ(link[7].m_Row, &rows[2]);
    EXPECT_EQ(&window.GetWidget(7), &link[7]);
    EXPECT_EQ(&window.GetWidget(8), &TheNullWidget());
    TheNullWidget().SetState(1);   // no effect, no crash
    TheNullWidget().Show(1);
    EXPECT_EQ(TheNullWidget().m_State, 0);
}

TEST_F(GuiRig, HeapWidgetsServeWindowsWithoutAPool) {
    WidgetDescriptor rows[3] = {Row(10001, "ID_KEY", Px(10), Px(10), Px(50), Px(50), BUTTON, "A"),
                                Row(10002, "ID_KEY2", -1, Px(10), Px(50), Px(50), BUTTON, "B"), {}};
    window.BuildWidgets(nullptr, rows, 0, true);
    ASSERT_EQ(window.WidgetCount(), 2);
    EXPECT_EQ(window.WidgetAt(1)->m_X, 60);
    EXPECT_STREQ(window.WidgetAt(0)->m_Name, "");   // heap widgets have no name
}

TEST_F(GuiRig, AGroupFramePaintsTheBackgroundAndMakesNoWidget) {
    ShowRows({Row(0, "", 1, 1, 2, 1, UI_KIND_FRAME | UI_FONT_SMALL, "Group"), Row(7, "ID_OK", 4, 4, 1, 1, BUTTON, "Ok")});
    EXPECT_EQ(window.WidgetCount(), 1);
    // X = 99 + 4 - 10 = 93, Y = 59 + 4 - 10 = 53, W = 196 + 20, H = 57 + 18; the picture 3 px out.
    EXPECT_EQ(window.BackgroundBitmap().At(93, 120), mini::FRAME);
    EXPECT_EQ(window.BackgroundBitmap().At(90, 120), mini::FRAME);
    EXPECT_EQ(window.BackgroundBitmap().At(89, 120), mini::BACKGROUND);
    EXPECT_EQ(Pixel(93, 120), mini::FRAME);
    // The title's cut-out keeps the background behind the text.
    EXPECT_EQ(window.BackgroundBitmap().At(93 + 21, 51), mini::BACKGROUND);
}

TEST_F(GuiRig, ADialogBackgroundIsTheScreenBelowBlurredAndOverlaid) {
    ShowRows({});
    Dialog box;
    ASSERT_TRUE(box.CreateWindow(&window, {0, 0, 800, 480}, 0, true));
    KXFbitmap overlay(10, 10);
    overlay.Clear(plat::Rgb(0, 0, 255));
    box.CreateBackgroundFromDisplay(&overlay, 5, 0, 0, 0, 0);
    EXPECT_EQ(box.BackgroundBitmap().At(400, 300), mini::BACKGROUND);   // a flat ground stays flat
    EXPECT_EQ(box.BackgroundBitmap().At(5, 5), plat::Rgb(0, 0, 255));
    EXPECT_EQ(box.FrameBitmap().At(400, 300), mini::BACKGROUND);
    tree.Destroy(box);
}

TEST_F(GuiRig, TheCursorTimerHidesOnEachTickAndEndsAtTheFortieth) {
    window.SetTimer(TIMER_HIDE_CURSOR, HIDE_CURSOR_PERIOD_MS);
    Step(500);
    EXPECT_FALSE(backend.CursorVisible());
    EXPECT_EQ(window.m_HideCursorTicks, 1);
    Step(20000);
    EXPECT_EQ(window.m_HideCursorTicks, 40);
    EXPECT_FALSE(window.HasTimer(TIMER_HIDE_CURSOR));
    EXPECT_EQ(tree.ShowCursor(true), -39);   // one hide call per tick
}

TEST_F(WindowInput, PressesAndCommandsKeepTheirOrderOverThe32BitMillisecondWrap) {
    ShowRows({Row(10, "ID_A", Px(100), Px(100), Px(100), Px(60), BUTTON, "A")});
    backend.SetTimeLimitMs(int64_t(1) << 40);
    vclock.clock.AdvanceMs((int64_t(1) << 32) - 200 - Now());
    tree.RunUntilIdle();
    TapAt(150, 130);
    EXPECT_EQ(Count("command 10"), 1);
    Step(400);   // message times wrap to small values here
    TapAt(150, 130);
    EXPECT_EQ(Count("command 10"), 2);
    EXPECT_EQ(window.m_MessageWraps, 1u);
    EXPECT_EQ(window.m_CommandWraps, 1u);
}

TEST_F(GuiRig, WithoutAPoolAPageIsBuiltFromHeapWidgetsThatTheNextSwitchDrops) {
    InstallPanelLink(nullptr);
    for (int round = 0; round < 3; ++round) {
        ShowRows({Row(10, "ID_A", 1, 1, 1, 1, BUTTON, "A")});
        ASSERT_EQ(window.WidgetCount(), 1);
        EXPECT_NE(&window.GetWidget(10), &link[10]);
        EXPECT_EQ(window.GetWidget(10).m_Id, 10);
    }
    TapAt(Centre(window.GetWidget(10)).x, Centre(window.GetWidget(10)).y);
    EXPECT_EQ(Count("command 10"), 1);
    window.SetPage(nullptr);
    InstallPanelLink(&link);
}
