// The window system on the headless back-end and the virtual clock: composition and exposure,
// timers in nested loops, modal loops, input routing, capture, focus, double clicks, the
// input-lost notice, posts from other threads.
#include "platform/ui/WindowTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/gfx/Png.h"
#include "platform/gfx/Raster.h"
#include "platform/ui/HeadlessBackend.h"
#include "support/TempFolder.h"

using namespace plat;

namespace {

constexpr uint32_t RED = 0xFFFF0000, BLUE = 0xFF0000FF, GREEN = 0xFF00FF00;

// A window that paints itself in one colour and notes its messages.
class TestWindow : public Window {
public:
    explicit TestWindow(uint32_t colour = RED) : colour(colour) {}
    // The message is noted before the handler runs, so a handler that counts messages includes the
    // one it is handling. Painting also comes first, and a handler may then end a modal loop or
    // run a nested one.
    void OnMessage(const Message& m) override {
        seen.push_back(m);
        if (m.type == MSG_PAINT) Paint();
        if (handler) handler(m);
    }
    // Draws into a surface of its own and hands it to the tree in one step. The surface starts at
    // (0, 0) whatever the window's position, because Present works in window coordinates.
    void Paint() {
        Surface s(GetRect().w, GetRect().h);
        s.Clear(colour);
        TheWindowTree()->Present(*this, s, s.Bounds());
    }
    int Count(uint32_t type) const {
        int n = 0;
        for (const Message& m : seen) n += m.type == type;
        return n;
    }
    // Searches from the newest message backwards. The pointer leads into the vector, so it is good
    // only until the next message is noted; null means that no such message came.
    const Message* Last(uint32_t type) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
    uint32_t colour;
    std::vector<Message> seen;
    std::function<void(const Message&)> handler;
};

class WindowRig : public testing::Test {
protected:
    // Paint reaches the tree through TheWindowTree(), so the tree has to be installed before a
    // window gets its first message. The members are already built when this body runs.
    WindowRig() { InstallWindowTree(&tree); }
    ~WindowRig() override { InstallWindowTree(nullptr); }
    // Moves the clock 1 ms at a time, running the loop until idle after each.
    void Step(int ms) {
        // Small steps give each timer and scripted event its own moment. One jump of 50 ms would
        // deliver a 10 ms timer once instead of five times.
        for (int i = 0; i < ms; ++i) {
            vclock.clock.AdvanceMs(1);
            tree.RunUntilIdle();
        }
    }
    void Idle() { tree.RunUntilIdle(); }
    // Reads the picture composed by the tree, which can be ahead of what the back-end has been
    // given.
    uint32_t At(int x, int y) const { return tree.Screen().At(x, y); }

    // The order of these members matters: the clock is in place before the back-end and the tree
    // are built, and the tree, which uses the back-end, goes first at the end. Windows are locals
    // of the test body and so are gone before all three.
    ScopedVirtualClock vclock;
    HeadlessBackend backend;
    WindowTree tree{backend};
};

} // namespace

TEST_F(WindowRig, ChildrenCoverTheirParentAndUncoveredPartsComeBack) {
    TestWindow panel(RED), dialog(BLUE);
    ASSERT_TRUE(tree.Create(panel, nullptr, {0, 0, 1600, 480}, 0, true));   // twice as wide as the screen
    Idle();
    EXPECT_EQ(At(10, 10), RED);
    ASSERT_TRUE(tree.Create(dialog, &panel, {100, 100, 200, 100}, 0, true));
    EXPECT_EQ(At(150, 150), RED);   // not presented yet: what lies below still shows
    Idle();
    EXPECT_EQ(At(150, 150), BLUE);
    EXPECT_EQ(backend.Screen().At(150, 150), BLUE);   // flushed to the back-end
    EXPECT_EQ(At(99, 150), RED);

    panel.seen.clear();
    tree.Show(dialog, false);
    // The colour is back before any loop runs, so it comes from what the panel presented earlier.
    // The repaint request follows separately, in the next idle run.
    EXPECT_EQ(At(150, 150), RED);
    Idle();
    EXPECT_EQ(panel.Count(MSG_PAINT), 1);   // the uncovered window is asked to repaint

    tree.Show(dialog, true);
    Idle();
    tree.Move(dialog, {400, 300, 200, 100});
    EXPECT_EQ(At(150, 150), RED);
    // No message has been handled since the move: the window's pixels travel with it instead of
    // being painted again.
    EXPECT_EQ(At(450, 350), BLUE);
    // A child is clipped by its parent and by the screen.
    tree.Move(dialog, {700, 400, 200, 100});
    EXPECT_EQ(At(790, 470), BLUE);

    panel.seen.clear();
    tree.Destroy(dialog);
    EXPECT_FALSE(dialog.Exists());
    EXPECT_EQ(At(790, 470), RED);
    Idle();
    EXPECT_EQ(panel.Count(MSG_PAINT), 1);
}

