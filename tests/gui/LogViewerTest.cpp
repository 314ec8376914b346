// The log viewer: following and holding the view (also while the ring drops lines), the drag,
// the double tap, the corner close by access level, the buttons' level check, the edge bars.
#include "gui/KXFlogwnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "DebugRig.h"
#include "framework/Log.h"
#include "support/TempFolder.h"

namespace {

class LogViewer : public DebugRig {
protected:
    LogViewer() {
        channel = theLog.RegisterChannel("Viewer");
        viewer = std::make_unique<KXFlogwnd>(panel, W, H, W);
        Idle();
    }
    ~LogViewer() override { viewer.reset(); }

    void Lines(int count, const char* tag = "L") {
        for (int i = 0; i < count; ++i) theLog.Printf(channel, "%s %d", tag, i);
    }
    // The text of line i as the viewer counts lines (from the oldest held in the ring).
    static std::string TextOf(int32_t i) {
        const int32_t written = theLog.WriteCount();
        const int32_t line = written >= LogRing::RING_SIZE ? i + written - LogRing::RING_SIZE : i;
        LogEntry e;
        return theLog.CopyEntry(line, e) ? std::string(e.text) : std::string("?");
    }
    int32_t First() const { return viewer->m_FirstLine.load(); }
    bool Shown(int button) const { return viewer->m_Buttons[button].Visible(); }
    void CornerRelease() {
        Down(W - 2, 2);
        Up(W - 2, 2);
    }

    int channel = 0;
    std::unique_ptr<KXFlogwnd> viewer;
};

} // namespace

TEST_F(LogViewer, FollowsTheNewestLineUntilDraggedAndAHeldViewKeepsItsLinesPastTheRing) {
    viewer->Show();
    Lines(LogRing::RING_SIZE + 100);   // the ring is full and drops a line at every append
    Step(150);
    const int32_t page = viewer->m_LinesPerPage.load();
    EXPECT_EQ(page, 40);
    EXPECT_EQ(First(), KXFlogwnd::LineCount() - page);   // the newest line on the last row
    EXPECT_EQ(viewer->m_Held.load(), 0);

    Down(400, 200);
    Move(400, 236);   // down by 3 rows: three older lines
    EXPECT_EQ(viewer->m_Held.load(), 1);
    const int32_t held = First();
    EXPECT_EQ(held, LogRing::RING_SIZE - page - 3);
    const std::string top = TextOf(held);

    Lines(1000, "M");
    EXPECT_EQ(First(), held - 1000);
    EXPECT_EQ(TextOf(First()), top);   // the same lines stay in view

    Lines(held);                       // its first line would fall out of the ring
    EXPECT_EQ(First(), 0);
    Up(400, 236);
    EXPECT_EQ(viewer->m_Held.load(), 1);   // the newest line is not in view: still held
}

TEST_F(LogViewer, ADragOf120PxScrollsTenLinesAndStopsTenLinesBeforeTheEnd) {
    Lines(300);
    viewer->Show();
    Step(150);
    Down(400, 100);
    Move(400, 400);   // 25 rows back
    Up(400, 400);
    const int32_t start = First();
    ASSERT_EQ(start, KXFlogwnd::LineCount() - 40 - 25);

    Down(400, 300);
    Move(400, 180);   // 120 px up: ten lines towards the newest
    EXPECT_EQ(First(), start + 10);
    Move(400, 0);
    Move(400, -2000);
    EXPECT_EQ(First(), KXFlogwnd::LineCount() - 10);   // ten lines remain on the page
    Up(400, -2000);
    EXPECT_EQ(viewer->m_Held.load(), 0);   // the newest line in view: following again

    Down(100, 300);
    Move(300, 300);
    EXPECT_EQ(viewer->GetRect().x, 0);     // 200 px to the right: still shown
    Move(301, 300);
    EXPECT_EQ(viewer->GetRect().x, W);     // more: parked
    EXPECT_EQ(viewer->m_Drawing.load(), 0);
}

TEST_F(LogViewer, DoubleTapJumpsToTheOldestAndBackTowardsTheNewest) {
    Lines(300);
    viewer->Show();
    Step(150);
    const int32_t n = KXFlogwnd::LineCount();
    Click(300, 300);
    Step(100);
    Click(300, 300);   // a double tap: the oldest line
    EXPECT_EQ(First(), 0);
    Step(600);
    Click(300, 300);
    Step(100);
    Click(300, 300);
    EXPECT_EQ(First(), n - 40 + 5);
    EXPECT_EQ(viewer->m_Held.load(), 0);
}

