// The main panel on the headless back-end: the grid, the options, pages by name (also from
// another thread), the keys and their access levels, the login table with its log lines, posted
// commands and error records, and a whole run from the start to the end of the modal loop.
#include <thread>

#include "PanelRig.h"
#include "gui/KXFlogwnd.h"
#include "platform/Process.h"

using plat::InputEvent;

TEST(PanelGrid, CellsAndOriginFollowFromTheSizeAndTheGrid) {
    // The numbers follow one pattern: a cell is the size divided by the count, less 1, and the
    // origin is half of what is left over. For 800 px and 8 columns, 800 / 8 - 1 = 99, and (800 -
    // 8 * 99) / 2 = 4.
    struct Case {
        int width, height, columns, rows;
        int unitX, unitY, originX, originY;
    } cases[] = {
        {800, 480, 8, 8, 99, 59, 4, 4},
        {1024, 600, 8, 8, 127, 74, 4, 4},
        {800, 480, 10, 6, 79, 79, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TestPanel panel;
        panel.SetGeometry(c.width, c.height, c.columns, c.rows);
        panel.ComputeGrid();
        EXPECT_EQ(panel.m_UnitX, c.unitX);
        EXPECT_EQ(panel.m_UnitY, c.unitY);
        EXPECT_EQ(panel.m_OriginX, c.originX);
        EXPECT_EQ(panel.m_OriginY, c.originY);
        // What widgets see of the grid.
        EXPECT_EQ(panel.m_GridUnitX, c.unitX);
        EXPECT_EQ(panel.m_GridOriginY, c.originY);
        EXPECT_EQ(panel.m_PanelWidth, c.width);
    }
}

TEST_F(PanelRig, OptionsPlaceTheDoubleWidthWindow) {
    struct Case {
        // A position is read as far as its digits go: "-20x" gives -20, and an option with nothing
        // after the equals sign gives 0.
        const char* line;
        int x, y;
        uint8_t cursor;
    } cases[] = {
        {"-no_logs -xpos=100 -ypos=50", 100, 50, 0},
        {"-no_logs -showcursor -xpos=", 0, 0, 1},
        {"-no_logs -ypos=-20x", 0, -20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TestPanel p;
        p.ParseOptions(c.line);
        EXPECT_EQ(p.m_ShowCursor, c.cursor);
        ASSERT_TRUE(p.CreateMainWindow());
        const plat::Rect r = p.GetRect();
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        // Twice the panel's width of 800, with the height unchanged.
        EXPECT_EQ(r.w, 1600);
        EXPECT_EQ(r.h, 480);
        // The window is taken out of the tree before its panel goes out of scope at the end of the
        // pass.
        tree.Destroy(p);
    }
    // The panels made in the loop are gone, so the link has to lead to the fixture's panel again.
    InstallPanelLink(&panel);
}

TEST_F(PanelRig, PagesAreShownByNameAndTheCurrentOneAgain) {
    Open();
    panel.ShowPage("TestMain");
    // Asking for one page gives two on the stack, because TestMain includes the menu.
    ASSERT_EQ(panel.PageCount(), 2);
    EXPECT_EQ(panel.PageAt(0), &main);
    EXPECT_EQ(panel.PageAt(1), &menu);
    EXPECT_TRUE(panel[10].m_Listed);
    EXPECT_EQ(panel[21].m_State, 1);   // the menu's selected button
    EXPECT_EQ(panel[22].m_State, 0);

    // An unknown name leaves the current page in place.
    panel.ShowPage("NoSuchPage");
    EXPECT_EQ(panel.PageAt(0), &main);

    // Drops the calls of the first showing, so that the log holds only those of the repeat.
    log.clear();
    // A null name shows the current page again, with a full leave and rebuild.
    panel.ShowPage(nullptr);
    // The order matters: both pages leave before either is built, entering waits until both are
    // built, and the updates come last.
    const std::vector<std::string> expected = {
        "TestMain OnLeave", "TestMenu OnLeave", "TestMain Build",   "TestMenu Build",   "TestMain OnEnter",
        "TestMain OnEnter", "TestMenu OnEnter", "TestMain Update0", "TestMenu Update0",
    };
    EXPECT_EQ(log, expected);

    panel.ShowPage("TestMaint");
    // TestMaint brings no menu, so both earlier pages are off the stack and their widgets are no
    // longer listed.
    EXPECT_EQ(panel.PageCount(), 1);
    EXPECT_FALSE(panel[10].m_Listed);
    EXPECT_TRUE(panel[30].m_Listed);
}

TEST_F(PanelRig, WidgetGroupsAreShownAndEnabledUpToTheZero) {
    Open();
    panel.ShowPage("TestMain");
    // The first argument is the state and the ids follow up to a 0. Widget 10 comes after the 0
    // and is not touched. The closing 0 is required, as nothing else tells where the ids end.
    panel.ShowWidgets(0, 20, 22, 0, 10);
    EXPECT_EQ(panel[20].m_Visible, 0);
    EXPECT_EQ(panel[21].m_Visible, 1);
    EXPECT_EQ(panel[22].m_Visible, 0);
    EXPECT_EQ(panel[10].m_Visible, 1);   // after the 0
    panel.EnableWidgets(0, 10, 21, 0);
    EXPECT_EQ(panel[10].m_Enabled, 0);
    EXPECT_EQ(panel[21].m_Enabled, 0);
    EXPECT_EQ(panel[20].m_Enabled, 1);
    panel.ShowWidgets(1, 20, 0);
    EXPECT_EQ(panel[20].m_Visible, 1);
    // An unknown id gives the shared null widget, so the index operator has an object to return a
    // reference to.
    EXPECT_EQ(&panel[5000], &TheNullWidget());
}

TEST_F(PanelRig, PressingBTwiceShowsTheOutlinesAndRemovesThem) {
    Open();
    panel.ShowPage("TestMain");
    const uint8_t expected[] = {1, 0};
    for (uint8_t outlines : expected) {
        log.clear();
        // Keys are scheduled on the virtual clock, here 1 ms ahead, and the step of 2 ms then
        // carries the panel past it.
        backend.Key(Now() + 1, 'B', 'b');
        Step(2);
        EXPECT_EQ(panel.m_Outlines, outlines);
        EXPECT_EQ(Count("TestMain Build"), 1);   // rebuilt each time
    }
}

TEST_F(PanelRig, EscAndCloseNeedTheExitControlsAccessLevel) {
    Users({{"Operator", "op-pass", 2}});
    Open();
    panel.ShowPage("TestMain");
    // An empty list of typed texts means that the prompt is cancelled. At level 2 no prompt is
    // needed; below it the exit depends on the login, and a successful one leaves its level
    // behind.
    struct Case {
        const char* what;
        int level;
        std::vector<std::string> typed;   // at the login prompt
        int result;                       // -1: the loop went on
        int levelAfter;
    } cases[] = {
        {"level 2 leaves", 2, {}, RESULT_EXIT_SHELL, 2},
        {"level 1, prompt cancelled", 1, {}, -1, 1},
        {"level 0, wrong password", 0, {"guess"}, -1, 0},
        {"level 0, a user of level 2", 0, {"op-pass"}, RESULT_EXIT_SHELL, 2},
    };
    // ESC and the window's close message go through the same table, since both must obey the same
    // access rule.
    for (bool close : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (close ? " (close)" : " (ESC)"));
            // Each case sets its own level, because a login in the case before may have raised it.
            SetLevel(c.level);
            panel.typed = c.typed;
            LogLines(true);
            vclock.clock.AdvanceMs(LOGIN_MAX_DELAY_MS);   // no delay left from an earlier failure
            int result;
            if (close) {
                tree.Post(panel.Id(), plat::MSG_CLOSE);
                // A refused close leaves the modal loop running, so the time limit is what ends it
                // and gives the -1.
                backend.SetTimeLimitMs(Now() + 2000);
                result = tree.RunModalLoop(panel);
                // Without this the quit state of this loop would still stand when the next case
                // starts its own.
                tree.ClearQuit();
            } else {
                result = RunLoopWithKey(plat::KEY_ESCAPE, 27);
            }
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(app.m_AccessLevel.load(), c.levelAfter);
            const std::string refused = std::string(close ? "Close" : "ESC") + " refused: access level 2 needed";
            // The refusal is logged exactly when the loop went on, for a cancelled prompt as well
            // as for a wrong password.
            EXPECT_EQ(Logged(refused), c.result == -1);
        }
    }
}

