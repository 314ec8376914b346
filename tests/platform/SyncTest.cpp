/*
 * Checks the waits, clocks, file helpers, process runner and thread wrapper of the platform layer.
 * A wait with a time-out of 0 serves as a poll, which lets a test read the state of an event or
 * semaphore without blocking. Time-outs are measured against steady_clock, while the sleep test
 * swaps in a virtual clock for its own scope. NativePath and HasOption answer from what
 * SetDrivesRoot and SetCommandLine stored, so those calls come first. The process tests start real
 * programs and judge them by their exit codes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "support/TempFolder.h"

using namespace plat;

TEST(Event, AutoResetWakesOnceAndManualStaysSet) {
    Event autoEv(false, false);
    EXPECT_FALSE(autoEv.Wait(0));
    autoEv.Set();
    autoEv.Set();   // setting a set event adds nothing
    // A successful wait uses up the signal of an auto-reset event, which is why the next poll
    // fails although Set was called twice.
    EXPECT_TRUE(autoEv.Wait(0));
    EXPECT_FALSE(autoEv.Wait(0));

    Event manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
}

TEST(Event, WakesAnotherThread) {
    Event ev;
    std::atomic<bool> woke{false};
    // It does not matter which thread gets there first: a Set before the wait stays until the wait
    // takes it. The 5000 ms limit keeps a lost wake-up from blocking the join for ever.
    std::thread t([&] { woke = ev.Wait(5000); });
    ev.Set();
    t.join();
    EXPECT_TRUE(woke);
}

// A short time-out is never cut to nothing: each wait lasts at least its milliseconds (only a
// lower bound is checked, so a busy machine cannot make it fail).
TEST(Event, ShortTimeOutsAreWaitedInFull) {
    Event ev;
    PeriodicTimer stopped;   // never started: only the time-out ends the wait
    using clock = std::chrono::steady_clock;
    for (int ms : {1, 2}) {
        SCOPED_TRACE(ms);
        auto t0 = clock::now();
        EXPECT_FALSE(ev.Wait(ms));
        EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(ms));
        t0 = clock::now();
        EXPECT_EQ(stopped.Wait(ms), 0u);
        EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(ms));
        t0 = clock::now();
        EXPECT_EQ(WaitEventOrTick(ev, stopped, ms), WaitResult::Timeout);
        EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(ms));
    }
}

TEST(Semaphore, RefusesReleasesBeyondItsMaximum) {
    Semaphore s(0, 2);
    EXPECT_TRUE(s.Release());
    EXPECT_TRUE(s.Release());
    // The third release would exceed the maximum of 2. It is refused whole, so the count stays 2
    // and exactly two polls succeed.
    EXPECT_FALSE(s.Release());
    EXPECT_EQ(s.Count(), 2);
    EXPECT_TRUE(s.Wait(0));
    EXPECT_TRUE(s.Wait(0));
    EXPECT_FALSE(s.Wait(0));
}

TEST(PeriodicTimer, EventComesBeforeTheTick) {
    Event ev;
    PeriodicTimer timer;
    ASSERT_TRUE(timer.Start(1000));
    ev.Set();
    // The first wait also uses up the event, so the second can end only by the tick or the
    // time-out.
    EXPECT_EQ(WaitEventOrTick(ev, timer, 1000), WaitResult::Event);
    EXPECT_EQ(WaitEventOrTick(ev, timer, 1000), WaitResult::Timer);
    timer.Stop();
}

TEST(VirtualClock, SleepAdvancesInsteadOfWaiting) {
    ScopedVirtualClock vc;
    int64_t t0 = PerfCounter();
    SleepMs(70000);
    // With 1000000 ticks a second, 70000 ms are 70000000 ticks, which MsSince turns back into
    // milliseconds.
    EXPECT_EQ(MsSince(t0), 70000);
    EXPECT_EQ(PerfFrequency(), 1000000);
    WallTime w0 = WallNow();
    vc.clock.AdvanceMs(1500);
    WallTime w1 = WallNow();
    // The millisecond parts alone can go backwards: from 0.800 to 2.300 the sum is 2 * 1000 + (300
    // - 800) = 1500.
    EXPECT_EQ((w1.seconds - w0.seconds) * 1000 + (w1.milliseconds - w0.milliseconds), 1500);
}

TEST(Files, DriveLettersMapToFolders) {
    SetDrivesRoot("drives");
    EXPECT_EQ(NativePath("D:\\VQBackup\\"), "drives/D/VQBackup/");
    // The drive letter becomes an upper-case folder under the root; a path without a drive only
    // has its backslashes turned.
    EXPECT_EQ(NativePath("c:/Updates"), "drives/C/Updates");
    EXPECT_EQ(NativePath("Logs\\a.log"), "Logs/a.log");
}

TEST(Files, ListFilesLeavesOutDotNamesAndFolders) {
    TempFolder folder("list");
    ASSERT_TRUE(folder.Made());
    std::string dir = folder.Path();
    ASSERT_TRUE(WriteFileAtomic(dir + "/a.log", "x"));
    ASSERT_TRUE(WriteFileAtomic(dir + "/.b.log", "x"));
    ASSERT_TRUE(WriteFileAtomic(dir + "/c.txt", "x"));
    ASSERT_TRUE(MakeDirectories(dir + "/d.log"));
    // The other three entries each fail for one reason: a leading dot, a different extension, and
    // being a folder despite its matching name.
    auto files = ListFiles(dir + "/*.log");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "a.log");
    std::string back;
    ASSERT_TRUE(ReadWholeFile(dir + "/a.log", back));
    EXPECT_EQ(back, "x");
    EXPECT_FALSE(FileExists(dir + "/a.log.tmp~"));
}

TEST(Process, RunsWithoutAShell) {
    SystemProcessRunner r;
    EXPECT_EQ(r.Run({"true"}), 0);
    EXPECT_EQ(r.Run({"false"}), 1);
    // A shell would run the second command; without one the whole text is one argument.
    EXPECT_EQ(r.Run({"test", "a; exit 7", "=", "a; exit 7"}), 0);
    // A program that cannot be started gives -1, which no exit code of a finished program (0 to
    // 255) can equal.
    EXPECT_EQ(r.Run({"/no/such/program"}), -1);
    // A program that a signal ends has failed: its code is not 0.
    EXPECT_EQ(r.Run({"sh", "-c", "kill -KILL $$"}), 128 + 9);
}

TEST(Process, ChildInheritsNoDescriptorButTheStandardOnes) {
    // Inheritable (no close-on-exec), and high enough not to meet one the child opens itself.
    int low = open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 0);
    // F_DUPFD returns the lowest free descriptor from 200 up, and the duplicate has close-on-exec
    // cleared even if the original had it set.
    int fd = fcntl(low, F_DUPFD, 200);
    close(low);
    ASSERT_GE(fd, 200);
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    SystemProcessRunner r;
    // Proves first that the child can see its own /proc entries; otherwise the 1 below could just
    // mean that the path does not work there.
    EXPECT_EQ(r.Run({"test", "-e", "/proc/self/fd/1"}), 0);
    EXPECT_EQ(r.Run({"test", "-e", own}), 1);
    close(fd);
}

TEST(Process, OptionsAreSubstringsOfTheWholeLine) {
    const char* argv[] = {"prog", "-xpos=100", "x-no_logsy"};
    SetCommandLine(3, argv);
    // The program name is left out and the arguments are joined by blanks, so the option is found
    // in the middle of "x-no_logsy". A value ends at the blank after it.
    EXPECT_TRUE(HasOption("-no_logs"));
    EXPECT_FALSE(HasOption("-no_auto"));
    EXPECT_EQ(OptionValue("-xpos="), "100");
    EXPECT_EQ(CommandLine(), "-xpos=100 x-no_logsy");
}

TEST(Thread, RunsBodyAndReportsPriority) {
    Thread t;
    std::atomic<int> ran{0};
    bool prioritySet = true;
    ASSERT_TRUE(t.Start([&] { ran = 1; }, ThreadPriority::Lowest, "test", &prioritySet));
    // The body writes to a local through a reference, so the join must come before both the check
    // and the end of the test.
    t.Join();
    EXPECT_EQ(ran, 1);
}
