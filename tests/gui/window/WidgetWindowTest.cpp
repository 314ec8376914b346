// A page of widgets in a real window: built from rows, drawn with the default skin and worked by
// a real click (SDL under a private Xvfb server, the click through the X test extension); the
// window's pixels then match the headless screen of the same page and the same tap.
// Skips (saying why) where Xvfb is not installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "GuiRig.h"
#include "gui/Skin.h"
#include "platform/gfx/Png.h"
#include "platform/ui/SdlBackend.h"
#include "support/RealWindow.h"

// Last: the X headers define plain names as macros (AddToList, None, Status).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

enum { ID_GO = 10, ID_LAMP = 11, ID_SPEED = 12, ID_LABEL = 13 };
constexpr uint32_t BUTTON = UI_KIND_BUTTON | UI_FONT_MEDIUM | UI_CENTER | UI_SHADOW;

class PlainWindow : public KXFwnd {
public:
    void OnCommand(int, intptr_t, bool) override {}
};

// The page, its window and its pool in the installed window tree.
struct PageUnderTest {
    PageUnderTest() : page("Test", nullptr) {
        InstallPanelLink(&link);
        page.rows = {Row(ID_GO, "ID_GO", Px(100), Px(100), Px(200), Px(80), BUTTON, "Go"),
                     Row(ID_LAMP, "ID_LAMP", Px(400), Px(120), 0, 0, UI_KIND_LED | UI_FONT_SMALL | 1, "Running"),
                     Row(ID_SPEED, "ID_SPEED", Px(100), Px(250), Px(250), Px(60), UI_KIND_VALUE | UI_FONT_SMALL, "Speed"),
                     Row(ID_LABEL, "ID_LABEL", Px(400), Px(250), Px(300), Px(60), UI_FONT_BIG | UI_LEFT, "A label")};
        page.handler = [this](int id) {
            if (id != ID_GO) return false;
            ++clicks;
            link[ID_LAMP].SetState(1);
            link[ID_SPEED].Printf("%d %%", 40 + clicks);
            return true;
        };
        EXPECT_TRUE(window.CreateWindow(nullptr, {0, 0, 800, 480}, 0, true));
        window.SetPage(&page);
    }
    ~PageUnderTest() {
        window.SetPage(nullptr);
        if (plat::TheWindowTree()) plat::TheWindowTree()->Destroy(window);
        InstallPanelLink(nullptr);
    }
    plat::Point Go() { return {link[ID_GO].m_X + 100, link[ID_GO].m_Y + 40}; }
    bool Done() { return clicks > 0 && !link[ID_GO].m_Pressed; }

    RecordingLink link;
    RowPage page;
    PlainWindow window;
    int clicks = 0;
};

} // namespace

TEST(WidgetWindow, APageOfWidgetsIsDrawnAndWorkedByARealClick) {
    XvfbServer server;
    std::string why;
    if (!server.Start(why)) GTEST_SKIP() << why;
    const std::string shotPath = std::filesystem::current_path() / "widget_window_screenshot.png";
    ScopedChdir programFolder;
    ASSERT_TRUE(programFolder.Enter(DRYER_PROGRAM_FOLDER));
    const KXFskin savedSkin = theSkin;
    theSkin.SetSkin("Default", false);
    theImageCache.Clear();
    LoadStockImages();
    theSkin.LoadSkinFonts();

    plat::Surface shot(800, 480);
    {
        plat::SdlBackend sdl;
        ASSERT_TRUE(sdl.Open({})) << sdl.Error();
        plat::WindowTree tree(sdl);
        plat::InstallWindowTree(&tree);
        PageUnderTest ui;
        tree.RunUntilIdle();

        Display* x = XOpenDisplay(server.Name().c_str());
        ASSERT_NE(x, nullptr);
        ::Window xwin = ::Window(sdl.NativeWindow());
        int wx = 0, wy = 0;
        ::Window child;
        XTranslateCoordinates(x, xwin, DefaultRootWindow(x), 0, 0, &wx, &wy, &child);
        XWindowAttributes attrs{};
        EXPECT_TRUE(RunUntil(tree, [&] { return XGetWindowAttributes(x, xwin, &attrs) && attrs.map_state == IsViewable; }, 5000));
        RunUntil(tree, [] { return false; }, 200);
        XTestFakeMotionEvent(x, -1, wx + ui.Go().x, wy + ui.Go().y, CurrentTime);
        XSync(x, False);
        RunUntil(tree, [] { return false; }, 100);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XSync(x, False);
        RunUntil(tree, [&] { return ui.clicks > 0; }, 2000);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XSync(x, False);
        EXPECT_TRUE(RunUntil(tree, [&] { return ui.Done(); }, 5000));
        EXPECT_EQ(ui.clicks, 1);
        EXPECT_EQ(ui.link[ID_LAMP].m_State, 1);
        EXPECT_STREQ(ui.link[ID_SPEED].m_ValueText, "41 %");
        RunUntil(tree, [] { return false; }, 100);

        XSync(x, False);
        XImage* image = XGetImage(x, xwin, 0, 0, 800, 480, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        for (int yy = 0; yy < 480; ++yy)
            for (int xx = 0; xx < 800; ++xx) shot.Set(xx, yy, uint32_t(XGetPixel(image, xx, yy)) | 0xFF000000u);
        XDestroyImage(image);
        XCloseDisplay(x);
        EXPECT_TRUE(plat::WritePng(shotPath, shot));
        plat::InstallWindowTree(nullptr);
    }

    // The same page and the same tap on the headless back-end.
    {
        plat::ScopedVirtualClock vclock;
        plat::HeadlessBackend headless;
        plat::WindowTree tree(headless);
        plat::InstallWindowTree(&tree);
        {
            PageUnderTest ui;
            headless.Tap(10, ui.Go().x, ui.Go().y);
            for (int i = 0; i < 100; ++i) {
                vclock.clock.AdvanceMs(1);
                tree.RunUntilIdle();
            }
            EXPECT_TRUE(ui.Done());
            int differing = 0;
            for (int yy = 0; yy < 480; ++yy)
                for (int xx = 0; xx < 800; ++xx) differing += shot.At(xx, yy) != headless.Screen().At(xx, yy);
            EXPECT_EQ(differing, 0);
            EXPECT_NE(shot.At(ui.Go().x, ui.Go().y), shot.At(20, 20));   // the button is on the screen
        }
        plat::InstallWindowTree(nullptr);
    }
    theImageCache.Clear();
    theStockImages.Clear();
    InstallStockLookup(nullptr);
    theSkin = savedSkin;
}