TEST_F(PanelRig, EscTakenByTheApplicationsKeyDoesNotEndTheLoop) {
    Open();
    // A level well above the one needed, so a missing access right can't be the reason that the
    // loop goes on.
    SetLevel(5);
    panel.takenKey = 27;
    EXPECT_EQ(RunLoopWithKey(plat::KEY_ESCAPE, 27), -1);
}

TEST_F(PanelRig, F1AndF2OpenTheMonitorsOnlyAtTheLogViewersLevel) {
    Open();
    // One level below the limit and the limit itself.
    for (int level : {3, 4}) {
        SCOPED_TRACE(level);
        SetLevel(level);
        log.clear();
        LogLines(true);
        backend.Key(Now() + 1, plat::KEY_F1);
        backend.Key(Now() + 2, plat::KEY_F2);
        // The keys are due 1 and 2 ms ahead, so 3 ms cover both, and the log shows them in that
        // order.
        Step(3);
        if (level >= MONITOR_ACCESS_LEVEL) {
            EXPECT_EQ(log, (std::vector<std::string>{"auto monitor", "phase monitor"}));
        } else {
            EXPECT_TRUE(log.empty());
            EXPECT_TRUE(Logged("Monitor refused: access level 4 needed"));
        }
    }
}

TEST_F(PanelRig, OneSShowsTheCursorAfterTheTouchModeHidingAndRepeatedHs) {
    Open();
    panel.SetTimer(TIMER_HIDE_CURSOR, HIDE_CURSOR_PERIOD_MS);
    Step(5 * 500);   // five hiding ticks
    EXPECT_FALSE(backend.CursorVisible());
    backend.Key(Now() + 1, 'H', 'h');
    backend.Key(Now() + 2, 'H', 'H');
    // Seven hides came before this key: five ticks and two presses of H. One press must still show
    // the cursor, so hides must not add up as they would in a counter.
    backend.Key(Now() + 3, 'S', 's');
    Step(4);
    EXPECT_TRUE(backend.CursorVisible());
    // Five ticks are already used, so 40 more periods lead well past the last one. Once the timer
    // is gone nothing hides the cursor after the next S.
    Step(40 * 500);  // the timer hides it again, then ends at its 40th tick
    EXPECT_FALSE(panel.HasTimer(TIMER_HIDE_CURSOR));
    backend.Key(Now() + 1, 'S', 'S');
    Step(2);
    EXPECT_TRUE(backend.CursorVisible());
}