TEST_F(WindowRig, TopmostLayeredPopupsShowThroughTheirColourKey) {
    TestWindow panel(RED), hud(BLUE);
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    tree.Create(hud, nullptr, {10, 10, 100, 50}, WINDOW_TOPMOST, true);
    // The key is given without alpha yet matches the opaque black drawn below, so only the colour
    // part is compared.
    tree.SetLayered(hud, 0x000000, 240);
    Idle();
    Surface picture(100, 50);
    picture.Clear(0xFF000000);                              // black: the colour key
    Fill(picture, nullptr, {0, 0, 50, 50}, 0xFFFFFFFF);    // white at opacity 240
    // Replaces the plain blue that the window painted during Idle. On the screen the white half
    // covers x 10 to 59 and the keyed half 60 to 109.
    tree.Present(hud, picture, picture.Bounds());
    EXPECT_EQ(At(80, 30), RED);
    EXPECT_EQ(At(30, 30), BlendPixel(RED, 0xFFFFFFFF, 240));
    // A plain top-level brought up stays under the topmost one.
    TestWindow other(GREEN);
    tree.Create(other, nullptr, {0, 0, 800, 480}, 0, true);
    Idle();
    tree.BringToTop(other);
    // The topmost window has presented nothing new, but its kept picture is mixed again with the
    // green that now lies below it.
    EXPECT_EQ(At(30, 30), BlendPixel(GREEN, 0xFFFFFFFF, 240));
    EXPECT_EQ(At(300, 300), GREEN);
    // The pointer passes through the colour key to the window below.
    backend.Tap(100, 80, 30);
    backend.Tap(200, 30, 30);
    Step(300);
    EXPECT_EQ(other.Count(MSG_LBUTTONDOWN), 1);
    EXPECT_EQ(hud.Count(MSG_LBUTTONDOWN), 1);
}

TEST_F(WindowRig, ReadScreenUnderAWindowShowsWhatItCovers) {
    TestWindow panel(RED), dialog(BLUE);
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    tree.Create(dialog, &panel, {0, 0, 800, 480}, 0, true);
    Idle();
    Surface under, whole;
    // Naming a window leaves it out of the picture, although it covers the whole panel here. The
    // target surface is given the size of the rectangle.
    tree.ReadScreen({100, 100, 50, 20}, under, &dialog);
    tree.ReadScreen({100, 100, 50, 20}, whole);
    ASSERT_EQ(under.Width(), 50);
    EXPECT_EQ(under.At(0, 0), RED);
    EXPECT_EQ(whole.At(49, 19), BLUE);
}

