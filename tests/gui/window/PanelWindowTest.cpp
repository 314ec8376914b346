// The main panel in a real window: the whole run (options, window, fonts and pictures, the first
// page, the boot, the modal loop) under SDL and a private Xvfb server, with the default skin and
// test pages; a real click on a page's button and a real ESC key, sent through the X test
// extension from a second thread, end the run. Skips (saying why) where Xvfb is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "PanelRig.h"
#include "gui/Skin.h"
#include "platform/Process.h"
#include "platform/gfx/Png.h"
#include "platform/ui/SdlBackend.h"
#include "support/RealWindow.h"

// Last: the X headers define plain names as macros (AddToList, None, Status).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// An X error (a window not known yet) is retried by the caller rather than ending the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool WaitFor(const std::atomic<bool>& flag, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(PanelWindow, ARunShowsThePageTakesAClickAndEndsWithEsc) {
    XvfbServer server;
    std::string why;
    if (!server.Start(why)) GTEST_SKIP() << why;
    const std::string shotPath = std::filesystem::current_path() / "panel_window_screenshot.png";
    ScopedChdir programFolder;
    ASSERT_TRUE(programFolder.Enter(DRYER_PROGRAM_FOLDER));
    const KXFskin savedSkin = theSkin;
    const char* argv[] = {"dryer-panel", "-no_logs", "-showcursor"};
    plat::SetCommandLine(3, argv);

    BootingApp app;
    app.m_AccessLevel = EXIT_ACCESS_LEVEL;
    std::vector<std::string> log;
    TestPage main("TestMain", &log), menu("TestMenu", &log);
    main.build = [&main](KXFpage* target) {
        KXFpage::AddDescriptors(target, 1, 0, 0, 1, 1, 2, 1, nullptr, UI_KIND_BUTTON | UI_CENTER | UI_FONT_MEDIUM,
                                10, "ID_PLAY", "Play", nullptr);
        main.IncludePage("TestMenu", 21);
    };
    menu.build = [](KXFpage* target) {
        KXFpage::AddDescriptors(target, 3, 1, 0, 0, 7, 1, 1, nullptr, UI_KIND_BUTTON, 20, "ID_MENU", "A", "B", "C",
                                nullptr);
    };
    std::atomic<bool> shown{false}, clicked{false};
    std::atomic<int> playX{0}, playY{0};
    main.handler = [&](int id) {
        if (id == 10) clicked = true;
        return id == 10;
    };

    XSetErrorHandler(IgnoreXError);
    plat::SdlBackend sdl;
    ASSERT_TRUE(sdl.Open({})) << sdl.Error();
    plat::Surface shot(800, 480);
    int result = -2;
    {
        plat::WindowTree tree(sdl);
        plat::InstallWindowTree(&tree);
        TestPanel panel;
        panel.log = &log;
        std::atomic<::Window> xwin{0};
        // From the first refresh on the loop runs, so the window is known to the X server.
        panel.onTick = [&](uint8_t periodic) {
            if (!periodic || shown || panel.PageAt(0) != &main) return;
            playX = panel[10].m_X + panel[10].m_W / 2;
            playY = panel[10].m_Y + panel[10].m_H / 2;
            xwin = ::Window(sdl.NativeWindow());
            shown = true;
        };

        // The operator: a click on "Play", then ESC; a quit if the panel does not react in time.
        std::thread operatorThread([&] {
            Display* x = XOpenDisplay(server.Name().c_str());
            if (!x) {
                tree.PostQuit(-1);
                return;
            }
            bool ok = WaitFor(shown, 10000);
            XWindowAttributes attrs{};
            for (int i = 0; ok && i < 1000 && !(XGetWindowAttributes(x, xwin, &attrs) && attrs.map_state == IsViewable); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            int wx = 0, wy = 0;
            ::Window child;
            XTranslateCoordinates(x, xwin, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            XTestFakeMotionEvent(x, -1, wx + playX, wy + playY, CurrentTime);
            XSync(x, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            XTestFakeButtonEvent(x, 1, True, CurrentTime);
            XSync(x, False);
            ok = ok && WaitFor(clicked, 5000);
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
            XSync(x, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // What the window shows, before ESC ends the run.
            XImage* image = XGetImage(x, xwin, 0, 0, 800, 480, AllPlanes, ZPixmap);
            EXPECT_NE(image, nullptr) << "window " << xwin.load();
            if (image) {
                for (int yy = 0; yy < 480; ++yy)
                    for (int xx = 0; xx < 800; ++xx)
                        shot.Set(xx, yy, uint32_t(XGetPixel(image, xx, yy)) | 0xFF000000u);
                XDestroyImage(image);
            }
            const KeyCode esc = XKeysymToKeycode(x, XK_Escape);
            XTestFakeKeyEvent(x, esc, True, CurrentTime);
            XTestFakeKeyEvent(x, esc, False, CurrentTime);
            XSync(x, False);
            XCloseDisplay(x);
            if (!ok) tree.PostQuit(-1);
        });
        // A bound on the whole run: a panel that never ends is stopped, not waited for.
        std::atomic<bool> ended{false};
        std::thread watchdog([&] {
            if (!WaitFor(ended, 30000)) tree.PostQuit(-1);
        });
        result = panel.Run();
        ended = true;
        operatorThread.join();
        watchdog.join();
        EXPECT_TRUE(app.WaitBooted());
        EXPECT_EQ(panel.PageAt(0), &main);
        EXPECT_EQ(panel.PageCount(), 2);
        tree.Destroy(panel);
        plat::InstallWindowTree(nullptr);
    }
    EXPECT_EQ(result, RESULT_EXIT_SHELL);
    EXPECT_TRUE(clicked.load());
    EXPECT_TRUE(plat::WritePng(shotPath, shot));
    // The button is on the screen: its centre is not the page's background.
    EXPECT_NE(shot.At(playX, playY), shot.At(playX, 470));

    theImageCache.Clear();
    theStockImages.Clear();
    InstallStockLookup(nullptr);
    theSkin = savedSkin;
    plat::SetCommandLine(1, argv);
}
