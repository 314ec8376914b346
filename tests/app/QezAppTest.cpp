// The application object and its panel on the headless back-end: the exit codes, the error hook,
// the package search, the backup, the panel's commands, the fault box's recovery table and its
// guard, and the set-point copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "app/Ids.h"
#include "app/QezApp.h"
#include "app/QezPanel.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/Crash.h"
#include "gui/GuiRig.h"
#include "gui/KXFsod.h"
#include "machine/Machine.h"
#include "platform/Files.h"
#include "support/TempFolder.h"

namespace {

// Four results have an exit code of their own meaning, and RESULT_RESTORED shares EXIT_RESTART
// with RESULT_RESTART. The plain numbers 1, 2, 6, -1 and 1000 check the fallback: a result without
// a mapping ends as EXIT_TO_SHELL, the same code RESULT_EXIT_SHELL gives.
TEST(QezAppExitCode, FollowsThePanelResult) {
    const struct {
        int result, code;
    } cases[] = {
        {RESULT_POWER_OFF, EXIT_POWER_OFF}, {RESULT_RESTART, EXIT_RESTART}, {RESULT_RESTORED, EXIT_RESTART},
        {RESULT_UPGRADE, EXIT_UPGRADE},     {RESULT_EXIT_SHELL, EXIT_TO_SHELL}, {1, EXIT_TO_SHELL},
        {2, EXIT_TO_SHELL},                 {6, EXIT_TO_SHELL},             {-1, EXIT_TO_SHELL},
        {1000, EXIT_TO_SHELL},
    };
    for (const auto& c : cases) EXPECT_EQ(ExitCodeForResult(c.result), c.code) << "result " << c.result;
}

// Each test searches a temporary folder of its own with a fixed prefix and extension, so only the
// names it creates there decide the result.
class PackageSearch : public ::testing::Test {
protected:
    // A failed ASSERT in a helper leaves only the helper, not the test that called it; the test
    // then goes on without the file.
    void Touch(const std::string& name) {
        ASSERT_TRUE(plat::WriteFileAtomic(folder.File(name), std::string("x")));
    }
    int Find(std::string* name) {
        return QezApp::FindNewestPackage(folder.Path().c_str(), "TarvixPkg", "exe", name);
    }
    TempFolder folder{"packages-"};
};

// Numbers are compared by value: as text "3" would sort after "12", yet 12 has to win. The higher
// 40 fails on its prefix, 5 on its extension, and 99 is a directory although its name fits. The
// name is an optional output, so a null pointer still gives the number.
TEST_F(PackageSearch, TheHighestNumberWinsWithItsName) {
    ASSERT_TRUE(folder.Made());
    Touch("TarvixPkg-3.exe");
    Touch("TarvixPkg-12.exe");
    Touch("TarvixPkg-5.txt");
    Touch("OtherPkg-40.exe");
    ASSERT_TRUE(plat::MakeDirectories(folder.File("TarvixPkg-99.exe")));   // a folder is no package
    std::string name;
    EXPECT_EQ(Find(&name), 12);
    EXPECT_EQ(name, "TarvixPkg-12.exe");
    EXPECT_EQ(Find(nullptr), 12);
}

// Zero is the answer for "nothing found", so a package numbered 0 counts as none, just like a
// missing or non-numeric number. The caller's string is written only on a find, which is why
// "untouched" has to survive all of these searches, and a folder that does not exist gives 0 as
// well.
TEST_F(PackageSearch, ZeroOrNoNumberFindsNothingAndLeavesTheName) {
    ASSERT_TRUE(folder.Made());
    std::string name = "untouched";
    EXPECT_EQ(Find(&name), 0);   // an empty folder
    Touch("TarvixPkg-0.exe");
    Touch("TarvixPkg-.exe");
    Touch("TarvixPkg-beta.exe");
    EXPECT_EQ(Find(&name), 0);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(QezApp::FindNewestPackage(folder.File("missing").c_str(), "TarvixPkg", "exe", &name), 0);
}

// A page that only has a name: where the panel's switches end. A program page of that name
// linked into the tests gives up its place in the registry to it for its life.
std::vector<std::string> g_Entered;   // the pages entered, in order
class NamedPage : public KXFpage {
public:
    // The loop takes the registry's elements by reference, so m_Slot holds the address of the
    // element itself and the assignment below really replaces the entry. This path skips Register,
    // so the name has to be copied in by hand. When no page of that name exists, the object
    // registers itself in the ordinary way and m_Slot stays null.
    explicit NamedPage(const char* name) {
        if (KXFpage* real = Find(name)) {
            for (KXFpage*& slot : thePageRegistry)
                if (slot == real) m_Slot = &slot;
            m_Shadowed = real;
            *m_Slot = this;
            std::snprintf(m_Name, sizeof m_Name, "%s", name);
            return;
        }
        Register(this, name);
    }
    ~NamedPage() override {
        if (m_Slot) *m_Slot = m_Shadowed;
    }
    KXFpage** m_Slot = nullptr;
    KXFpage* m_Shadowed = nullptr;
    // Entering the same page several times in a row leaves one entry. The list is global and
    // outlives a test, so a test that compares it has to clear it first.
    void OnEnter() override {
        if (g_Entered.empty() || g_Entered.back() != m_Name) g_Entered.push_back(m_Name);
    }
};

// The panel of the tests: the fault box answers with the bit the test names and notes the
// record's flags.
class TestQezPanel : public QezPanel {
public:
    // Stands in for the modal box. Flags and message are copied because the record may be freed
    // after the call. The during hook runs before the answer is returned, so whatever it does
    // happens while the panel still counts the box as open.
    int RunFaultBox(ErrorRecord* record) override {
        flags.push_back(record->head.flags);
        messages.push_back(record->message);
        if (during) during();
        return pressed;
    }
    // Both lists end with a null pointer and may themselves be null, which leaves the noted vector
    // empty.
    int RunMessageBox(int type, const char* text, const char* const* buttons, const char* const* icons) override {
        boxType = type;
        boxText = text;
        boxButtons.clear();
        for (int i = 0; buttons && buttons[i]; ++i) boxButtons.push_back(buttons[i]);
        boxIcons.clear();
        for (int i = 0; icons && icons[i]; ++i) boxIcons.push_back(icons[i]);
        return answer;
    }
    int pressed = 0;
    int answer = 0;
    std::function<void()> during;
    std::vector<int32_t> flags;
    std::vector<std::string> messages;
    int boxType = -1;
    std::string boxText;
    std::vector<std::string> boxButtons, boxIcons;
};

// The record is allocated here. Tests that pass it to a direct call free it themselves with
// FreeErrorRecord; a posted one is left to the receiving window. The idText, "#7" for code 7, is
// what the log line begins with after "SetError: ".
ErrorRecord* Fault(int code, int32_t flags, const char* message = "fault") {
    auto* r = new ErrorRecord();
    r->head.code = code;
    r->head.flags = flags;
    std::snprintf(r->message, sizeof r->message, "%s", message);
    std::snprintf(r->idText, sizeof r->idText, "#%d", code);
    return r;
}

class AppPanel : public GuiRig {
protected:
    // The order matters: the application takes the machine's pointer, and it has to know its panel
    // before the main window is created. Running the tree until idle works off the start-up
    // messages, and the log mark is taken last so that lines written during the set-up are not
    // found by Logged().
    void SetUp() override {
        GuiRig::SetUp();
        tree.Destroy(window);   // the panel is the only window
        machine = std::make_unique<MACHINE>();
        qez = std::make_unique<QezApp>(machine.get(), nullptr);
        panel = std::make_unique<TestQezPanel>();
        qez->m_pPanel = panel.get();
        ASSERT_TRUE(panel->CreateMainWindow());
        tree.RunUntilIdle();
        m_LogMark = theLog.WriteCount();
    }
    // The reverse of the set-up: the window goes while its panel object still exists, then the
    // panel, the application that refers to it, and last the machine the application refers to.
    void TearDown() override {
        tree.Destroy(*panel);
        panel.reset();
        qez.reset();
        machine.reset();
        GuiRig::TearDown();
    }
    // Index 0 of the stack is the page itself; an empty stack gives "", which the fault table uses
    // for "no page shown".
    std::string Page() const {
        return panel->m_PageCount > 0 && panel->m_PageStack[0] ? panel->m_PageStack[0]->m_Name : "";
    }
    // Searches only entries from the mark onward and wants the whole text to match. An entry that
    // cannot be copied is passed over.
    bool Logged(const std::string& line) const {
        for (int32_t i = m_LogMark; i < theLog.WriteCount(); ++i) {
            LogEntry e;
            if (theLog.CopyEntry(i, e) && line == e.text) return true;
        }
        return false;
    }
    int32_t AppState() const { return qez->m_AppState.load(); }