TEST_F(WindowRig, TimersFireByWindowAndIdInsideNestedModalLoops) {
    TestWindow panel, dialog;
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    tree.Create(dialog, &panel, {0, 0, 800, 480}, 0, true);
    tree.SetTimer(panel, 667, 500);
    // Both windows use id 1. Timers are told apart by window and id together, so neither replaces
    // the other.
    tree.SetTimer(panel, 1, 100);
    tree.SetTimer(dialog, 1, 300);
    int panelRefresh = 0;
    panel.handler = [&](const Message& m) {
        if (m.type == MSG_TIMER && m.wparam == 667) ++panelRefresh;
    };
    dialog.handler = [&](const Message& m) {
        // The seventh message is already in the count when this runs, so the loop ends at 7 x 300
        // = 2100 ms. The value passed here becomes the result of RunModalLoop.
        if (m.type == MSG_TIMER && m.wparam == 1 && dialog.Count(MSG_TIMER) == 7) tree.EndModalLoop(dialog, 42);
    };
    int64_t start = TicksToMs(PerfCounter());
    // No Step is needed, because the virtual clock moves on while the loop waits for the next
    // timer.
    EXPECT_EQ(tree.RunModalLoop(dialog), 42);   // 7 x 300 ms on the virtual clock
    EXPECT_EQ(TicksToMs(PerfCounter()) - start, 2100);
    EXPECT_EQ(panelRefresh, 4);                  // 500, 1000, 1500, 2000: the panel's refresh went on
    int panelOnes = 0;
    for (const Message& m : panel.seen) panelOnes += m.type == MSG_TIMER && m.wparam == 1;
    // Ticks at 100, 200 and so on up to 2100 make 21. The last one falls due together with the
    // tick that ends the loop and is still delivered before the loop returns.
    EXPECT_EQ(panelOnes, 21);
    EXPECT_TRUE(panel.Exists());
    EXPECT_TRUE(dialog.Exists());
    tree.KillTimer(panel, 1);
    EXPECT_FALSE(tree.HasTimer(panel, 1));
    EXPECT_TRUE(tree.HasTimer(panel, 667));
}

TEST_F(WindowRig, ATimerMessageWaitsForAnEmptyQueue) {
    TestWindow w;
    tree.Create(w, nullptr, {0, 0, 800, 480}, 0, true);
    Idle();
    w.seen.clear();
    tree.SetTimer(w, 5, 10);
    vclock.clock.AdvanceMs(50);   // five periods late
    // These are posted when the timer is already overdue, and are still delivered ahead of it.
    for (int i = 0; i < 3; ++i) tree.Post(w.Id(), MSG_USER + i);
    Idle();
    ASSERT_EQ(w.seen.size(), 4u);   // one timer message, not five, after the posts
    EXPECT_EQ(w.seen[3].type, MSG_TIMER);
    EXPECT_EQ(w.seen[0].type, MSG_USER);
}

