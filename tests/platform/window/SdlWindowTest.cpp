// The real window: SDL under a private Xvfb server, a real click through the X server's test
// extension, and the window's screenshot compared with the headless screen of the same drawing.
// Skips (saying why) where Xvfb is not installed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/gfx/Png.h"
#include "platform/gfx/Raster.h"
#include "platform/gfx/Shapes.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/SdlBackend.h"
#include "platform/ui/WindowTree.h"
#include "support/RealWindow.h"


using namespace plat;

namespace {

// The panel picture both back-ends show: a grey ground, a framed button and a red spot where
// the click landed.
class Panel : public plat::Window {
public:
    Panel() : frame(800, 480) {
        frame.Clear(Rgb(200, 200, 200));
        Pen pen{Rgb(0, 0, 0), 1};
        uint32_t blue = Rgb(40, 80, 200);
        DrawRoundRect(frame, nullptr, {300, 200, 200, 80}, 15, 15, &pen, &blue);
    }
    void OnMessage(const Message& m) override {
        if (m.type == MSG_PAINT) TheWindowTree()->Present(*this, frame, frame.Bounds());
        if (m.type == MSG_LBUTTONDOWN) {
            clicked = m.pt;
            ++downs;
            Fill(frame, nullptr, {m.pt.x - 5, m.pt.y - 5, 10, 10}, Rgb(255, 0, 0));
            TheWindowTree()->Present(*this, frame, {m.pt.x - 5, m.pt.y - 5, 10, 10});
        }
        if (m.type == MSG_LBUTTONUP) {
            ++ups;
            released = m.pt;
        }
        if (m.type == MSG_LBUTTONDOWN) downFlags = m.keyFlags;
        if (m.type == MSG_KEYDOWN) keys.push_back(uint32_t(m.wparam));
        if (m.type == MSG_CHAR) chars.push_back(char32_t(m.wparam));
    }
    Surface frame;
    Point clicked{-1, -1}, released{-1, -1};
    unsigned downFlags = 0;
    int downs = 0, ups = 0;
    std::vector<uint32_t> keys;
    std::u32string chars;
};

// A private Xvfb, the SDL back-end on it, the window tree with the panel shown, and a client
// connection of the test's own that makes real input through the X test extension.
class RealWindow : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!server.Start(why)) GTEST_SKIP() << why;
        sdl = std::make_unique<SdlBackend>();
        ASSERT_TRUE(sdl->Open(SdlBackend::Options())) << sdl->Error();
        tree = std::make_unique<WindowTree>(*sdl);
        InstallWindowTree(tree.get());
        ASSERT_TRUE(tree->Create(panel, nullptr, {0, 0, 800, 480}, 0, true));
        tree->RunUntilIdle();
        x = XOpenDisplay(server.Name().c_str());
        ASSERT_NE(x, nullptr);
        xwin = ::Window(sdl->NativeWindow());
        ASSERT_NE(xwin, 0u);
        // Where the window landed on the X screen (no window manager: where it was asked to be).
        ::Window child;
        XTranslateCoordinates(x, xwin, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
        // Mapped and viewable before any input.
        XWindowAttributes attrs{};
        ASSERT_TRUE(Run([&] { return XGetWindowAttributes(x, xwin, &attrs) && attrs.map_state == IsViewable; }, 5000));
        Run([] { return false; }, 200);
    }
    void TearDown() override {
        if (x) XCloseDisplay(x);
        InstallWindowTree(nullptr);
        if (tree) tree->Destroy(panel);
        tree.reset();
        sdl.reset();
    }
    template <typename Cond>
    bool Run(Cond cond, int ms) { return RunUntil(*tree, cond, ms); }
    void MoveTo(int px, int py) {
        XTestFakeMotionEvent(x, -1, wx + px, wy + py, CurrentTime);
        XSync(x, False);
        Run([] { return false; }, 50);
    }
    void Button(bool down) {
        XTestFakeButtonEvent(x, 1, down ? True : False, CurrentTime);
        XSync(x, False);
    }
    void KeySym(unsigned long sym, bool down) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), down ? True : False, CurrentTime);
        XSync(x, False);
    }
    // The window's pixels as the X server shows them.
    Surface Shot() {
        XSync(x, False);
        Surface shot(800, 480);
        XImage* image = XGetImage(x, xwin, 0, 0, 800, 480, AllPlanes, ZPixmap);
        if (!image) return Surface();
        for (int yy = 0; yy < 480; ++yy)
            for (int xx = 0; xx < 800; ++xx) shot.Set(xx, yy, uint32_t(XGetPixel(image, xx, yy)) | 0xFF000000u);
        XDestroyImage(image);
        return shot;
    }

    XvfbServer server;
    std::unique_ptr<SdlBackend> sdl;
    std::unique_ptr<WindowTree> tree;
    Panel panel;
    Display* x = nullptr;
    ::Window xwin = 0;
    int wx = 0, wy = 0;
};

} // namespace