TEST_F(LogViewer, CornerCloseShowsTheMonitorButtonsOnlyFromLevelFour) {
    struct Case {
        int level;
        bool shown;
    } cases[] = {{0, false}, {3, false}, {4, true}, {5, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Level(c.level);
        viewer->Show();
        Step(20);
        ASSERT_EQ(viewer->GetRect().x, 0);
        CornerRelease();
        EXPECT_EQ(viewer->GetRect().x, W);   // parked
        EXPECT_EQ(viewer->m_Drawing.load(), 0);
        EXPECT_TRUE(Shown(0));
        for (int b = 1; b < KXFlogwnd::BUTTONS; ++b) EXPECT_EQ(Shown(b), c.shown) << b;
    }
}

TEST_F(LogViewer, ButtonsCheckTheLevelAtEveryPressAlsoAfterALogout) {
    Level(4);
    viewer->Show();
    Step(20);
    const int bx = W - 155 + 75;
    Down(bx, 5 + 17);    // "KXFauto Monitor" acts on the press
    EXPECT_TRUE(theAutoMonitor.IsOpen());
    Up(bx, 5 + 17);
    KXFautoMonitor::Toggle();   // it covers the button now (top right of the screen)
    EXPECT_FALSE(theAutoMonitor.IsOpen());
    Click(bx, 45 + 17);  // "KXFphase Monitor"
    EXPECT_TRUE(thePhaseMonitor.IsOpen());
    Click(bx, 45 + 17);
    EXPECT_FALSE(thePhaseMonitor.IsOpen());

    Level(0);            // logged out with the buttons still shown
    Click(bx, 5 + 17);
    EXPECT_FALSE(theAutoMonitor.IsOpen());
    EXPECT_FALSE(Shown(1));
    EXPECT_FALSE(Shown(3));

    Click(bx, H - 40 + 17);   // "Close log" needs no level
    EXPECT_EQ(viewer->GetRect().x, W);
}

TEST_F(LogViewer, DumpErrorListWritesErrorsTxt) {
    TempFolder folder("logviewer");
    ScopedChdir inside(folder.Path());
    Level(4);
    viewer->Show();
    Step(20);
    Click(W - 155 + 75, 85 + 17);
    EXPECT_TRUE(std::filesystem::exists(folder.File("errors.txt")));
}

TEST_F(LogViewer, EdgeBarsFadeWithTheDistanceToTheOldestAndNewestLines) {
    Lines(300);
    viewer->Show();
    Step(150);
    // Probed left of the 64-px column on the right, which the rows do not fill.
    const uint32_t orange = plat::Rgb(255, 128, 0), black = plat::Rgb(0, 0, 0);
    // Following: the newest line is on the last row.
    EXPECT_EQ(At(W - 80, H - 1), orange);
    EXPECT_EQ(At(W - 80, 0), black);

    Click(300, 300);
    Step(100);
    Click(300, 300);   // the oldest line
    ASSERT_EQ(First(), 0);
    EXPECT_EQ(At(W - 80, 0), orange);
    EXPECT_EQ(At(W - 80, 1), orange);
    EXPECT_EQ(At(W - 80, 2), black);
    EXPECT_EQ(At(W - 80, H - 1), black);

    Down(400, 300);
    Move(400, 180);    // ten lines down from the oldest: half faded
    ASSERT_EQ(First(), 10);
    EXPECT_EQ(At(W - 80, 0), plat::Rgb(255 - 10 * 255 / 20, 128 - 10 * 128 / 20, 0));
    Move(400, 60);
    EXPECT_EQ(At(W - 80, 0), black);   // 20 lines and more: no bar
}

TEST_F(LogViewer, ANewChannelWidensTheChannelColumn) {
    const int32_t before = KXFlogwnd::s_ChannelWidth;
    const int other = theLog.RegisterChannel("AVeryLongChanne");
    theLog.Printf(other, "wide");
    viewer->Show();
    Step(150);
    EXPECT_GT(KXFlogwnd::s_ChannelWidth, before);
    EXPECT_LE(theLog.m_ChannelsChanged.load(), 0);
}

TEST_F(LogViewer, LinesFromAnotherThreadMoveTheViewAndAskForPaintsWithoutWaitingForTheUi) {
    viewer->Show();
    Step(20);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) theLog.Printf(channel, "T %d", i);
        done = true;
    });
    for (int i = 0; i < 20000 && !done.load(); ++i) Step(1);   // the UI draws meanwhile
    writer.join();
    Step(150);
    EXPECT_EQ(First(), KXFlogwnd::LineCount() - viewer->m_LinesPerPage.load());
    EXPECT_EQ(TextOf(First() + viewer->m_LinesPerPage.load() - 1), "T 19999");
}

// Once the ring is full the line count stays at 8192: the refresh goes by the lines written.
TEST_F(LogViewer, WithTheRingFullTheRefreshStillDrawsTheNewestLines) {
    Lines(LogRing::RING_SIZE + 10);
    viewer->Show();
    Step(150);
    Lines(1, "first");   // a repaint request now, the later lines within the same 100 ms
    Step(1);
    Lines(3, "burst");
    const int32_t drawnBefore = viewer->m_LastDrawWrites;
    Step(150);           // no more lines: the refresh timer must draw them
    EXPECT_EQ(viewer->m_LastDrawWrites, theLog.WriteCount());
    EXPECT_NE(drawnBefore, viewer->m_LastDrawWrites);
}