TEST_F(WindowRig, NestedModalLoopsEndInnermostFirst) {
    TestWindow panel, outer, inner;
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    tree.Create(outer, &panel, {0, 0, 800, 480}, 0, true);
    tree.Create(inner, &panel, {0, 0, 800, 480}, 0, true);
    std::vector<int> order;
    outer.handler = [&](const Message& m) {
        if (m.type == MSG_USER) {
            // The inner loop runs inside the handler of the outer window, so the outer loop cannot
            // go on until it returns. That is why 1 is noted before 2.
            order.push_back(tree.RunModalLoop(inner));
            tree.EndModalLoop(outer, 2);
        }
    };
    inner.handler = [&](const Message& m) {
        if (m.type == MSG_USER + 1) tree.EndModalLoop(inner, 1);
    };
    tree.Post(outer.Id(), MSG_USER);
    // Queued before either loop starts, so the message that ends the inner loop is already waiting
    // when that loop begins.
    tree.Post(inner.Id(), MSG_USER + 1);
    order.push_back(tree.RunModalLoop(outer));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(WindowRig, ALoopThatNothingEndsEndsAtTheTimeLimit) {
    TestWindow w;
    tree.Create(w, nullptr, {0, 0, 800, 480}, 0, true);
    tree.SetTimer(w, 667, 500);
    // The limit is a point on the clock, not a length of time, hence the current time plus 5000.
    backend.SetTimeLimitMs(TicksToMs(PerfCounter()) + 5000);
    EXPECT_EQ(tree.RunModalLoop(w), -1);
    EXPECT_TRUE(tree.Quitting());
    // Ticks from 500 to 5000 make 10, so the one that falls on the limit itself still arrives.
    EXPECT_EQ(w.Count(MSG_TIMER), 10);
}

TEST_F(WindowRig, PressesGoToTheWindowUnderThemInItsCoordinates) {
    TestWindow panel, dialog;
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    tree.Create(dialog, &panel, {100, 50, 200, 100}, 0, true);
    Idle();
    // Pressed at 10 ms on screen point (150, 70) and released 30 ms later. With the dialog's
    // corner at (100, 50) that is its own point (50, 20).
    backend.Tap(10, 150, 70, 30, KEYFLAG_CONTROL);
    // This point lies left of and above the dialog, so the panel gets the press. Its corner is the
    // screen's corner, so the numbers do not change.
    backend.Tap(100, 20, 20);
    Step(200);
    ASSERT_NE(dialog.Last(MSG_LBUTTONDOWN), nullptr);
    EXPECT_EQ(dialog.Last(MSG_LBUTTONDOWN)->pt.x, 50);
    EXPECT_EQ(dialog.Last(MSG_LBUTTONDOWN)->pt.y, 20);
    EXPECT_EQ(dialog.Last(MSG_LBUTTONDOWN)->keyFlags, unsigned(KEYFLAG_LBUTTON | KEYFLAG_CONTROL));
    EXPECT_EQ(dialog.Last(MSG_LBUTTONDOWN)->time, 10u);   // the event's own time
    EXPECT_EQ(dialog.Last(MSG_LBUTTONUP)->time, 40u);
    EXPECT_EQ(panel.Count(MSG_LBUTTONDOWN), 1);
    EXPECT_EQ(panel.Last(MSG_LBUTTONDOWN)->pt.x, 20);
    // The cursor position is in screen coordinates and stays where the last scripted event put it.
    EXPECT_EQ(tree.CursorPos().x, 20);
}

TEST_F(WindowRig, CaptureTakesThePointerWhereverItGoes) {
    TestWindow panel, dialog;
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    tree.Create(dialog, &panel, {100, 100, 100, 100}, 0, true);
    tree.SetCapture(&dialog);
    InputEvent move;
    move.type = InputEvent::MOUSE_MOVE;
    move.x = 10;
    move.y = 20;
    backend.Script(5, move);
    backend.Tap(10, 500, 400);
    Step(100);
    EXPECT_EQ(panel.Count(MSG_MOUSEMOVE) + panel.Count(MSG_LBUTTONDOWN), 0);
    ASSERT_NE(dialog.Last(MSG_MOUSEMOVE), nullptr);
    // The captured window gets points relative to its own corner even outside its area: 10 - 100 =
    // -90, and 500 - 100 = 400 for the tap.
    EXPECT_EQ(dialog.Last(MSG_MOUSEMOVE)->pt.x, -90);
    EXPECT_EQ(dialog.Last(MSG_LBUTTONDOWN)->pt.x, 400);
    tree.ReleaseCapture();
    EXPECT_EQ(dialog.Count(MSG_INPUT_LOST), 0);   // released by its holder: no notice
    // The same spot as before, now without the capture, so the press goes to the panel that lies
    // under it.
    backend.Tap(200, 500, 400);
    Step(200);
    EXPECT_EQ(panel.Count(MSG_LBUTTONDOWN), 1);
}

TEST_F(WindowRig, DoubleClicksOnlyForWindowsThatAskForThem) {
    // The pairs bracket the limits: a second press 2 pixels away still counts and 3 does not, 150
    // ms is soon enough and 600 is too late. Without the style no double click is reported at all.
    struct Case {
        unsigned style;
        int secondAfterMs, dx;
        bool dbl;
    } cases[] = {
        {WINDOW_DBLCLKS, 150, 0, true}, {WINDOW_DBLCLKS, 150, 2, true},   {WINDOW_DBLCLKS, 150, 3, false},
        {WINDOW_DBLCLKS, 600, 0, false}, {0, 150, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.style << " " << c.secondAfterMs << " " << c.dx);
        TestWindow w;
        tree.Create(w, nullptr, {0, 0, 800, 480}, c.style, true);
        // Scripted times are absolute, and the cases before have moved the shared clock on, so
        // each case counts from the present.
        int64_t now = TicksToMs(PerfCounter());
        backend.Tap(now + 10, 100, 100, 20);
        backend.Tap(now + 10 + c.secondAfterMs, 100 + c.dx, 100, 20);
        backend.Tap(now + 20 + 2 * c.secondAfterMs, 300, 100, 20);   // elsewhere: a press again
        Step(2 * c.secondAfterMs + 100);
        EXPECT_EQ(w.Count(MSG_LBUTTONDBLCLK), c.dbl ? 1 : 0);
        // The double click takes the place of the second press message rather than following it: 2
        // + 1 with it, 3 without. The releases are the same three in both cases.
        EXPECT_EQ(w.Count(MSG_LBUTTONDOWN), c.dbl ? 2 : 3);
        EXPECT_EQ(w.Count(MSG_LBUTTONUP), 3);
        tree.Destroy(w);
    }
}

TEST_F(WindowRig, KeysAndCharactersGoToTheFocusOrTheActiveWindow) {
    TestWindow panel, keyboard, hud;
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    // This window is newer and topmost, and still does not become the active one; the key below
    // must reach the panel.
    tree.Create(hud, nullptr, {0, 0, 100, 100}, WINDOW_TOPMOST, true);
    backend.Key(10, KEY_F1);
    Step(20);
    EXPECT_EQ(panel.Last(MSG_KEYDOWN)->wparam, int64_t(KEY_F1));   // no focus: the active window
    EXPECT_EQ(hud.Count(MSG_KEYDOWN), 0);
    tree.Create(keyboard, &panel, {0, 0, 800, 480}, 0, true);
    tree.SetFocus(&keyboard);
    backend.Key(40, '7', U'7');
    // The last argument is the character that goes with the key, so even Escape yields a character
    // message, with value 27.
    backend.Key(50, KEY_ESCAPE, 27);
    Step(40);
    ASSERT_EQ(keyboard.Count(MSG_CHAR), 2);
    // A key gives a key message and then its character. The last three are therefore the character
    // '7', the Escape key and character 27.
    EXPECT_EQ(keyboard.seen[keyboard.seen.size() - 3].wparam, int64_t('7'));
    EXPECT_EQ(keyboard.Last(MSG_CHAR)->wparam, 27);
    EXPECT_EQ(panel.Count(MSG_CHAR), 0);
}

TEST_F(WindowRig, AWindowHoldingAPressIsToldWhenItLosesTheInput) {
    TestWindow panel, faultBox, other;
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    InputEvent down;
    down.type = InputEvent::BUTTON_DOWN;
    down.x = 100;
    down.y = 100;
    // No release is scripted, so the button is still down when the next window appears.
    backend.Script(10, down);
    Step(20);
    ASSERT_EQ(panel.Count(MSG_LBUTTONDOWN), 1);
    // Another window shown over the held press takes it.
    tree.Create(faultBox, &panel, {0, 0, 800, 480}, 0, true);
    // The notice is there without the loop having run: Create delivers it directly instead of
    // posting it.
    ASSERT_NE(panel.Last(MSG_INPUT_LOST), nullptr);
    EXPECT_EQ(panel.Last(MSG_INPUT_LOST)->wparam, LOST_TO_WINDOW);
    EXPECT_EQ(panel.Count(MSG_INPUT_LOST), 1);
    tree.Destroy(faultBox);

    // Capture and focus taken by another window.
    tree.Create(other, nullptr, {0, 0, 50, 50}, WINDOW_TOPMOST, true);
    tree.SetCapture(&panel);
    // Setting the capture for another window tells the previous holder, whereas ReleaseCapture by
    // the holder gives no notice.
    tree.SetCapture(&other);
    EXPECT_EQ(panel.Last(MSG_INPUT_LOST)->wparam, LOST_CAPTURE);
    tree.SetFocus(&panel);
    tree.SetFocus(&other);
    EXPECT_EQ(panel.Last(MSG_INPUT_LOST)->wparam, LOST_FOCUS);
    // Hiding a window that holds the capture and the focus tells it of both.
    tree.Show(other, false);
    ASSERT_EQ(other.Count(MSG_INPUT_LOST), 2);
    // The order is fixed: first the capture, then the focus.
    EXPECT_EQ(other.seen[other.seen.size() - 2].wparam, LOST_CAPTURE);
    EXPECT_EQ(other.Last(MSG_INPUT_LOST)->wparam, LOST_FOCUS);
    EXPECT_EQ(tree.GetCapture(), nullptr);
    // One notice each for the covered press, the capture and the focus. Hiding the other window
    // gives neither back to the panel and sends it no further notice.
    EXPECT_EQ(panel.Count(MSG_INPUT_LOST), 3);
}

TEST_F(WindowRig, AModalLoopOfAnotherWindowTakesAHeldPress) {
    TestWindow panel, dialog;
    tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true);
    // Created hidden, so it cannot take the press by covering the panel. Only the start of its
    // modal loop can.
    tree.Create(dialog, nullptr, {0, 0, 10, 10}, 0, false);
    InputEvent down;
    down.type = InputEvent::BUTTON_DOWN;
    down.x = 100;
    down.y = 100;
    backend.Script(10, down);
    Step(20);
    // Posted before the handler is set, which works because messages are delivered only once the
    // loop runs.
    tree.Post(dialog.Id(), MSG_USER);
    dialog.handler = [&](const Message& m) {
        if (m.type == MSG_USER) tree.EndModalLoop(dialog, 0);
    };
    EXPECT_EQ(tree.RunModalLoop(dialog), 0);
    EXPECT_EQ(panel.Count(MSG_INPUT_LOST), 1);
}