TEST_F(PanelRig, TheLoginTableWithItsLogLines) {
    Users({{"Operator", "op-pass", 1}, {"Service", "svc-pass", 2}});
    AdminPassword("admin-secret");
    Open();
    panel.ShowPage("TestMaint");
    // The rows build on each other: the cancelled prompt keeps the user of the row before it,
    // while a wrong password logs that user out.
    struct Case {
        const char* what;
        bool prompt;
        std::vector<std::string> typed;
        int level;
        const char* user;
        const char* line;   // "" none
        bool rebuilt;
    } cases[] = {
        {"administrator", true, {"admin-secret"}, 3, "tAdmin", "Logged as 'tAdmin' with access level 3", true},
        {"log out", false, {}, 0, "", "", true},
        {"a user", true, {"svc-pass"}, 2, "Service", "Logged as 'Service' with access level 2", true},
        {"cancelled", true, {}, 2, "Service", "", false},
        {"a wrong password", true, {"nobody"}, 0, "", "Access denied, authentication failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        LogLines(true);
        // Clears a delay that a failed login may have left, so that each row's password is really
        // checked.
        vclock.clock.AdvanceMs(LOGIN_MAX_DELAY_MS);
        panel.typed = c.typed;
        panel.Login(c.prompt);
        EXPECT_EQ(app.m_AccessLevel.load(), c.level);
        EXPECT_STREQ(app.m_UserName, c.user);
        // The page is rebuilt when the login state was set anew, logging out and failing included,
        // but not after a cancelled prompt.
        EXPECT_EQ(Count("TestMaint Build"), c.rebuilt ? 1 : 0);
        const std::vector<std::string> lines = LogLines();
        if (*c.line) EXPECT_EQ(lines, std::vector<std::string>{c.line});
        else EXPECT_TRUE(lines.empty());
        if (c.prompt) {
            EXPECT_EQ(log.front(), "keyboard Enter password password");
            // The parameter that receives the typed password must stay out of the registry, where
            // it could be looked up by name.
            EXPECT_FALSE(panel.keyboardParmRegistered);
        }
        // The administrator's password contains this word, so finding it would mean that a typed
        // password had reached the log.
        for (const std::string& l : lines) EXPECT_EQ(l.find("secret"), std::string::npos);
    }
}

TEST_F(PanelRig, AfterAFailedLoginNoPasswordIsCheckedForAWhile) {
    Users({{"Service", "svc-pass", 2}});
    Open();
    // One entry for each of the six logins below, in order. The refused ones use up theirs as
    // well.
    panel.typed = {"wrong", "svc-pass", "wrong", "wrong", "svc-pass", "svc-pass"};
    panel.Login(true);                 // first failure: 1 s
    panel.Login(true);                 // too soon, even with the right password
    EXPECT_EQ(app.m_AccessLevel.load(), 0);
    // One line from the failed login and two from the refused one.
    EXPECT_EQ(LogLines().size(), 3u);
    // Searching backwards from position 0 can only match at the start of the line, so the rest of
    // the text is left open.
    EXPECT_EQ(LogLines()[1].rfind("Login refused for ", 0), 0u);
    vclock.clock.AdvanceMs(1000);
    panel.Login(true);                 // second failure: 2 s
    // Only half of the 2 s has passed, so the next login still comes too early.
    vclock.clock.AdvanceMs(1000);
    panel.Login(true);                 // refused: not checked, not counted
    vclock.clock.AdvanceMs(1000);
    // The 2 s since the second failure are over. Had the refused attempt counted as a third
    // failure, the wait would have been longer and this right password refused too.
    panel.Login(true);
    EXPECT_EQ(app.m_AccessLevel.load(), 2);
    EXPECT_EQ(LogLines().back(), "Logged as 'Service' with access level 2");
    panel.Login(true);                 // a success resets the delay
    EXPECT_EQ(app.m_AccessLevel.load(), 2);
}

TEST_F(PanelRig, AnAdministratorPasswordIsTakenOnlyAsAHash) {
    // Plain text is not a hash in a known form, so it is refused and nothing is stored: the format
    // stays 0.
    EXPECT_FALSE(panel.SetAdminPassword("admin-secret"));
    EXPECT_FALSE(panel.SetAdminPassword(nullptr));
    EXPECT_EQ(panel.m_AdminPassword.format, 0);
    Open();
    // An empty text that is entered, unlike an empty list, which would cancel the prompt before a
    // password is compared.
    panel.typed = {""};
    panel.Login(true);   // an empty password never matches the missing one
    EXPECT_EQ(app.m_AccessLevel.load(), 0);
}

TEST_F(PanelRig, TheDialogsRunAndThePanelIsPresentedAgain) {
    Open();
    panel.ShowPage("TestMain");
    const char* buttons[] = {"No", "Yes", nullptr};
    const int flushes = backend.Flushes();
    EXPECT_EQ(panel.ConfirmBox("<Sure?>", buttons), 1);
    // Starting one place further leaves "Yes" as the only button. The result is the button's index
    // in the list passed, so it is 0 here and was 1 above.
    EXPECT_EQ(panel.InfoBox("<Done>", buttons + 1), 0);
    EXPECT_GT(backend.Flushes(), flushes);
    Parm value{Parm::NullTag{}};
    // One text for two calls: the first edit takes it and reports a change, and the second finds
    // none left.
    panel.typed = {"x"};
    EXPECT_TRUE(panel.EditParm("<Title>", &value, false));
    EXPECT_FALSE(panel.EditParm("<Title>", &value, false));   // nothing typed: cancelled
    const std::vector<std::string> expected = {"message box 0 <Sure?> 2", "message box 2 <Done> 1", "keyboard <Title>",
                                               "changed", "keyboard <Title>"};
    // Only the last five entries are compared, because showing the page has written its own lines
    // before them.
    EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()), expected);
}

