/*
 * Drives an application object through construction, its information lines, the start-up sequence
 * around RunApp, and the codes that end the process. Outside effects go through replaceable parts:
 * a process runner, a clock, a drives root and two plain function hooks, which the tests swap for
 * recording versions. The fixture clears the hooks and puts the globals back, so tests must change
 * such state only through what TearDown restores. Where the process itself ends, the code runs in
 * a child process and reports on stderr, and the parent matches that text and the exit status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/SysUtil.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// An application whose RunApp returns a chosen code and notes what it finds.
class TestApp : public KXFapp {
public:
    int code = 0;
    std::function<void(TestApp&)> onRunApp;
    // The callback runs before the code is read, so a test may still change `code` from inside it.
    int RunApp() override {
        if (onRunApp) onRunApp(*this);
        return code;
    }
};

// A process runner that hands every call to the test (inside a death test the test prints it).
class CallbackRunner final : public plat::ProcessRunner {
public:
    std::function<void(const std::vector<std::string>&)> onCall;
    bool spawnResult = true;
    // Reports 0 whatever spawnResult says; that switch affects Spawn alone.
    int Run(const std::vector<std::string>& argv) override {
        if (onCall) onCall(argv);
        return 0;
    }
    // The call is reported even when the result is set to false, so a test can see the attempt of
    // a start that fails.
    bool Spawn(const std::vector<std::string>& argv) override {
        if (onCall) onCall(argv);
        return spawnResult;
    }
};

// The brackets keep argument borders visible: {"systemctl", "reboot"} gives "[systemctl][reboot]",
// and one argument with a space stays in one pair.
std::string Joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += "[" + a + "]";
    return s;
}

// A virtual clock that reports every sleep on stderr, for the death tests.
class TracingClock final : public plat::Clock {
public:
    int64_t Ticks() override { return m_us.load(); }
    int64_t TicksPerSecond() override { return 1000000; }
    // Wall time is a fixed starting second plus the slept microseconds. After Sleep(1500), m_us is
    // 1500000, so the seconds have grown by 1 and the millisecond part is 1500000 / 1000 % 1000 =
    // 500.
    plat::WallTime Now() override {
        int64_t t = 1767225600LL * 1000000 + m_us.load();
        return {t / 1000000, int(t / 1000 % 1000)};
    }
    // Returns at once and only moves the count forward. The cast widens before the multiplication,
    // so a long sleep cannot wrap in 32 bits. The printed line is what the death tests look for.
    void Sleep(unsigned ms) override {
        m_us += int64_t(ms) * 1000;
        fprintf(stderr, "slept %u ms\n", ms);
    }
    bool IsVirtual() const override { return true; }

private:
    // Atomic, so one thread can sleep while another reads the time without a lock.
    std::atomic<int64_t> m_us{0};
};

// Lines of theLog appended since `from` whose text begins with `prefix`.
std::vector<std::string> LogLinesSince(int32_t from, const char* prefix) {
    std::vector<std::string> found;
    // WriteCount is read again on each pass, so lines appended while the loop runs are looked at
    // too.
    for (int32_t n = from; n < theLog.WriteCount(); ++n) {
        LogEntry e;
        // An entry that CopyEntry does not deliver is skipped rather than compared.
        if (theLog.CopyEntry(n, e) && strncmp(e.text, prefix, strlen(prefix)) == 0) found.push_back(e.text);
    }
    return found;
}

// The first element stands in the program name's place, so real arguments begin with the second.
void SetArgs(std::vector<const char*> argv) { plat::SetCommandLine(int(argv.size()), argv.data()); }

// Each test runs in a fresh temporary folder and leaves the process's globals as it found them.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child starts the test program anew and runs the test from its
        // beginning up to the death statement. SetUp and all preparations before an EXPECT_EXIT
        // therefore happen in the child as well, which suits a process that has threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // RunStartup changes the working directory of the whole process, so the old one is kept
        // for TearDown.
        m_cwd = fs::current_path();
        SetArgs({"dryer-panel"});
        // The hooks that other pieces installed stay out of these tests, and come back after.
        m_axisHook = theRegisterAxisAlarmsHook;
        m_saveHook = theSaveParmsHook;
        theRegisterAxisAlarmsHook = nullptr;
        theSaveParmsHook = nullptr;
    }
    void TearDown() override {
        // Goes first, so that the process no longer stands in the temporary folder when the
        // folder's object is destroyed.
        fs::current_path(m_cwd);
        m_dir.reset();
        theEmbeddedFlag = false;
        theRegisterAxisAlarmsHook = m_axisHook;
        theSaveParmsHook = m_saveHook;
        // The runners are locals of the test bodies and no longer exist here, so the installed
        // pointer has to be dropped.
        plat::InstallProcessRunner(nullptr);
        plat::SetDrivesRoot("drives");
        SetArgs({"dryer-panel"});
    }
    static void WriteFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // A failed assertion returns from this helper only: the failure is recorded, but the
        // calling test goes on.
        ASSERT_TRUE(plat::WriteFileAtomic(path.string(), text));
    }
    static std::string ReadFile(const fs::path& path) {
        std::string text;
        plat::ReadWholeFile(path.string(), text);
        return text;
    }
    // The test's own temporary folder, made on first use.
    fs::path Dir() {
        // Later calls return the same folder. If making it failed, the next call tries again.
        if (!m_dir || !m_dir->Made()) m_dir.emplace("apptest");
        return m_dir->Path();
    }
    std::optional<TempFolder> m_dir;
    fs::path m_cwd;
    void (*m_axisHook)() = nullptr;
    void (*m_saveHook)() = nullptr;
};

} // namespace

// ---- construction and information lines ---------------------------------------------------------

TEST_F(AppTest, ConstructionSetsThePointerAndThePerformanceFrequency) {
    // Installed before the application is built, because the constructor takes the frequency from
    // the clock, and declared outside the inner block so that it outlives the application.
    plat::ScopedVirtualClock vc;
    {
        // The inner block ends the object's life within the test, which lets the last check see
        // that the destructor clears the global pointer.
        KXFapp app;
        EXPECT_EQ(theKXFapp, &app);
        EXPECT_EQ(thePerfFrequency, 1000000);
        // A zero first character marks a line as free.
        for (const auto& line : app.m_InfoLines) EXPECT_EQ(line[0], 0);
        EXPECT_EQ(app.m_AdminCount, 0);
        EXPECT_EQ(app.m_Admins, nullptr);
        EXPECT_FALSE(app.m_CheckLocalization);
    }
    EXPECT_EQ(theKXFapp, nullptr);
}

TEST_F(AppTest, InfoLinesAreReplacedInPlaceAndNewKeysTakeTheFirstEmptyLine) {
    KXFapp app;
    app.SetInfoLine("KX Framework", "1.18");
    app.SetInfoLine("Software version", "2.0");
    app.SetInfoLine("Fan1", "ATV340 v3");
    app.SetInfoLine("Software version", "2.1");   // replaced in place
    EXPECT_STREQ(app.m_InfoLines[0], "KX Framework: 1.18");
    EXPECT_STREQ(app.m_InfoLines[1], "Software version: 2.1");
    EXPECT_STREQ(app.m_InfoLines[2], "Fan1: ATV340 v3");
    EXPECT_EQ(app.m_InfoLines[3][0], 0);

    // The key is compared over its own length: a key that begins another line's key finds it.
    app.SetInfoLine("Fan", "x");
    // Only the three characters of "Fan" are compared, so the line "Fan1: ATV340 v3" matches and
    // is rewritten whole, key included.
    EXPECT_STREQ(app.m_InfoLines[2], "Fan: x");

    // A line holds at most 79 characters.
    std::string longValue(200, 'v');
    app.SetInfoLine("Long", longValue.c_str());
    EXPECT_EQ(strlen(app.m_InfoLines[3]), 79u);
    // "Long: " takes 6 of the 79 characters, which leaves 73 for the value; the 80th byte is the
    // terminating zero.
    EXPECT_EQ(std::string(app.m_InfoLines[3]), "Long: " + std::string(73, 'v'));
}

TEST_F(AppTest, WithAllLinesTakenANewKeyIsNotWritten) {
    KXFapp app;
    // The keys run from Key100 to Key131. Equal lengths matter: with Key1 and Key10, the shorter
    // key would find the longer one's line and the 32 lines would not fill up.
    for (int i = 0; i < 32; ++i) app.SetInfoLine(("Key" + std::to_string(i + 100)).c_str(), "v");
    char before[32][80];
    memcpy(before, app.m_InfoLines, sizeof before);
    app.SetInfoLine("Another", "v");
    // Comparing the whole block shows that no line was touched, not just that the new key is
    // absent.
    EXPECT_EQ(memcmp(before, app.m_InfoLines, sizeof before), 0);
    // A full table still accepts new values for keys it holds; Key131 was the last one entered.
    app.SetInfoLine("Key131", "w");
    EXPECT_STREQ(app.m_InfoLines[31], "Key131: w");
}

// ---- the application's start --------------------------------------------------------------------

TEST_F(AppTest, StartApplicationDeclaresOnTheCallerThenBootsOnItsOwnThread) {
    struct App : KXFapp {
        // A plain int shared by two threads: starting the thread orders the first increment before
        // the second.
        int step = 0;
        std::thread::id declaredOn, bootedOn;
        int declaredAt = -1, bootedAt = -1;
        std::promise<void> booted;
        void DeclareParameters() override {
            declaredOn = std::this_thread::get_id();
            declaredAt = step++;
        }
        void Boot() override {
            bootedOn = std::this_thread::get_id();
            bootedAt = step++;
            // Set last, so that everything Boot wrote is visible to the test once the future is
            // ready.
            booted.set_value();
        }
    } app;
    std::future<void> done = app.booted.get_future();
    app.StartApplication();
    EXPECT_EQ(app.declaredOn, std::this_thread::get_id());
    // The time limit keeps a boot that never comes from hanging the run, and the ASSERT stops the
    // test before it reads fields that Boot may not have written.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(app.bootedOn, std::this_thread::get_id());
    EXPECT_EQ(app.declaredAt, 0);
    EXPECT_EQ(app.bootedAt, 1);
}

// ---- the start-up --------------------------------------------------------------------------------

namespace {
// At namespace scope because the hooks are plain function pointers: their lambdas cannot capture a
// local list.
std::vector<std::string> theStartupSteps;
}

TEST_F(AppTest, StartupRunsItsStepsInOrderAroundRunApp) {
    struct Case {
        std::vector<const char*> args;
        bool checkLocalization;
    } cases[] = {
        {{"dryer-panel", "x-check_localizationy"}, true},
        {{"dryer-panel", "-no_logs"}, false},
    };
    for (const Case& c : cases) {
        SetArgs(c.args);
        theStartupSteps.clear();
        theRegisterAxisAlarmsHook = [] { theStartupSteps.push_back("axis alarms"); };
        theSaveParmsHook = [] {
            // The log's state goes into the step's name, so the ordered list also proves that the
            // log was closed by the time of the save.
            theStartupSteps.push_back(theLog.IsFileOpen() ? "save, log open" : "save, log closed");
        };
        TestApp app;
        app.code = 3;
        app.m_ProgramFolder = Dir().string();
        std::string infoAtRun, cwdAtRun;
        bool checkAtRun = false;
        app.onRunApp = [&](TestApp& a) {
            theStartupSteps.push_back("RunApp");
            infoAtRun = a.m_InfoLines[0];
            cwdAtRun = fs::current_path().string();
            checkAtRun = a.m_CheckLocalization;
        };
        EXPECT_EQ(app.RunStartup(), 3);
        EXPECT_EQ(infoAtRun, "KX Framework: 1.18");
        // Both sides are resolved first, since a temporary path may run through symbolic links and
        // then differ only in spelling.
        EXPECT_EQ(fs::canonical(cwdAtRun), fs::canonical(Dir()));
        EXPECT_EQ(checkAtRun, c.checkLocalization);
        EXPECT_THAT(theStartupSteps, ::testing::ElementsAre("axis alarms", "RunApp", "save, log closed"));
        // RunStartup leaves the process in the program's folder. Going back makes the next pass
        // prove the change of directory again.
        fs::current_path(m_cwd);
    }
}

TEST_F(AppTest, TheProgramsFolderIsTheDefaultWorkingDirectory) {
    TestApp app;
    std::string cwdAtRun;
    app.onRunApp = [&](TestApp&) { cwdAtRun = fs::current_path().string(); };
    // m_ProgramFolder is left unset here, which is the case that falls back to the platform's
    // folder.
    app.RunStartup();
    EXPECT_EQ(fs::canonical(cwdAtRun), fs::canonical(plat::ProgramFolder()));
}

TEST_F(AppTest, TheLogIsClosedBeforeTheParametersAreSaved) {
    // The process's own log, with a file in the test's folder.
    fs::current_path(Dir());
    fs::create_directory("Logs");
    ASSERT_TRUE(theLog.OpenFile(false));
    theLog.Printf(0, "a line of the run");
    // Static, so that the captureless hook can reach it, and true at first, so that a hook that
    // never runs fails the test.
    static bool openAtSave = true;
    theSaveParmsHook = [] { openAtSave = theLog.IsFileOpen(); };
    TestApp app;
    app.m_ProgramFolder = Dir().string();
    app.RunStartup();
    EXPECT_FALSE(openAtSave);
    EXPECT_FALSE(theLog.IsRunning());
    bool found = false;
    // The log file's name is not assumed; it is enough that one file in the folder holds the line.
    for (const auto& e : fs::directory_iterator(Dir() / "Logs"))
        found |= ReadFile(e.path()).find("a line of the run") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(AppTest, TheNetworkStartIsRetriedByItsPolicy) {
    // R and B share one counter. Its first four failures each wait 500 ms silently, the fifth is
    // logged and retried at once, and later ones wait silently again. X leaves the counter alone
    // and is logged and waited for each time. So {R, X, R, R, R, R, 0} waits for four R and one X,
    // 5 * 500 = 2500 ms, and logs X and the fifth R.
    const int R = 10091, B = 10036, X = 10050;
    struct Case {
        const char* what;
        std::vector<int> results;          // the last one is 0
        std::vector<std::string> lines;    // "Network interface error: %d" lines, in order
        int64_t waitedMs;
    } cases[] = {
        {"at once", {0}, {}, 0},
        {"four not ready", {R, R, R, R, 0}, {}, 2000},
        {"the fifth is logged and retried at once", {R, R, R, R, R, 0}, {"10091"}, 2000},
        {"later ones wait without a line", {R, R, R, R, R, R, R, R, 0}, {"10091"}, 3500},
        {"both kinds count together", {B, R, B, R, B, 0}, {"10036"}, 2000},
        {"other codes do not count, each is logged and waited for", {R, X, R, R, R, R, 0}, {"10050", "10091"}, 2500},
        {"a lasting other failure never spins", {X, X, X, 0}, {"10050", "10050", "10050"}, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::ScopedVirtualClock vc;
        TestApp app;
        app.m_ProgramFolder = Dir().string();
        size_t attempt = 0;
        // Once the list is used up the answer is 0, so a wrong retry policy cannot keep the test
        // looping.
        app.m_NetworkStart = [&] { return attempt < c.results.size() ? c.results[attempt++] : 0; };
        // The log belongs to the whole process, so only lines from this position on count for the
        // case.
        int32_t from = theLog.WriteCount();
        int64_t t0 = plat::PerfCounter();
        app.RunStartup();
        EXPECT_EQ(attempt, c.results.size());
        // With the virtual clock the elapsed time is exactly the sum of the waits, so equality can
        // be asked for.
        EXPECT_EQ(plat::MsSince(t0), c.waitedMs);
        std::vector<std::string> expected;
        for (const auto& code : c.lines) expected.push_back("Network interface error: " + code);
        EXPECT_EQ(LogLinesSince(from, "Network interface error"), expected);
        for (int32_t n = from; n < theLog.WriteCount(); ++n)
            if (strncmp(theLog.Entry(n).text, "Network", 7) == 0) {
                EXPECT_EQ(theLog.Entry(n).channel, 0);
            }
    }
}

// ---- fonts on the target -------------------------------------------------------------------------

TEST_F(AppTest, FontsAreCopiedOnlyOnTheTargetAndOnlyWhenNew) {
    // The program folder's fonts; the system's font folder holds both already.
    WriteFile(Dir() / "Fonts" / "a.ttf", "font a");
    WriteFile(Dir() / "Fonts" / "b.ttf", "font b");
    // The hidden file and the subfolder are missing from the system's folder, so they would show
    // up there if they were taken for new fonts.
    WriteFile(Dir() / "Fonts" / ".hidden", "hidden");
    fs::create_directories(Dir() / "Fonts" / "folder");
    fs::path system = Dir() / "drives" / "C" / "Windows" / "Fonts";
    WriteFile(system / "a.ttf", "old a");
    WriteFile(system / "b.ttf", "old b");
    // Sends drive C to a folder of the test, so the real font folder stays out of it.
    plat::SetDrivesRoot((Dir() / "drives").string());
    CallbackRunner runner;
    std::vector<std::string> calls;
    runner.onCall = [&](const std::vector<std::string>& argv) { calls.push_back(Joined(argv)); };
    plat::InstallProcessRunner(&runner);

    // Both passes expect the same outcome for different reasons: the development PC copies
    // nothing, and the target finds both names present. The differing contents would reveal an
    // overwrite.
    for (bool embedded : {false, true}) {
        SCOPED_TRACE(embedded ? "target" : "development PC");
        theEmbeddedFlag = embedded;
        TestApp app;
        app.m_ProgramFolder = Dir().string();
        bool ran = false;
        app.onRunApp = [&](TestApp&) { ran = true; };
        app.RunStartup();
        EXPECT_TRUE(ran);
        EXPECT_TRUE(calls.empty());   // no reboot
        EXPECT_EQ(ReadFile(system / "a.ttf"), "old a");
        EXPECT_EQ(ReadFile(system / "b.ttf"), "old b");
        EXPECT_FALSE(fs::exists(system / ".hidden"));
        EXPECT_FALSE(fs::exists(system / "folder"));
    }
}

TEST_F(AppTest, ANewFontOnTheTargetRebootsAndEndsWithCodeZero) {
    WriteFile(Dir() / "Fonts" / "a.ttf", "font a");
    WriteFile(Dir() / "Fonts" / "b.ttf", "font b");
    WriteFile(Dir() / "Fonts" / ".hidden", "hidden");
    fs::path system = Dir() / "drives" / "C" / "Windows" / "Fonts";
    // With b.ttf present, a.ttf is the only new font, and that one is enough to cause the reboot.
    WriteFile(system / "b.ttf", "old b");
    plat::SetDrivesRoot((Dir() / "drives").string());
    static fs::path theSystemFonts, theTestDir;
    theSystemFonts = system;
    theTestDir = Dir();
    CallbackRunner runner;
    // At the reboot the test tells what it ran and what the system's font folder holds.
    runner.onCall = [](const std::vector<std::string>& argv) {
        std::string state;
        for (const char* name : {"a.ttf", "b.ttf", ".hidden"}) {
            std::string text;
            plat::ReadWholeFile((theSystemFonts / name).string(), text);
            // A missing or empty file shows as "-".
            state += std::string(" ") + name + "=" + (text.empty() ? "-" : text);
        }
        // Printed at the moment of the reboot call, so the parent's match also proves that the
        // copy was finished before it.
        fprintf(stderr, "ran %s;%s\n", Joined(argv).c_str(), state.c_str());
        std::error_code ec;
        fs::remove_all(theTestDir, ec);   // the process ends next, without the test's tear-down
    };
    plat::InstallProcessRunner(&runner);
    theEmbeddedFlag = true;
    TestApp app;
    app.m_ProgramFolder = Dir().string();
    // This text must not appear: the process has to end inside RunStartup, before RunApp.
    app.onRunApp = [](TestApp&) { fprintf(stderr, "RunApp reached\n"); };
    EXPECT_EXIT(app.RunStartup(), ::testing::ExitedWithCode(0),
                ::testing::AllOf(::testing::HasSubstr("ran [systemctl][reboot]; a.ttf=font a b.ttf=old b .hidden=-"),
                                 ::testing::Not(::testing::HasSubstr("RunApp reached"))));
}

// ---- the end of the process ----------------------------------------------------------------------

TEST_F(AppTest, ExitCodesEndTheProcessAtOnceExceptAnUpgrade) {
    static TracingClock clock;
    theSaveParmsHook = [] { fprintf(stderr, "saved\n"); };
    for (int code : {0, 2, 3}) {
        SCOPED_TRACE(code);
        TestApp app;
        app.code = code;
        // The clock is installed within the death statement, so only the child gets it and the
        // test process keeps its own.
        EXPECT_EXIT((plat::InstallClock(&clock), app.InitInstance()), ::testing::ExitedWithCode(code),
                    ::testing::AllOf(::testing::HasSubstr("saved"), ::testing::Not(::testing::HasSubstr("slept"))));
    }
    TestApp app;
    app.code = EXIT_UPGRADE;
    // The expected status below is written as a plain 1; this ties it to the constant.
    ASSERT_EQ(EXIT_UPGRADE, 1);
    // The upgrade waits 5 s after the parameters were saved, then ends with 1.
    EXPECT_EXIT((plat::InstallClock(&clock), app.InitInstance()), ::testing::ExitedWithCode(1),
                ::testing::ContainsRegex("saved\nslept 5000 ms\n$"));
}

TEST_F(AppTest, MinusOneStartsTheSameProgramWithTheSameArguments) {
    // The first argument is replaced by the program's path in the new call, and the rest must
    // arrive unchanged, "two words" still as one.
    SetArgs({"dryer-panel", "-xpos=10", "two words", "-no_logs"});
    // A failed start changes nothing in the outcome: the same call is made and the process ends
    // with the same status.
    for (bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "failed to start");
        CallbackRunner runner;
        runner.spawnResult = started;
        runner.onCall = [](const std::vector<std::string>& argv) {
            fprintf(stderr, "spawn %s\n", Joined(argv).c_str());
        };
        plat::InstallProcessRunner(&runner);
        // The exit status of -1 reads back as 255.
        EXPECT_EXIT(KXFapp().EndProcess(EXIT_REEXECUTE), ::testing::ExitedWithCode(255),
                    ::testing::HasSubstr("spawn [" + plat::ProgramPath() + "][-xpos=10][two words][-no_logs]\n"));
    }
}