TEST_F(WindowRig, PostsFromOtherThreadsKeepTheirTimeAndAllArrive) {
    TestWindow w;
    tree.Create(w, nullptr, {0, 0, 800, 480}, 0, true);
    Idle();
    w.seen.clear();
    vclock.clock.AdvanceMs(1234);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The thread number travels in wparam and the running number in lparam, so the order
            // can be checked for each thread on its own.
            for (int i = 0; i < 50; ++i) PostToWindow(w.Id(), MSG_USER, t, i);
        });
    for (auto& t : threads) t.join();
    // The clock moves on between posting and delivery. A time of 1234 rather than 1334 shows that
    // messages are stamped when they are posted.
    vclock.clock.AdvanceMs(100);
    Idle();
    ASSERT_EQ(w.Count(MSG_USER), 200);
    for (const Message& m : w.seen) EXPECT_EQ(m.time, 1234u);
    // Each thread's messages arrive in its own order.
    std::vector<intptr_t> next(4, 0);
    // Each thread's next expected number starts at 0 and rises with each of its messages, so a
    // gap, a repeat or a swap fails.
    for (const Message& m : w.seen) EXPECT_EQ(m.lparam, next[size_t(m.wparam)]++);
}

TEST_F(WindowRig, MessagesForADestroyedWindowAreDropped) {
    auto w = std::make_unique<TestWindow>();
    tree.Create(*w, nullptr, {0, 0, 800, 480}, 0, true);
    // The id is kept because the object will be gone. Queued messages name their window by id, so
    // an old one finds nothing instead of a dangling pointer.
    WindowId id = w->Id();
    tree.SetTimer(*w, 1, 10);
    tree.Post(id, MSG_USER);
    w.reset();   // the object's end destroys the window
    EXPECT_EQ(tree.Find(id), nullptr);
    Step(50);    // neither the post nor the timer reaches anything
}