TEST_F(PanelRig, TheSwipeSlidesTheLogViewerInAndAFaultParksIt) {
    Open();
    // The viewer exists only after this call.
    panel.CreateLogWindow();
    panel.ShowPage("TestMaint");
    ASSERT_NE(panel.LogWindow(), nullptr);
    EXPECT_EQ(panel.LogWindow()->GetRect().x, 800);   // parked right of the panel
    Down(700, 240);
    Step(1);
    // The finger moves 360 px to the left and only 10 px down, which counts as a horizontal swipe.
    // The steps between let the panel handle press, move and release one by one.
    Move(340, 250);
    Step(1);
    Up(340, 250);
    Step(1);
    EXPECT_EQ(panel.LogWindow()->GetRect().x, 0);
    PostErrorRecord(Record("fault"));
    Step(1);
    EXPECT_EQ(panel.faults.size(), 1u);
    // The fault moves the viewer back to its parking place, so it no longer covers the panel.
    EXPECT_EQ(panel.LogWindow()->GetRect().x, 800);
}

TEST_F(PanelRig, PostedErrorsWithTheTagAreShownAndFreedOthersAreLeftAlone) {
    Open();
    // Posting hands the record over: the panel shows its message and then frees it.
    PostErrorRecord(Record("first fault"));
    Step(1);
    EXPECT_EQ(panel.faults, std::vector<std::string>{"first fault"});

    ErrorRecord* foreign = Record("not ours");
    // The same message, but with a number that is not the panel's tag. The pointer can then not be
    // taken for a record, so the panel must neither read nor free it.
    plat::PostToWindow(panel.Id(), WM_KXF_ERROR, 12345, reinterpret_cast<intptr_t>(foreign));
    Step(1);
    EXPECT_EQ(panel.faults.size(), 1u);
    EXPECT_STREQ(foreign->message, "not ours");   // untouched
    // The panel did not take this record over, so it still belongs to the test.
    FreeErrorRecord(foreign);

    // Still queued when the panel goes: freed with it (the leak check sees it otherwise).
    PostErrorRecord(Record("queued at the end"));
}