    NamedPage startup{"StartupPage"}, diagnostics{"Diagnostics"}, motionBelt{"MotionBelt"}, parameters{"Parameters"};
    std::unique_ptr<MACHINE> machine;
    std::unique_ptr<QezApp> qez;
    std::unique_ptr<TestQezPanel> panel;
    int32_t m_LogMark = 0;
};

TEST_F(AppPanel, TheConstructorStartsAndNamesTheVersion) {
    EXPECT_EQ(AppState(), APP_STARTING);
    bool found = false;
    for (const auto& line : qez->m_InfoLines) found |= std::string(line) == "Software version: 1.20";
    EXPECT_TRUE(found);
    EXPECT_EQ(TheQezApp(), qez.get());
}

// ERR_NO_LOG silences only the log: SetError still returns true for that record. Both records are
// freed here after the calls.
TEST_F(AppPanel, SetErrorLogsUnlessTheRecordSaysNoLog) {
    ErrorRecord* logged = Fault(7, ERR_RETRY, "belt stopped");
    ErrorRecord* quiet = Fault(8, ERR_RETRY | ERR_NO_LOG, "quiet one");
    EXPECT_TRUE(qez->SetError(logged));
    EXPECT_TRUE(qez->SetError(quiet));
    EXPECT_TRUE(Logged("SetError: #7 = belt stopped"));
    EXPECT_FALSE(Logged("SetError: #8 = quiet one"));
    FreeErrorRecord(logged);
    FreeErrorRecord(quiet);
}

// The fault box's pressed bit: application state, page, machine state, status line, loop end.
TEST_F(AppPanel, TheFaultBoxAnswerDecidesWhatFollows) {
    const struct Case {
        int bit;
        int32_t stateBefore;
        int32_t appState;     // after
        const char* page;     // after ("" when none was shown)
        int32_t machineState; // after (-1: unchanged from Automatic)
        const char* status;   // after (null: unchanged)
        int loopResult;       // -2: the loop does not end
    } cases[] = {
        {ERR_RETRY, APP_RUNNING, APP_RUNNING, "", -1, nullptr, -2},
        {ERR_RESTART, APP_RUNNING, APP_READY, "StartupPage", MS_STOP, nullptr, -2},
        {ERR_POWER_OFF, APP_RUNNING, APP_RUNNING, "", -1, nullptr, RESULT_POWER_OFF},
        {ERR_IGNORE, APP_RUNNING, APP_RUNNING, "", -1, nullptr, -2},
        {ERR_MAINTENANCE, APP_RUNNING, APP_MAINTENANCE, "MotionBelt", MS_MAINTENANCE, "Maintenance", -2},
        {ERR_MAINTENANCE, APP_READY, APP_MAINTENANCE, "MotionBelt", MS_MAINTENANCE, "Maintenance", -2},
        {ERR_CONTINUE, APP_RUNNING, APP_RUNNING, "", MS_STOP, nullptr, -2},
        {ERR_PROGRAM_RESTART, APP_RUNNING, APP_STARTING, "StartupPage", -1, nullptr, RESULT_RESTART},
        {ERR_RESET, APP_RUNNING, APP_RUNNING, "", -1, nullptr, -2},
        {ERR_REINIT, APP_RUNNING, APP_READY, "StartupPage", -1, nullptr, -2},
    };
    // Every value a case may leave alone is set afresh first, so "unchanged" can be told from a
    // leftover of the case before. For ERR_CONTINUE, for example, the machine goes from Automatic
    // to MS_STOP, while the application state, the empty page and the text "running" have to
    // remain.
    for (const Case& c : cases) {
        SCOPED_TRACE("bit " + std::to_string(c.bit) + " from state " + std::to_string(c.stateBefore));
        panel->m_PageCount = 0;
        qez->m_AppState = c.stateBefore;
        machine->SetState(MS_AUTOMATIC);
        machine->SetStatusText("running");
        machine->m_StartupTicks = 9;
        panel->pressed = c.bit;
        // The fault arrives posted, inside the panel's modal loop.
        ErrorRecord* r = Fault(500, c.bit);
        ASSERT_TRUE(plat::PostToWindow(panel->Id(), WM_KXF_ERROR, int64_t(KXF_ERROR_TAG), reinterpret_cast<intptr_t>(r)));
        // The limit ends the loop 100 ms on when the answer does not. The loop then returns -1,
        // which is what the table's -2 is translated to below; an answer such as ERR_POWER_OFF
        // ends it earlier with its own result.
        backend.SetTimeLimitMs(Now() + 100);
        const int result = tree.RunModalLoop(*panel);
        // Removes the quit request of the loop just ended, so that the next case's loop does not
        // start with it.
        tree.ClearQuit();
        EXPECT_EQ(result, c.loopResult == -2 ? -1 : c.loopResult);
        EXPECT_EQ(AppState(), c.appState);
        EXPECT_EQ(Page(), c.page);
        EXPECT_EQ(machine->m_State.load(), c.machineState == -1 ? MS_AUTOMATIC : c.machineState);
        EXPECT_EQ(machine->StatusText(), c.status ? c.status : "running");
        // Only the restart starts the start page's count anew (the test's pages stand in for the
        // program's, so no real start page refreshes here).
        EXPECT_EQ(machine->m_StartupTicks.load(), c.bit == ERR_RESTART ? 0 : 9);
        // The guard has to be released whatever the answer was, or the next fault would be
        // dropped.
        EXPECT_EQ(QezPanel::s_FaultBoxOpen.load(), 0);
    }
}

TEST_F(AppPanel, MaintenanceFromTheStartPassesThroughDiagnostics) {
    panel->pressed = ERR_MAINTENANCE;
    for (int32_t state : {int(APP_READY), int(APP_RUNNING)}) {
        qez->m_AppState = state;
        g_Entered.clear();
        ErrorRecord* r = Fault(500, ERR_MAINTENANCE);
        // A direct call finishes before it returns, so page and states can be checked at once, and
        // the record still belongs to the test.
        panel->OnErrorEvent(r);
        FreeErrorRecord(r);
        EXPECT_EQ(Page(), "MotionBelt");
        EXPECT_EQ(AppState(), APP_MAINTENANCE);
        EXPECT_EQ(machine->m_State.load(), MS_MAINTENANCE);
        EXPECT_EQ(machine->StatusText(), "Maintenance");
        // Below APP_RUNNING the maintenance entry comes first.
        const std::vector<std::string> want = state == APP_READY ? std::vector<std::string>{"Diagnostics", "MotionBelt"}
                                                                 : std::vector<std::string>{"MotionBelt"};
        EXPECT_EQ(g_Entered, want) << "from state " << state;
    }
}

// A record that names no button would leave the operator without an answer to press, so the panel
// puts in DEFAULT_FAULT_BUTTONS. ERR_NO_LOG and ERR_HEX do not count as buttons, alone or
// together.
TEST_F(AppPanel, RecordsWithoutButtonsGetRestartAndMaintenance) {
    for (int32_t flags : {0, int(ERR_NO_LOG), int(ERR_HEX), ERR_HEX | ERR_NO_LOG}) {
        ErrorRecord* r = Fault(433, flags);
        panel->OnErrorEvent(r);
        FreeErrorRecord(r);
        ASSERT_FALSE(panel->flags.empty());
        // The mask drops ERR_NO_LOG and everything above the low 16 bits, leaving the button bits
        // to compare.
        EXPECT_EQ(panel->flags.back() & 0xFFFF & ~ERR_NO_LOG, QezPanel::DEFAULT_FAULT_BUTTONS) << flags;
    }
    ErrorRecord* named = Fault(433, ERR_RETRY | ERR_HEX);
    panel->OnErrorEvent(named);
    FreeErrorRecord(named);
    // With one button named nothing is added: the flags arrive exactly as given, ERR_HEX included.
    EXPECT_EQ(panel->flags.back(), ERR_RETRY | ERR_HEX);
}

TEST_F(AppPanel, CodeZeroShowsNothingAndASecondFaultIsDroppedWhileABoxIsOpen) {
    ErrorRecord* zero = Fault(0, ERR_RETRY);
    panel->OnErrorEvent(zero);
    FreeErrorRecord(zero);
    EXPECT_TRUE(panel->flags.empty());

    ErrorRecord* second = Fault(12, ERR_RETRY, "second");
    // The hook raises the second fault from inside the first one's box. It is dropped rather than
    // queued: after the first box closes, messages still holds only "first". The record is used
    // again below, so it is freed only at the end.
    panel->during = [&] { panel->OnErrorEvent(second); };
    ErrorRecord* first = Fault(11, ERR_RETRY, "first");
    panel->OnErrorEvent(first);
    EXPECT_EQ(panel->messages, std::vector<std::string>{"first"});
    panel->during = nullptr;
    // Once the box is closed the next fault is shown again.
    panel->OnErrorEvent(second);
    EXPECT_EQ(panel->messages, (std::vector<std::string>{"first", "second"}));
    FreeErrorRecord(first);
    FreeErrorRecord(second);
}

TEST_F(AppPanel, CommandsNoPageHandles) {
    machine->SetState(MS_STOP);
    panel->OnCommand(ID_ENTER_MAINTENANCE, 0, false);
    EXPECT_EQ(AppState(), APP_MAINTENANCE);
    EXPECT_EQ(Page(), "Diagnostics");
    EXPECT_EQ(machine->m_State.load(), MS_MAINTENANCE);

    // A logged-in user is set up first, because leaving maintenance has to take the access level
    // from 4 back to 0 as well as switch state and page.
    qez->m_AccessLevel = 4;
    std::snprintf(qez->m_UserName, sizeof qez->m_UserName, "%s", "maintenance");
    panel->OnCommand(ID_EXIT_MAINTENANCE, 0, false);
    EXPECT_EQ(qez->m_AccessLevel.load(), 0);
    EXPECT_EQ(AppState(), APP_READY);
    EXPECT_EQ(Page(), "StartupPage");

    panel->OnCommand(ID_PARAMETERS, 0, false);
    EXPECT_EQ(Page(), "Parameters");
    panel->OnCommand(ID_DEBUG, 0, false);
    EXPECT_EQ(Page(), "Diagnostics");
    panel->OnCommand(ID_PLAY, 0, false);   // not the panel's
    EXPECT_EQ(Page(), "Diagnostics");
}

// The answer is the index of the pressed button. "No" stands first, so 0 means no and 1 means yes,
// and AskYesNo hands that number on unchanged.
TEST_F(AppPanel, MessageAndQuestionBoxes) {
    panel->answer = 1;
    EXPECT_EQ(panel->AskYesNo("<Backup?>"), 1);
    EXPECT_EQ(panel->boxType, 0);
    EXPECT_EQ(panel->boxButtons, (std::vector<std::string>{"No", "Yes"}));
    EXPECT_EQ(panel->boxIcons, (std::vector<std::string>{"KXF/Icon_Cancel[40,40]", "KXF/Icon_OK[40,40]"}));
    panel->answer = 0;
    EXPECT_EQ(panel->AskYesNo("<Backup?>"), 0);
    EXPECT_EQ(panel->ShowMessage("<Done>"), 0);
    EXPECT_EQ(panel->boxType, 2);
    EXPECT_EQ(panel->boxText, "<Done>");
    EXPECT_EQ(panel->boxButtons, std::vector<std::string>{"Ok"});
    EXPECT_TRUE(panel->boxIcons.empty());
}

TEST_F(AppPanel, AnEditedSetPointReachesItsController) {
    machine->m_SetPointStacco = 25.5f;
    machine->m_SetPointBallerino = 33.3f;
    panel->OnValueChanged();
    EXPECT_DOUBLE_EQ(machine->m_PidStacco.setPoint.load(), 25.5);
    // 33.3 has no exact binary form, so the float widened to double differs from the double 33.3;
    // the expected value has to take the same way through float. 25.5 and 40 are exact and need no
    // cast.
    EXPECT_DOUBLE_EQ(machine->m_PidBallerino.setPoint.load(), double(33.3f));
    // The machine's own call during the boot goes through the application's host.
    machine->m_SetPointStacco = 40.0f;
    qez->CopySetPoints(*machine);
    EXPECT_DOUBLE_EQ(machine->m_PidStacco.setPoint.load(), 40.0);
}

// The image is built from the files as they stand, so they are written first. Their order in the
// archive is fixed, after a leading "[TITLE]" entry. Settings.par is then overwritten, so that
// only a real restore can bring the old line back. A missing file and one that is no archive both
// give false.
TEST_F(AppPanel, BackupHoldsTheThreeParameterFilesAndRestoresThem) {
    ASSERT_TRUE(plat::WriteFileAtomic("Settings.par", std::string("Settings.Ciclo=1\n")));
    ASSERT_TRUE(plat::WriteFileAtomic("Motion.par", std::string("Motion.KMotTappeto=0.5\n")));
    ASSERT_TRUE(plat::WriteFileAtomic("PID.par", std::string("PID.stacco.kp=2\n")));
    std::unique_ptr<ArchiveImage> image = qez->MakeBackup();
    ASSERT_TRUE(image);
    EXPECT_EQ(ArchiveText(image->header.title), "VQ");
    std::vector<std::string> files;
    for (int i = 0; i < image->header.count; ++i) files.push_back(ArchiveText(image->entries[i].file));
    EXPECT_EQ(files, (std::vector<std::string>{"[TITLE]", "Settings.par", "Motion.par", "PID.par"}));
    ASSERT_TRUE(WriteArchive("backup.jpx", image, true));

    ASSERT_TRUE(plat::WriteFileAtomic("Settings.par", std::string("changed\n")));
    EXPECT_TRUE(qez->RestoreBackup("backup.jpx"));
    std::string text;
    ASSERT_TRUE(plat::ReadWholeFile("Settings.par", text));
    EXPECT_EQ(text, "Settings.Ciclo=1\n");
    EXPECT_FALSE(qez->RestoreBackup("missing.jpx"));
    ASSERT_TRUE(plat::WriteFileAtomic("broken.jpx", std::string("not an archive")));
    EXPECT_FALSE(qez->RestoreBackup("broken.jpx"));
}

// The machine's host: a page switch asked for on another thread happens on the UI thread.
TEST_F(AppPanel, TheMachinesPageSwitchIsHandedToTheUiThread) {
    InstallMachineHost(qez.get());
    panel->ShowPage("MotionBelt");
    ASSERT_EQ(Page(), "MotionBelt");
    // The join makes the next check certain: the request has been made by then, yet the page may
    // change only when the UI thread handles its messages.
    std::thread loop([&] { TheMachineHost().ShowPage("StartupPage"); });
    loop.join();
    EXPECT_EQ(Page(), "MotionBelt");   // not yet: the request waits for the UI thread
    tree.RunUntilIdle();
    EXPECT_EQ(Page(), "StartupPage");
    TheMachineHost().SetAppState(APP_RUNNING);
    EXPECT_EQ(AppState(), APP_RUNNING);
    // The host is global and the application dies in TearDown, so it is taken out here; otherwise
    // the global would point at a freed object.
    InstallMachineHost(nullptr);
}

// The crash window: red over the whole panel, and a double click ends the process with 3.
TEST_F(AppPanel, TheCrashWindowIsRedAndADoubleClickRestarts) {
    KXFsod sod;
    plat::Surface picture(800, 480);
    sod.Paint(picture);
    EXPECT_EQ(picture.At(400, 240), 0xFFA00000u);
    EXPECT_EQ(picture.At(0, 0), 0xFFA00000u);

    // In this style the child process runs the test binary again from its start up to the death
    // test, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [this] {
        // The crash list keeps bare pointers and ends at a null one, so the texts are static.
        static const char* const lines[] = {"FATAL ERROR: EXCEPTION_ACCESS_VIOLATION (WRITE)", "    Crash():12"};
        theCrashLines[0] = lines[0];
        theCrashLines[1] = lines[1];
        theCrashLines[2] = nullptr;
        // Two taps on one spot, 190 ms apart, make the double click. If it has no effect, the time
        // limit closes the window after 2000 ms and the exit with 1 below tells that failure from
        // the expected EXIT_CODE. All of this happens in the child process, so the test program
        // itself goes on.
        backend.Tap(Now() + 10, 300, 200);
        backend.Tap(Now() + 200, 300, 200);
        backend.SetTimeLimitMs(Now() + 2000);
        KXFsod::Open();
        std::exit(1);   // the window closed without the double click
    };
    EXPECT_EXIT(run(),
        ::testing::ExitedWithCode(KXFsod::EXIT_CODE), "");
}

} // namespace