TEST_F(RealWindow, ARealClickAndTheScreenMatchesTheHeadlessOne) {
    MoveTo(400, 240);
    Button(true);
    Run([&] { return panel.downs > 0; }, 2000);
    Button(false);
    EXPECT_TRUE(Run([&] { return panel.ups > 0; }, 5000));
    EXPECT_EQ(panel.downs, 1);
    EXPECT_EQ(panel.clicked.x, 400);
    EXPECT_EQ(panel.clicked.y, 240);
    tree->RunUntilIdle();
    Surface shot = Shot();
    ASSERT_FALSE(shot.Empty());
    EXPECT_TRUE(WritePng("window_screenshot.png", shot));

    // The same drawing and the same click on the headless back-end.
    InstallWindowTree(nullptr);
    ScopedVirtualClock vclock;
    HeadlessBackend headless;
    WindowTree htree(headless);
    InstallWindowTree(&htree);
    Panel hpanel;
    htree.Create(hpanel, nullptr, {0, 0, 800, 480}, 0, true);
    headless.Tap(10, 400, 240);
    for (int i = 0; i < 100; ++i) {
        vclock.clock.AdvanceMs(1);
        htree.RunUntilIdle();
    }
    InstallWindowTree(tree.get());
    int differing = 0;
    for (int yy = 0; yy < 480; ++yy)
        for (int xx = 0; xx < 800; ++xx) differing += shot.At(xx, yy) != headless.Screen().At(xx, yy);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(shot.At(400, 240), Rgb(255, 0, 0));
    EXPECT_EQ(shot.At(10, 10), Rgb(200, 200, 200));
    htree.Destroy(hpanel);
}

TEST_F(RealWindow, CtrlKeysCharactersAndAReleaseOutsideTheWindow) {
    // A press with Ctrl held, dragged out of the window and released there: the panel still
    // gets its release.
    MoveTo(100, 100);
    KeySym(XK_Control_L, true);
    Button(true);
    ASSERT_TRUE(Run([&] { return panel.downs > 0; }, 2000));
    KeySym(XK_Control_L, false);
    EXPECT_TRUE(panel.downFlags & KEYFLAG_CONTROL);
    EXPECT_TRUE(panel.downFlags & KEYFLAG_LBUTTON);
    MoveTo(900, 600);
    Button(false);
    EXPECT_TRUE(Run([&] { return panel.ups > 0; }, 2000));
    EXPECT_EQ(panel.ups, 1);

    // Keys go to the window under the pointer: a letter gives its key and its character, Escape
    // its key and the character 27.
    MoveTo(400, 240);
    KeySym(XK_a, true);
    KeySym(XK_a, false);
    KeySym(XK_Escape, true);
    KeySym(XK_Escape, false);
    KeySym(XK_F1, true);
    KeySym(XK_F1, false);
    EXPECT_TRUE(Run([&] { return panel.keys.size() >= 4 && panel.chars.size() >= 2; }, 2000));
    EXPECT_EQ(panel.keys, (std::vector<uint32_t>{KEY_CONTROL, 'A', KEY_ESCAPE, KEY_F1}));
    EXPECT_EQ(panel.chars, U"a\x1B");
}