TEST_F(WindowRig, TheCursorCounterShowsWhileZeroOrMore) {
    // The counter starts at 0 and each hide takes off one, so two hides need two shows before the
    // cursor is back.
    EXPECT_EQ(tree.ShowCursor(false), -1);
    EXPECT_FALSE(backend.CursorVisible());
    EXPECT_EQ(tree.ShowCursor(false), -2);
    EXPECT_EQ(tree.ShowCursor(true), -1);
    EXPECT_FALSE(backend.CursorVisible());
    EXPECT_EQ(tree.ShowCursor(true), 0);
    EXPECT_TRUE(backend.CursorVisible());
}

TEST_F(WindowRig, TheScreenDumpsAsPng) {
    TestWindow w(GREEN);
    tree.Create(w, nullptr, {0, 0, 800, 480}, 0, true);
    Idle();
    TempFolder dir("screen");
    // The dump is taken from the back-end's screen, so the Idle above is needed to paint the
    // window and flush it there.
    ASSERT_TRUE(backend.DumpPng(dir.File("screen.png")));
    Surface back;
    ASSERT_TRUE(ReadPng(dir.File("screen.png"), back));
    EXPECT_EQ(back.Width(), 800);
    EXPECT_EQ(back.At(400, 240), GREEN);
}

TEST_F(WindowRig, NoPressStaysHeldWhereverTheReleaseLands) {
    TestWindow panel, viewer;
    tree.Create(panel, nullptr, {0, 0, 1600, 480}, 0, true);
    // The panel is 1600 wide, so this child lies inside its parent and yet wholly outside the
    // 800-pixel screen.
    tree.Create(viewer, &panel, {800, 0, 800, 480}, 0, true);   // parked right of the screen
    InputEvent down, up;
    down.type = InputEvent::BUTTON_DOWN;
    down.x = 700;
    down.y = 100;
    // The copy keeps y at 100; only the type and x differ. At x = 300 the release lands on the
    // viewer once it has slid in.
    up = down;
    up.type = InputEvent::BUTTON_UP;
    up.x = 300;
    backend.Script(10, down);
    Step(20);
    // The viewer slides over the press: the panel lets go, the release goes to the viewer.
    tree.Move(viewer, {0, 0, 800, 480});
    // The move alone takes the press away, before any further input arrives.
    EXPECT_EQ(panel.Count(MSG_INPUT_LOST), 1);
    backend.Script(40, up);
    Step(30);
    EXPECT_EQ(viewer.Count(MSG_LBUTTONUP), 1);
    EXPECT_EQ(panel.Count(MSG_LBUTTONUP), 0);

    // Released over another window without a move first: the pressed window is told.
    tree.Move(viewer, {400, 0, 400, 480});
    backend.Script(100, down);   // on the viewer now
    up.x = 100;                  // over the panel
    backend.Script(120, up);
    Step(100);
    EXPECT_EQ(viewer.Count(MSG_INPUT_LOST), 1);
    // This is the first release the panel sees in the whole test, as the earlier one went to the
    // viewer.
    EXPECT_EQ(panel.Count(MSG_LBUTTONUP), 1);

    // Released outside every window: the pressed window gets the release in its coordinates.
    TestWindow small;
    tree.Destroy(viewer);
    // With both gone, nothing but the small window is left, so a point outside it belongs to no
    // window.
    tree.Destroy(panel);
    tree.Create(small, nullptr, {100, 100, 50, 50}, 0, true);
    down.x = down.y = 120;
    up.x = 500;
    up.y = 400;
    backend.Script(200, down);
    backend.Script(220, up);
    Step(150);
    ASSERT_NE(small.Last(MSG_LBUTTONUP), nullptr);
    // The window's corner is at 100, so the release at 500 arrives as 400, far beyond its width of
    // 50.
    EXPECT_EQ(small.Last(MSG_LBUTTONUP)->pt.x, 400);
    // The release itself ended the press, so there was nothing left to lose.
    EXPECT_EQ(small.Count(MSG_INPUT_LOST), 0);
}
