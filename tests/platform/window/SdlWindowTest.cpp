// The real window: SDL under a private Xvfb server, a real click through the X server's test
// extension, and the window's screenshot compared with the headless screen of the same drawing.
// Skips (saying why) where Xvfb is not installed.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/gfx/Png.h"
#include "platform/gfx/Raster.h"
#include "platform/gfx/Shapes.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/SdlBackend.h"
#include "platform/ui/WindowTree.h"

extern char** environ;

using namespace plat;

namespace {

// An Xvfb server of its own on a display number that no other server holds.
class Xvfb {
public:
    bool Start(std::string& why) {
        const char* paths[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
        std::string exe;
        for (const char* p : paths)
            if (access(p, X_OK) == 0) exe = p;
        if (exe.empty()) {
            why = "Xvfb is not installed";
            return false;
        }
        // The server picks a free display number itself and writes it to our pipe, so parallel
        // runs never share a server.
        int fds[2];
        if (pipe(fds) != 0) {
            why = "no pipe for Xvfb";
            return false;
        }
        std::vector<std::string> args = {exe, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc == 0) {
            m_Pid = pid;
            // Up to 10 s for the number.
            std::string number;
            pollfd pfd{fds[0], POLLIN, 0};
            while (poll(&pfd, 1, 10000) > 0) {
                char c;
                if (read(fds[0], &c, 1) != 1 || c == '\n') break;
                number += c;
            }
            close(fds[0]);
            if (!number.empty()) {
                m_Display = ":" + number;
                return true;
            }
        } else {
            close(fds[0]);
        }
        why = "no Xvfb server could be started";
        return false;
    }
    ~Xvfb() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    const std::string& Name() const { return m_Display; }

private:
    pid_t m_Pid = 0;
    std::string m_Display;
};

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
        if (m.type == MSG_LBUTTONUP) ++ups;
    }
    Surface frame;
    Point clicked{-1, -1};
    int downs = 0, ups = 0;
};

// Runs the loop on the real clock until the condition holds or the time is up.
template <typename Cond>
bool RunUntil(WindowTree& tree, Cond cond, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Message m;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        tree.RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(SdlWindow, ARealClickAndTheScreenMatchesTheHeadlessOne) {
    Xvfb server;
    std::string why;
    if (!server.Start(why)) GTEST_SKIP() << why;
    setenv("DISPLAY", server.Name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);

    SdlBackend sdl;
    SdlBackend::Options options;
    ASSERT_TRUE(sdl.Open(options)) << sdl.Error();
    WindowTree tree(sdl);
    InstallWindowTree(&tree);
    Panel panel;
    ASSERT_TRUE(tree.Create(panel, nullptr, {0, 0, 800, 480}, 0, true));
    tree.RunUntilIdle();

    Display* x = XOpenDisplay(server.Name().c_str());
    ASSERT_NE(x, nullptr);
    ::Window xwin = ::Window(sdl.NativeWindow());
    ASSERT_NE(xwin, 0u);
    // Where the window landed on the X screen (no window manager: where it was asked to be).
    int wx = 0, wy = 0;
    ::Window child;
    XTranslateCoordinates(x, xwin, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);

    // The window is mapped and viewable before the click.
    XWindowAttributes attrs{};
    EXPECT_TRUE(RunUntil(tree, [&] { return XGetWindowAttributes(x, xwin, &attrs) && attrs.map_state == IsViewable; }, 5000));
    RunUntil(tree, [] { return false; }, 200);
    XTestFakeMotionEvent(x, -1, wx + 400, wy + 240, CurrentTime);
    XSync(x, False);
    RunUntil(tree, [] { return false; }, 100);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XSync(x, False);
    RunUntil(tree, [&] { return panel.downs > 0; }, 2000);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    EXPECT_TRUE(RunUntil(tree, [&] { return panel.ups > 0; }, 5000));
    EXPECT_EQ(panel.downs, 1);
    EXPECT_EQ(panel.clicked.x, 400);
    EXPECT_EQ(panel.clicked.y, 240);
    tree.RunUntilIdle();

    // The window's pixels as the X server shows them.
    XSync(x, False);
    XImage* image = XGetImage(x, xwin, 0, 0, 800, 480, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    Surface shot(800, 480);
    for (int yy = 0; yy < 480; ++yy)
        for (int xx = 0; xx < 800; ++xx) shot.Set(xx, yy, uint32_t(XGetPixel(image, xx, yy)) | 0xFF000000u);
    XDestroyImage(image);
    XCloseDisplay(x);
    EXPECT_TRUE(WritePng("window_screenshot.png", shot));

    // The same drawing and the same click on the headless back-end.
    InstallWindowTree(nullptr);
    tree.Destroy(panel);
    {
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
        InstallWindowTree(nullptr);
        int differing = 0;
        for (int yy = 0; yy < 480; ++yy)
            for (int xx = 0; xx < 800; ++xx) differing += shot.At(xx, yy) != headless.Screen().At(xx, yy);
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(shot.At(400, 240), Rgb(255, 0, 0));
        EXPECT_EQ(shot.At(10, 10), Rgb(200, 200, 200));
    }
}