TEST_F(PanelRig, APageRequestedFromAnotherThreadIsShownOnTheUiThread) {
    Open();
    panel.ShowPage("TestMain");
    std::thread other([this] {
        panel.ShowPage("TestMaint");
        panel.PostCommand(77, 5);
    });
    // Waiting for the thread first makes the next check meaningful: a switch made directly on that
    // thread would already be visible.
    other.join();
    EXPECT_EQ(panel.PageAt(0), &main);   // nothing switched on the other thread
    // The UI thread now works through what was posted, the page request as well as the command.
    Step(1);
    EXPECT_EQ(panel.PageAt(0), &maint);
    EXPECT_EQ(Count("command 77 5 0"), 1);
}

TEST_F(PanelRig, AHeadlessRunFromTheStartToTheEndOfTheModalLoop) {
    // Declarations on the UI thread; a boot that posts a page request, a command and an error.
    BootingApp runApp;
    // Runs on the boot thread, so it reaches the panel only through posts, which wait until the UI
    // thread's loop takes them.
    runApp.boot = [] {
        thePanel->ShowPage("TestMaint");
        thePanel->PostCommand(99);
        PostErrorRecord(Record("boot fault"));
    };
    AdminPassword("admin-secret");
    const char* argv[] = {"dryer-panel", "-no_logs", "-xpos=0"};
    plat::SetCommandLine(3, argv);
    // Used by the prompt that ESC opens: the run starts at level 0, and leaving needs level 2.
    panel.typed = {"admin-secret"};
    // The first refresh waits (real time, bounded) for the boot's posts; the posted command
    // then asks to leave with ESC, once the boot has posted its error too (the virtual clock
    // would otherwise reach the key while the boot thread is still on its way to the post).
    panel.onTick = [&](uint8_t periodic) {
        if (periodic) {
            EXPECT_TRUE(runApp.WaitBooted());
        }
    };
    panel.onCommand = [&](int id) {
        // Other commands must not schedule the key, which would end the run early.
        if (id != 99) return;
        EXPECT_TRUE(runApp.WaitBooted());
        backend.Key(Now() + 10, plat::KEY_ESCAPE, 27);
    };
    // A bound on the virtual clock, so a run that misses its ESC ends with a failed check instead
    // of hanging.
    backend.SetTimeLimitMs(Now() + 60000);
    const int result = panel.Run();
    // The boot function works with objects of this test, so it has to be finished before they are
    // checked and destroyed.
    ASSERT_TRUE(runApp.WaitBooted());
    EXPECT_EQ(result, RESULT_EXIT_SHELL);
    EXPECT_EQ(runApp.notes, std::vector<std::string>{"DeclareParameters"});
    EXPECT_EQ(log[0], "OnInit");
    EXPECT_EQ(panel.PageAt(0), &maint);
    EXPECT_EQ(panel.faults, std::vector<std::string>{"boot fault"});
    EXPECT_EQ(Count("command 99 0 0"), 1);
    EXPECT_EQ(app.m_AccessLevel.load(), 0);   // GuiRig's application is not the running one
    EXPECT_EQ(runApp.m_AccessLevel.load(), ADMIN_ACCESS_LEVEL);
    EXPECT_FALSE(backend.CursorVisible());    // touch mode
    EXPECT_TRUE(Logged("Logged as 'tAdmin' with access level 3"));
}
