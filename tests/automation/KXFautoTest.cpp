// The automation runtime: the cycle's order, the task table, the start with its retries and
// failures, the statistics windows, the late-cycle log lines, bus alarms and "debug.dat".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "automation/FieldBus.h"
#include "automation/KXFauto.h"
#include "automation/KXFdrv.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/Files.h"
#include "support/FullDisk.h"
#include "support/TempFolder.h"

namespace {

// Drives the automation runtime from outside, mostly one RunCycle at a time on a virtual clock,
// and checks what it leaves behind in traces, log lines, alarms, statistics and "debug.dat". Fake
// devices and nodes are tied together in the global theFieldBus, and their hooks append to the
// list gTrace points at, so one vector shows the order of a whole cycle. The runtime's connect,
// wait and timer steps are replaced by lambdas, which lets a test choose failures and wake-ups.
// Because bus, log, command line and working folder are shared by the process, the fixture resets
// or restores what it changes. A few tests start the real loop thread and poll its atomic counters
// instead.
std::vector<std::string>* gTrace = nullptr;
// Does nothing while gTrace is null, so tests with many cycles or a second thread can switch
// tracing off. The vector has no lock and must be filled by one thread only.
void trace(const std::string& s) {
    if (gTrace) gTrace->push_back(s);
}

// Records the codes of the records it is offered.
struct RecordingApp : KXFapp {
    std::vector<int> codes;
    bool accept = true;
    bool SetError(ErrorRecord* record) override {
        // Only the code is kept; the record itself is not stored, so nothing here depends on how
        // long it lives.
        codes.push_back(record->head.code);
        return accept;
    }
};

struct FakeMachine : KXFauto {
    int errors = 0;
    std::vector<std::string> status;
    bool OnError(ErrorRecord*) override {
        ++errors;
        return true;
    }
    void OnStatusText(const char* text) override { status.push_back(text); }
};

// A device that traces its hooks and shows what the copies brought it.
struct TraceDrive : KXFdrv {
    uint64_t rx = 0;          // bound to the node's receive PDO 1
    uint8_t machineReady = 0; // machine side of the Ready status link
    uint8_t machinePower = 0; // machine side of the Power command link
    int loopEnds = 0;
    // Links axis 0 to the two machine-side bytes. The runtime copies Ready out to machineReady and
    // machinePower in to Power, and the traces below print the receiving side of each copy.
    explicit TraceDrive(const char* name, int number = 1) {
        snprintf(m_Name, sizeof m_Name, "%s", name);
        m_Number = number;
        MapStatus(0, "Ready", &machineReady);
        MapCommand(0, "Power", &machinePower);
    }
    void ReadInputs() override {
        // Traces rx before raising Ready. The printed value therefore shows whether the received
        // objects were already delivered when this hook ran.
        trace(std::string("read ") + m_Name + " rx=" + std::to_string(rx));
        m_Axis[0].Ready = 1;
    }
    // Prints the machine side of Ready, which is 1 only if the status copy ran after ReadInputs.
    void Cycle() override { trace(std::string("cycle ") + m_Name + " in=" + std::to_string(machineReady)); }
    void BeforeSend() override {
        // Power is read from the axis, not from machinePower, so a 1 here proves that the commands
        // were copied after the tasks and before this hook.
        trace(std::string("before ") + m_Name + " power=" + std::to_string(int(m_Axis[0].Power)));
    }
    void OnLoopEnd() override { ++loopEnds; }
};

// A connected node whose send is traced and counted.
struct TraceNode : ACC_DEV {
    // Marked as connected without any connect taking place, so a bare RunCycle will send through
    // it.
    TraceNode() {
        m_Kind = ACC_KIND_XAT;
        m_Connected = 1;
    }
    bool CycleTx() override {
        trace("send");
        // Keeps the transmit counter the statistics are built from: one send per cycle makes 10001
        // cycles count as 10001.
        m_TxCount.fetch_add(1);
        return true;
    }
};

// Puts a node into theFieldBus and ties it to its device.
template <class Node = ACC_DEV_XAT>
Node* attachNode(KXFdrv& drive, uint8_t line = 0, uint8_t nodeId = 1) {
    // The bus owns the node from here on: DeleteAll in resetFieldBus frees it. The device stays
    // the test's own, usually on its stack.
    auto* node = new Node;
    node->m_Line = line;
    node->m_NodeId = nodeId;
    // The tie goes both ways. Start and Stop must undo the drive's half, which the tests check
    // through m_pNode.
    node->m_pDevice = &drive;
    drive.m_pNode = node;
    theFieldBus.m_Nodes[theFieldBus.m_NodeCount++] = node;
    theFieldBus.m_Kinds |= node->m_Kind;
    return node;
}

// Empties theFieldBus between tests, sticky faults included (a connect clears every fault).
void resetFieldBus() {
    // The devices of a finished test are gone: forget them before the nodes are deleted.
    for (int32_t i = 0; i < theFieldBus.m_NodeCount; ++i) theFieldBus.m_Nodes[i]->m_pDevice = nullptr;
    // Leaves the bus without nodes, so the connect below has nothing to reach.
    theFieldBus.DeleteAll();
    theFieldBus.m_StopTime = 0;
    if (theFieldBus.HasError()) {
        // The kind is set just for this one connect and taken back afterwards, so the next test
        // begins with no kinds and adds its own through attachNode.
        theFieldBus.m_Kinds = ACC_KIND_XAT;
        theFieldBus.Connect(nullptr);
        theFieldBus.m_Kinds = 0;
    }
    // LateCycle writes these counters directly, and its case without SDO time relies on finding
    // them at zero.
    theFieldBus.ResetSdoStats();
}

// Returns the texts written to one channel from entry number `from` up to now. Take `from` from
// WriteCount() just before the step under test, so that lines of earlier tests stay out.
std::vector<std::string> logSince(int32_t from, int channel) {
    std::vector<std::string> lines;
    for (int32_t n = from; n < theLog.WriteCount(); ++n)
        if (theLog.Entry(n).channel == channel) lines.emplace_back(theLog.Entry(n).text);
    return lines;
}

bool anyStartsWith(const std::vector<std::string>& lines, const char* prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.Made());
        // "debug.dat" is opened by a relative name, so working inside the temporary folder keeps
        // each test's file apart from the others.
        ASSERT_TRUE(inside.Enter(folder.Path()));
        resetFieldBus();
        gTrace = &events;
        // Set here because many tests call RunCycle without Start and still filter the log by this
        // channel.
        machine.m_LogChannel = theLog.RegisterChannel("A.Loop");
    }
    void TearDown() override {
        gTrace = nullptr;
        // The test's own drives are already destroyed when TearDown runs, so the nodes still hold
        // stale device pointers. The reset clears those before it deletes the nodes.
        resetFieldBus();
        const char* none[] = {"test"};
        // Takes back switches such as "-no_auto", which would otherwise keep the next test's Start
        // from connecting.
        plat::SetCommandLine(1, none);
        // The folder is the current directory until this call, so leaving must come before
        // removing it.
        EXPECT_TRUE(inside.Leave());
        EXPECT_TRUE(folder.Remove());
    }
    // A wait that lets `ms` of virtual time pass.
    KXFauto::CycleWait advance(int ms, bool event = false) {
        // The result takes the place of the cycle's real wait. Its return value tells the runtime
        // whether process data ended the wait, which is what EventWakes counts. It holds `this`
        // and must not outlive the fixture.
        return [this, ms, event] {
            vc.clock.AdvanceMs(ms);
            return event;
        };
    }

    // Declared first so that the virtual clock is in place before the app and the machine are
    // built and is destroyed after them.
    plat::ScopedVirtualClock vc;
    RecordingApp app;
    FakeMachine machine;
    std::vector<std::string> events;
    TempFolder folder{"kxfauto-"};
    ScopedChdir inside;
};

// The argument is the text to trace, which lets one function stand for several tasks.
void traceTask(void* arg) { trace(static_cast<const char*>(arg)); }
// Switches a drive on as machine logic would, by writing the machine side of its Power command.
void powerTask(void* arg) { *static_cast<uint8_t*>(arg) = 1; }

TEST_F(Runtime, CycleRunsItsStepsInOrder) {
    TraceDrive a("A", 1), b("B", 2);
    // Only A gets a node, so "send" must appear once although two drives are listed.
    auto* node = attachNode<TraceNode>(a);
    node->m_RxPdo[0].m_pVariable = &a.rx;
    node->m_RxPdoCount = 1;
    // Queues one received value by hand: object 0 with 42 in slot 0, and the write index moved to
    // 1. The cycle must hand it to a.rx and move the read index up to 1.
    node->m_RxRing[0].m_PdoIndex = 0;
    node->m_RxRing[0].m_Value = 42;
    node->m_RingWrite = 1;
    machine.AddDrive(&a);
    machine.AddDrive(&b);
    // The traced tasks are placed around the two silent ones, so their order in the trace follows
    // the order in which they were added.
    machine.AddTask(traceTask, (void*)"task 1");
    machine.AddTask(powerTask, &a.machinePower);
    machine.AddTask(powerTask, &b.machinePower);
    machine.AddTask(traceTask, (void*)"task 2");

    machine.BeginLoop();
    ASSERT_TRUE(machine.RunCycle([] {
        trace("wait");
        return false;
    }));
    // Both drives finish each hook before either goes on to the next. A reads 42 because the ring
    // is emptied after the wait and before the reads; B has no node and keeps 0. "in=1" needs the
    // status copy between read and cycle, "power=1" the command copy between tasks and BeforeSend.
    const std::vector<std::string> expected = {
        "wait",          "read A rx=42",  "read B rx=0",    "cycle A in=1", "cycle B in=1",
        "task 1",        "task 2",        "before A power=1", "before B power=1", "send",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(node->m_RingRead.load(), 1u);
    EXPECT_EQ(node->m_RxUpdated, 1u);
}

TEST_F(Runtime, TaskTableHoldsSixtyFourAndRunsThemAll) {
    // Static because a lambda without captures can reach it, and set back to 0 below so that a
    // repeated run starts afresh.
    static int runs = 0;
    runs = 0;
    for (int i = 0; i < KXFauto::MAX_TASKS; ++i)
        ASSERT_EQ(machine.AddTask([](void*) { ++runs; }, nullptr), i);
    // One task more than the table holds is refused with -1. It would add 1000, so the final 64
    // also proves that it was not stored.
    EXPECT_EQ(machine.AddTask([](void*) { runs += 1000; }, nullptr), -1);
    machine.BeginLoop();
    ASSERT_TRUE(machine.RunCycle(advance(1)));
    EXPECT_EQ(runs, 64);
}

TEST_F(Runtime, NoAutoStartsWithoutConnectionOrThread) {
    static int connects = 0;
    connects = 0;
    machine.m_Connect = [](FieldBusProgress) {
        ++connects;
        return true;
    };
    // The switch sits inside a longer argument, "x-no_autoy", and still counts: it is found as a
    // part of the text, not only as a whole argument.
    const char* argv[] = {"dryer", "-PaperOnly", "x-no_autoy"};
    plat::SetCommandLine(3, argv);
    EXPECT_TRUE(machine.Start());
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(machine.m_pLoopThread, nullptr);
    EXPECT_EQ(machine.m_Running.load(), 0);
    machine.Stop();   // returns at once: no thread to wait for
}

// Each entry: what the successive connection attempts store before failing (0 = succeed).
struct StartCase {
    const char* name;
    // The list must hold one entry for each expected attempt, since its length is also the
    // expected number of attempts.
    std::vector<int> attempts;
    bool started;
    int restartLines;
    // Codes the app must receive. A 400 that leads to a retry is not among them.
    std::vector<int> alarms;
};

class StartRetries : public Runtime, public ::testing::WithParamInterface<StartCase> {};

// Shared with the connect lambda, which captures nothing. Every case sets both the list and the
// index before it starts.
std::vector<int> gAttempts;
size_t gAttempt = 0;

TEST_P(StartRetries, RetriesOnRestartAndFailsCleanlyOtherwise) {
    const StartCase& c = GetParam();
    gAttempts = c.attempts;
    gAttempt = 0;
    // Stands in for the real connect and plays one entry of the list per call. For an entry of 0
    // the result of ClearError serves as the success.
    machine.m_Connect = [](FieldBusProgress progress) {
        const int code = gAttempts[gAttempt++];
        progress("connecting");
        if (code == 0) return theFieldBus.ClearError();   // a connection clears the old fault
        // The fault of the attempt before is dropped first, so the machine judges this attempt by
        // its own code.
        theFieldBus.ClearError();
        theFieldBus.SetError(code, 0, 7, nullptr);
        return false;
    };
    TraceDrive drive("Belt", 3);
    attachNode(drive, 0, 3);
    machine.AddDrive(&drive);
    machine.AddTask(traceTask, (void*)"task");
    const int32_t from = theLog.WriteCount();

    EXPECT_EQ(machine.Start(), c.started);
    // Called after a failed start as well, where it must do no harm: the loop end is still counted
    // once below. After a good start it ends the loop thread before the results are read.
    machine.Stop();

    EXPECT_EQ(gAttempt, c.attempts.size());
    int restarts = 0;
    for (const auto& l : logSince(from, machine.m_LogChannel))
        if (l == "Acc.Connect: restart required...") ++restarts;
    EXPECT_EQ(restarts, c.restartLines);
    EXPECT_EQ(app.codes, c.alarms);
    EXPECT_EQ(machine.status.size(), c.attempts.size());   // progress reached OnStatusText
    // Either way the nodes are gone and the device no longer points at its node.
    EXPECT_EQ(drive.m_pNode, nullptr);
    EXPECT_EQ(theFieldBus.m_NodeCount, 0);
    if (!c.started) {
        // A failed start runs the loop-end work itself, although no cycle ever ran: the device
        // hook once, then the drive and task lists emptied.
        EXPECT_EQ(drive.loopEnds, 1);
        EXPECT_EQ(machine.m_DriveCount.load(), 0);
        EXPECT_EQ(machine.m_Tasks[0].fn, nullptr);
    }
}

// Code 400 asks for another attempt and logs one restart line; any other code here ends the start.
// With {400, 404} that gives one restart line, then the alarm 404 and a failed start.
INSTANTIATE_TEST_SUITE_P(Cases, StartRetries,
                         ::testing::Values(StartCase{"AtOnce", {0}, true, 0, {}},
                                           StartCase{"AfterTwoRestarts", {400, 400, 0}, true, 2, {}},
                                           StartCase{"RestartThenFailure", {400, 404}, false, 1, {404}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Runtime, ALoopThreadThatCannotStartFailsTheStartCleanly) {
    machine.m_Connect = [](FieldBusProgress) { return theFieldBus.ClearError(); };
    TraceDrive drive("Belt", 3);
    attachNode(drive, 0, 3);
    machine.AddDrive(&drive);
    const int32_t from = theLog.WriteCount();
    // The connect succeeds and only the thread start is refused, so Start must take back a bus
    // that is already connected: nodes released, device hook run once, no thread and no running
    // flag left.
    plat::RefuseThreadStarts(1);
    EXPECT_FALSE(machine.Start());
    EXPECT_EQ(machine.m_pLoopThread, nullptr);
    EXPECT_EQ(machine.m_Running.load(), 0);
    EXPECT_EQ(drive.m_pNode, nullptr);
    EXPECT_EQ(drive.loopEnds, 1);
    const auto lines = logSince(from, machine.m_LogChannel);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Loop thread could not be started"), lines.end());
    // Must also cope with a start that left no thread.
    machine.Stop();
}

TEST_F(Runtime, StatisticsFirstWindowTenSecondsThenOneSecond) {
    TraceDrive drive("Fan", 1);
    attachNode<TraceNode>(drive);
    machine.AddDrive(&drive);
    // Eleven thousand traced cycles would only fill the vector.
    gTrace = nullptr;
    machine.BeginLoop();
    int cycle = 0;
    // Runs on from where the last call stopped until `until` cycles are done in total. Each cycle
    // lasts 1 ms, so the cycle number is also the elapsed time; every tenth one counts as woken by
    // process data.
    auto run = [&](int until) {
        for (; cycle < until; ++cycle)
            ASSERT_TRUE(machine.RunCycle(advance(1, (cycle + 1) % 10 == 0)));
    };
    run(10000);   // exactly 10 s: the first window is still open
    EXPECT_EQ(machine.m_Stats.AvgCycle.load(), 0.0f);
    EXPECT_EQ(machine.m_Stats.TxPdoPerDevice[0].load(), 0);
    run(10001);   // more than 10 s
    EXPECT_FLOAT_EQ(machine.m_Stats.AvgCycle.load(), 1.0f);
    EXPECT_EQ(machine.m_Stats.TxPdoPerDevice[0].load(), 10001);
    // 1000 of the 10001 wakes came from the event, and the whole-number division gives 9 percent.
    EXPECT_EQ(machine.m_Stats.EventPercent.load(), 1000 * 100 / 10001);
    EXPECT_EQ(machine.m_Stats.OverrunPercent.load(), 0);
    run(11001);   // exactly 1 s later: still open
    EXPECT_EQ(machine.m_Stats.TxPdoPerDevice[0].load(), 10001);
    run(11002);   // the second window covers one second
    // The second window opened at cycle 10001 and closes at 11002, the first cycle more than 1000
    // ms later: 11002 - 10001 = 1001 sends.
    EXPECT_EQ(machine.m_Stats.TxPdoPerDevice[0].load(), 1001);
    EXPECT_EQ(machine.m_Stats.Cycles.load(), 11002);
    EXPECT_EQ(machine.m_Stats.Overruns.load(), 0);
    EXPECT_EQ(machine.m_NominalCycleMs.load(), 10);
}

TEST_F(Runtime, StatisticsStayRightWhenCountersWrapInALongRun) {
    // Weeks of uptime: the 32-bit counters pass their maximum inside a window.
    constexpr int32_t nearMax = INT32_MAX - 2;
    // Two more counts reach the maximum and the third passes it, so the window's differences must
    // come out right across the wrap.
    machine.m_Stats.Cycles = nearMax;
    machine.m_Stats.Overruns = nearMax;
    machine.m_Stats.EventWakes = nearMax;
    // 30 days are 2,592,000,000 ms, more than a signed 32-bit value holds; the LL keeps the
    // product in 64 bits.
    vc.clock.AdvanceMs(30LL * 24 * 3600 * 1000);
    machine.BeginLoop();
    // After 500 cycles of 20 ms exactly 10 s have passed and the window is still open, so cycle
    // 501 closes it.
    for (int i = 0; i < 501; ++i) ASSERT_TRUE(machine.RunCycle(advance(20, true)));   // 10.02 s
    // The window closes before the closing cycle's own overrun is counted: 500 of 501.
    EXPECT_EQ(machine.m_Stats.OverrunPercent.load(), 500 * 100 / 501);
    // Unlike the overruns, the closing cycle's own event wake is already counted: 501 of 501.
    EXPECT_EQ(machine.m_Stats.EventPercent.load(), 100);
    EXPECT_FLOAT_EQ(machine.m_Stats.AvgCycle.load(), 20.0f);
    EXPECT_EQ(machine.m_Stats.LongWaits.load(), 501);
    // A cycle longer than 32 bits of ticks still counts whole.
    ASSERT_TRUE(machine.RunCycle(advance(4300 * 1000)));
    // 4,300,000 ms are 4,300,000,000 ticks at one tick per microsecond, just over the
    // 4,294,967,296 that 32 bits can tell apart.
    EXPECT_EQ(machine.m_Stats.LastCycle.load(), 4300LL * 1000 * 1000);
    EXPECT_EQ(machine.m_Stats.MaxCycle.load(), 4300LL * 1000 * 1000);
}

struct LateCase {
    const char* name;
    uint32_t sdoReadUs;   // SDO time inside the 12 ms cycle
    // Whether the two lines with the cycle's length and its parts are expected; sdoLine stands for
    // the separate line on transfers.
    bool cycleLine;
    bool sdoLine;
};

class LateCycle : public Runtime, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateCycle, LogsOnlyWhatSdoTransfersDoNotExplain) {
    const LateCase& c = GetParam();
    // The task is a plain function without captures, so it gets its inputs through statics. The
    // clock pointer is set anew in each case because every fixture has its own clock.
    static uint32_t sdoUs = 0;
    static plat::VirtualClock* clock = nullptr;
    sdoUs = c.sdoReadUs;
    clock = &vc.clock;
    machine.AddTask(
        [](void*) {
            // Moves the clock inside the task, so the time counts as work and not as waiting. That
            // is why LongWaits stays 0 while the overrun is counted.
            clock->AdvanceMs(11);
            if (sdoUs) {
                theFieldBus.m_SdoStats.RdCount = 1;
                // Microseconds can be stored as ticks because the virtual clock has one tick per
                // microsecond.
                theFieldBus.m_SdoStats.RdTicks = sdoUs;
                theFieldBus.m_SdoStats.RdBytes = 4;
            }
        },
        nullptr);
    machine.BeginLoop();
    // Taken after BeginLoop, so only lines of the one cycle are examined.
    const int32_t from = theLog.WriteCount();
    ASSERT_TRUE(machine.RunCycle(advance(1)));   // 1 ms wait + 11 ms of work = 12 ms

    EXPECT_EQ(machine.m_Stats.Overruns.load(), 1);
    EXPECT_EQ(machine.m_Stats.LongWaits.load(), 0);
    const auto lines = logSince(from, machine.m_LogChannel);
    EXPECT_EQ(anyStartsWith(lines, "Cycle Abs:12ms, MxAbs:12ms"), c.cycleLine);
    EXPECT_EQ(anyStartsWith(lines, "Slp: 1.000 Rcv: 0.000"), c.cycleLine);
    EXPECT_EQ(anyStartsWith(lines, "TxSdo: 0=0ms, RxSdo: 1="), c.sdoLine);
    // The transfer is counted even when no line is logged about it.
    EXPECT_EQ(machine.m_Stats.RxSdoCount.load(), c.sdoReadUs ? 1 : 0);
}

// The cycle takes 12 ms against a nominal 10. Without transfers it is logged. Taking off 5 ms of
// SDO time leaves 7, which needs no line; taking off 1 ms leaves 11, still late, so both the cycle
// and the transfers are logged.
INSTANTIATE_TEST_SUITE_P(Cases, LateCycle,
                         ::testing::Values(LateCase{"NoSdo", 0, true, false},
                                           LateCase{"FiveMsSdo", 5000, false, false},
                                           LateCase{"OneMsSdo", 1000, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BusFaultCase {
    const char* name;
    int code;
    // True for a fault the cycle reports, clears and survives; false for a sticky one, which stays
    // stored and makes RunCycle return false.
    bool loopGoesOn;
};

class BusFault : public Runtime, public ::testing::WithParamInterface<BusFaultCase> {};

TEST_P(BusFault, IsRaisedOnceAndOnlyStickyFaultsEndTheLoop) {
    const BusFaultCase& c = GetParam();
    static int tasks = 0;
    tasks = 0;
    machine.AddTask([](void*) { ++tasks; }, nullptr);
    machine.BeginLoop();
    theFieldBus.SetError(c.code, 0, 5, nullptr);

    EXPECT_EQ(machine.RunCycle(advance(1)), c.loopGoesOn);
    EXPECT_EQ(app.codes, std::vector<int>{c.code});
    EXPECT_EQ(machine.errors, 1);
    // A sticky fault ends the cycle before the tasks, so machine logic does not run on a bus that
    // is lost.
    EXPECT_EQ(tasks, c.loopGoesOn ? 1 : 0);
    EXPECT_EQ(theFieldBus.HasError(), !c.loopGoesOn);
    if (c.loopGoesOn) {
        EXPECT_TRUE(machine.RunCycle(advance(1)));   // raised once: the next cycle is quiet
        EXPECT_EQ(app.codes.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BusFault,
                         ::testing::Values(BusFaultCase{"SdoRead413", 413, true},
                                           BusFaultCase{"NotConnected426", 426, true},
                                           BusFaultCase{"ConnectionLost427", 427, false},
                                           BusFaultCase{"Heartbeat420", 420, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Runtime, LoopEndRunsDeviceHooksAndClearsTheLists) {
    TraceDrive drive("Exit", 4);
    machine.AddDrive(&drive);
    machine.AddTask(traceTask, (void*)"task");
    // No cycle runs between begin and end: the loop-end work does not depend on one. The drive is
    // a local, so clearing the list must only forget it.
    machine.BeginLoop();
    machine.EndLoop();
    EXPECT_EQ(drive.loopEnds, 1);
    EXPECT_EQ(machine.m_DriveCount.load(), 0);
    EXPECT_EQ(machine.GetDrive(0), nullptr);
    EXPECT_EQ(machine.m_Tasks[0].fn, nullptr);
}

TEST_F(Runtime, DrivesAreListedAndSharedOnesReleasedWithTheLastReference) {
    static int deleted = 0;
    struct Counted : KXFdrv {
        ~Counted() override { ++deleted; }
    };
    deleted = 0;
    auto* shared = new Counted;
    // The name must be set before AddDrive, which names the device's log channel after it.
    snprintf(shared->m_Name, sizeof shared->m_Name, "Gateway1");
    machine.AddDrive(shared);
    EXPECT_EQ(machine.GetDrive(0), shared);
    EXPECT_EQ(machine.GetDrive(1), nullptr);
    EXPECT_EQ(machine.GetDrive(-1), nullptr);
    EXPECT_STREQ(theLog.ChannelName(shared->m_LogChannel), "Gateway1");

    // The object starts with one reference and this adds the second. Listing it in AddDrive takes
    // none, so the second release deletes it.
    Counted* a = static_cast<Counted*>(machine.AddRefDrive(shared));
    Counted* b = shared;
    // Sets the caller's variable to null as well, so a released pointer cannot be used again by
    // accident.
    machine.ReleaseDrive(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(deleted, 0);
    machine.ReleaseDrive(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(deleted, 1);
    Counted* none = nullptr;
    machine.ReleaseDrive(none);   // nothing held: nothing happens
    EXPECT_EQ(deleted, 1);
    // The list still holds the deleted device, so it is emptied by hand before the machine is torn
    // down.
    machine.m_DriveCount = 0;
}

struct DebugCase {
    const char* name;
    int fileByte;          // -1: no file
    int level, logTx, logRx;
    int savedByte;         // after level 5, rx logging on, tx logging off
};

class DebugLevels : public Runtime, public ::testing::WithParamInterface<DebugCase> {};

TEST_P(DebugLevels, AreReadIntoDevicesAndWrittenBackWithTheSpareBits) {
    const DebugCase& c = GetParam();
    if (c.fileByte >= 0) {
        std::vector<uint8_t> bytes(384, uint8_t(c.fileByte));
        FILE* f = fopen("debug.dat", "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    TraceDrive line0("Fan1", 5), line1("Belt", 7), line3("Far", 9);
    ACC_DEV* n0 = attachNode(line0, 0, 5);
    ACC_DEV* n1 = attachNode(line1, 1, 7);
    ACC_DEV* n3 = attachNode(line3, 3, 9);
    for (KXFdrv* d : {(KXFdrv*)&line0, (KXFdrv*)&line1, (KXFdrv*)&line3}) machine.AddDrive(d);
    // With this switch Start still reads the levels but neither connects nor starts a thread, so
    // the nodes stay in place for the checks.
    const char* argv[] = {"dryer", "-no_auto"};
    plat::SetCommandLine(2, argv);
    ASSERT_TRUE(machine.Start());

    for (auto [d, n] : {std::pair{&line0, n0}, std::pair{&line1, n1}}) {
        EXPECT_EQ(d->m_DebugLevel.load(), c.level);
        EXPECT_EQ(n->m_LogTxPdo.load(), c.logTx);
        EXPECT_EQ(n->m_LogRxPdo.load(), c.logRx);
    }
    // Line 3 has no byte in the table: the defaults.
    EXPECT_EQ(line3.m_DebugLevel.load(), 2);
    EXPECT_EQ(n3->m_LogTxPdo.load(), 0);
    EXPECT_EQ(n3->m_LogRxPdo.load(), 0);

    line1.m_DebugLevel = 5;
    n1->m_LogRxPdo = 1;
    n1->m_LogTxPdo = 0;
    EXPECT_TRUE(machine.SaveDebugLevels());
    std::string saved;
    FILE* f = fopen("debug.dat", "rb");
    ASSERT_NE(f, nullptr);
    char buf[512];
    saved.append(buf, fread(buf, 1, sizeof buf, f));
    fclose(f);
    ASSERT_EQ(saved.size(), 384u);
    // Without a file the whole table starts from the default byte 2, also at places with no
    // device.
    const int before = c.fileByte >= 0 ? c.fileByte : 2;
    EXPECT_EQ(uint8_t(saved[128 + 7]), c.savedByte);
    EXPECT_EQ(uint8_t(saved[5]), uint8_t((before & 0xC8) | c.level | (c.logTx << 4) | (c.logRx << 5)));
    EXPECT_EQ(uint8_t(saved[300]), uint8_t(before));   // no device there: unchanged
    // The drives are locals and die before the machine, so the list must let go of them first.
    machine.m_DriveCount = 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugLevels,
                         ::testing::Values(DebugCase{"Missing", -1, 2, 0, 0, 0x25},
                                           DebugCase{"All0x12", 0x12, 2, 1, 0, 0x25},
                                           DebugCase{"SpareBits", 0xDA, 2, 1, 0, 0xED}),
                         [](const auto& info) { return std::string(info.param.name); });

// The drive monitor sets a device's level on the UI thread and saves "debug.dat" while the
// device's logic gates its lines by that level on the loop thread (run under ThreadSanitizer too).
TEST_F(Runtime, TheMonitorSetsADebugLevelWhileTheLoopReadsIt) {
    struct GatedDrive : KXFdrv {
        std::atomic<int> verbose{0};
        void Cycle() override {
            // Counts only at level 3 or above, so a count above zero proves that the loop thread
            // saw the levels set by the test thread.
            if (m_DebugLevel >= 3) verbose.fetch_add(1, std::memory_order_relaxed);
        }
    };
    GatedDrive drive;
    ACC_DEV* node = attachNode(drive, 0, 4);
    machine.AddDrive(&drive);
    // The vector is not made for two threads, so tracing is off before the loop thread begins.
    gTrace = nullptr;
    machine.BeginLoop();
    std::atomic<bool> stop{false}, ended{false};
    std::thread loop([&] {
        while (!stop.load() && machine.RunCycle(advance(1))) {}
        // Also set when RunCycle returns false, so that the waiting loop below cannot spin for
        // ever.
        ended = true;
    });
    for (int i = 0; i < 40; ++i) {
        // Each round waits until the loop is at least two cycles past this count. That spreads the
        // writes and saves over running cycles instead of finishing them before the thread gets
        // going.
        const int32_t cycles = machine.m_Stats.Cycles.load();
        // Levels go round from 0 to 5, so half the rounds reach the gate at 3. The last one, i =
        // 39, leaves level 3 with receive logging on, which the file must show as 0x23.
        drive.m_DebugLevel = uint8_t(i % 6);
        node->m_LogRxPdo = uint8_t(i & 1);
        EXPECT_TRUE(machine.SaveDebugLevels());
        while (machine.m_Stats.Cycles.load() < cycles + 2 && !ended.load()) std::this_thread::yield();
    }
    // Checked before the stop is requested, since a normal end sets the flag too.
    EXPECT_FALSE(ended.load());
    stop = true;
    // The thread uses the local drive, so it must have ended before the drive is destroyed.
    loop.join();
    EXPECT_GT(drive.verbose.load(), 0);
    FILE* f = fopen("debug.dat", "rb");
    ASSERT_NE(f, nullptr);
    uint8_t bytes[384] = {};
    EXPECT_EQ(fread(bytes, 1, sizeof bytes, f), sizeof bytes);
    fclose(f);
    EXPECT_EQ(bytes[4], uint8_t(39 % 6 | 0x20));   // level 3, received objects logged
    machine.m_DriveCount = 0;
}

TEST_F(Runtime, StartReportsTheDevicesVersionsAsInformationLines) {
    TraceDrive belt("Belt", 3), fan("Fan", 4);
    snprintf(belt.m_Version, sizeof belt.m_Version, "FW 1.2 / HW B");
    machine.AddDrive(&belt);
    machine.AddDrive(&fan);   // no version: no line
    // The version lines do not need a bus: Start reports them even when automation is switched
    // off.
    const char* argv[] = {"dryer", "-no_auto"};
    plat::SetCommandLine(2, argv);
    ASSERT_TRUE(machine.Start());
    EXPECT_STREQ(app.m_InfoLines[0], "Belt: FW 1.2 / HW B");
    EXPECT_STREQ(app.m_InfoLines[1], "");
    machine.m_DriveCount = 0;
}

// Start registers the fieldbus and device initialisation texts, the framework's start-up the
// axis texts: each occurrence finds its own text and buttons, sub-codes included.
TEST_F(Runtime, AlarmCataloguesGiveEachOccurrenceItsTextAndButtons) {
    const char* argv[] = {"dryer", "-no_auto"};
    plat::SetCommandLine(2, argv);
    ASSERT_TRUE(machine.Start());
    KXFauto::RegisterAxisAlarms();
    struct Case {
        int unit;
        const char* unitName;
        // -1 stands for an occurrence without an axis, and unit 0 with a null name for one without
        // a device.
        int axis;
        const char* axisName;
        int code, sub1;
        const char* message;
        int flags;
    };
    // A sub-code with a text of its own adds it, and others fall back to the general text: 414
    // with 4 ends in "<Invalid parameter>", while 414 with 5 stops after the write failure.
    const Case cases[] = {
        {0, nullptr, -1, nullptr, 401, -34, "<FieldBus Init failure>|<Interface not found>", 144},
        {0, nullptr, -1, nullptr, 401, -99, "<FieldBus Init failure>", 144},
        {0, nullptr, -1, nullptr, 414, 4, "<FieldBus>|<SDO write failure>|<Invalid parameter>", 0},
        {0, nullptr, -1, nullptr, 414, 5, "<FieldBus>|<SDO write failure>", 0},
        {0, nullptr, -1, nullptr, 421, 4, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Bus Off>", 144},
        {0, nullptr, -1, nullptr, 427, 2, "<FieldBus>|<Connection lost (Master)>", 128},
        {0, nullptr, -1, nullptr, 427, 0, "<FieldBus>|<Connection lost>", 128},
        {7, "Belt", -1, nullptr, 428, 0, "|<Initialization failed>", 16},
        {7, "Belt", -1, nullptr, 434, 0x6040, "|<Invalid parameter>|", 0x10030},
        {7, "Belt", 1, "Swing", 512, 2, "|<Max. limit switch reached>", 0},
        {7, "Belt", 0, "Main", 510, 0, "|<Driver halted!>", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh definition for each case, so no field carries over from the one before.
        ErrorDefinition occ;
        occ.unit = c.unit;
        occ.unitName = c.unitName;
        occ.axis = c.axis;
        occ.axisName = c.axisName;
        occ.code = c.code;
        occ.sub1 = c.sub1;
        ErrorRecord* r = app.ComposeError(&occ);
        ASSERT_NE(r, nullptr);
        // Copied because the record is freed at the end of the round. For a device only the ending
        // is compared, but something must stand in front of it.
        const std::string message = r->message;
        // A device's texts start with its unit ("$u", "$d"); the rest is the catalogue's.
        if (c.unit == 0) EXPECT_EQ(message, c.message);
        else EXPECT_TRUE(message.size() > strlen(c.message) &&
                         message.compare(message.size() - strlen(c.message), std::string::npos, c.message) == 0)
                 << message;
        EXPECT_EQ(r->head.flags, c.flags);
        FreeErrorRecord(r);
    }
}

TEST_F(Runtime, BusAlarmClearsTheStoredFaultUnlessItIsSticky) {
    theFieldBus.SetError(413, 0, 1, nullptr);
    EXPECT_TRUE(KXFauto::RaiseBusAlarm(413, 0, 0, nullptr));
    EXPECT_FALSE(theFieldBus.HasError());
    theFieldBus.SetError(427, 0, 1, nullptr);
    // The answer follows the fault stored on the bus, not the code being raised: 700 is reported,
    // yet the result is false because 427 is still there.
    EXPECT_FALSE(KXFauto::RaiseBusAlarm(700, 0, 0, nullptr));   // a machine alarm meanwhile
    EXPECT_EQ(theFieldBus.GetError().code, 427);
    EXPECT_EQ(app.codes, (std::vector<int>{413, 700}));
}

// Without its periodic timer the loop thread still wakes every period by time-outs (process
// data still wake it in mode 0), and Stop still ends it.
class NoLoopTimer : public Runtime, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(NoLoopTimer, LoopStillWakesAndStops) {
    // Counted on the loop thread and read by the test, hence atomic.
    static std::atomic<int> cycles{0};
    cycles = 0;
    machine.m_TimerMode = GetParam();
    // Answers that no timer could be started, which pushes the loop onto its time-outs.
    machine.m_StartTimer = [](plat::PeriodicTimer&, unsigned) { return false; };
    machine.AddTask([](void*) { cycles.fetch_add(1); }, nullptr);
    gTrace = nullptr;
    const int32_t from = theLog.WriteCount();
    ASSERT_TRUE(machine.Start());
    auto waitFor = [](const std::function<bool()>& done) {
        // Uses the standard clock because the fixture's own clock is virtual and nobody moves it
        // here; a deadline on that one would never pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return done();
    };
    EXPECT_TRUE(waitFor([] { return cycles.load() >= 20; }));
    if (machine.m_TimerMode == 0) {
        theFieldBus.m_PdoEvent.Set();
        EXPECT_TRUE(waitFor([this] { return machine.m_Stats.EventWakes.load() >= 1; }));
    }
    // The loop thread writes its exit line while it ends, so the log is read only after Stop.
    machine.Stop();
    EXPECT_EQ(machine.m_pLoopThread, nullptr);
    const auto lines = logSince(from, machine.m_LogChannel);
    const char* expected = machine.m_TimerMode == 1 ? "Loop timer not available: waking by 5 ms time-outs"
                                                    : "Loop timer not available: waking by 1 ms time-outs";
    EXPECT_TRUE(anyStartsWith(lines, expected));
    EXPECT_TRUE(anyStartsWith(lines, "Automation loop exit OK"));
}

INSTANTIATE_TEST_SUITE_P(Modes, NoLoopTimer, ::testing::Values(uint8_t(0), uint8_t(1)),
                         [](const auto& info) { return "Mode" + std::to_string(int(info.param)); });

// A machine on the real clock whose one task counts the loop's cycles.
struct LoopThread : ::testing::Test {
    // Being the first member, it cleans the bus before the app and the machine are built.
    struct FreshBus {
        FreshBus() { resetFieldBus(); }
    } freshBus;
    RecordingApp app;
    FakeMachine machine;
    // A function around a static, so the task, which captures nothing, can reach the counter.
    static std::atomic<int>& Cycles() {
        static std::atomic<int> cycles{0};
        return cycles;
    }
    LoopThread() {
        // The counter outlives each test, so it goes back to zero before a loop can start.
        Cycles() = 0;
        machine.AddTask([](void*) { Cycles().fetch_add(1, std::memory_order_relaxed); }, nullptr);
    }
};

// The loop thread wakes by its periodic timer alone, with no process data. How punctually it
// wakes is measured by bench/loop_bench, not here.
TEST_F(LoopThread, WakesByItsTimerWithoutProcessData) {
    ASSERT_TRUE(machine.Start());
    ASSERT_NE(machine.m_pLoopThread, nullptr);
    // Counting starts from the value at this moment, so cycles run during the start do not help to
    // reach 100.
    const int before = Cycles().load();
    for (int waited = 0; Cycles().load() - before < 100 && waited < 30000; waited += 10) plat::SleepMs(10);
    const int woke = Cycles().load() - before;
    machine.Stop();
    EXPECT_GE(woke, 100);
    EXPECT_EQ(machine.m_pLoopThread, nullptr);
    EXPECT_EQ(machine.m_DriveCount.load(), 0);
}

// With its timer, mode 0 still ends its wait at the process-data event and counts the wake;
// mode 1 wakes on its 5 ms timer only and never counts one.
struct LoopTimerModes : LoopThread, ::testing::WithParamInterface<uint8_t> {};

TEST_P(LoopTimerModes, TheEventEndsTheWaitOnlyInMode0) {
    machine.m_TimerMode = GetParam();
    ASSERT_TRUE(machine.Start());
    const int64_t periodMs = GetParam() == 1 ? 5 : 1;
    // The period stays 0 until the loop thread has set up its timer, so the test waits for it
    // before comparing.
    for (int waited = 0; machine.m_TimerPeriod.load() == 0 && waited < 10000; ++waited) plat::SleepMs(1);
    // The period is held in performance-counter ticks: at 1,000,000 ticks per second, 5 ms would
    // be 5000.
    EXPECT_EQ(machine.m_TimerPeriod.load(), periodMs * plat::PerfFrequency() / 1000);
    // Offers the event again every 5 ms. Mode 0 may leave after three counted wakes; mode 1 goes
    // on for 20 cycles, which gives a wrongly counted wake time to show.
    for (int waited = 0; Cycles().load() < 20 && waited < 30000; waited += 5) {
        theFieldBus.m_PdoEvent.Set();
        if (GetParam() == 0 && machine.m_Stats.EventWakes.load() >= 3) break;
        plat::SleepMs(5);
    }
    const int wakes = machine.m_Stats.EventWakes.load();
    machine.Stop();
    // The event belongs to the global bus, and a set left over would reach the next test.
    theFieldBus.m_PdoEvent.Reset();
    if (GetParam() == 0) EXPECT_GE(wakes, 3);
    else EXPECT_EQ(wakes, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopTimerModes, ::testing::Values(uint8_t(0), uint8_t(1)),
                         [](const auto& info) { return "Mode" + std::to_string(int(info.param)); });

} // namespace

// A full disk: the save answers false, says so in the log, and the old file stays whole.
TEST_F(Runtime, ADebugFileThatCannotBeWrittenIsReportedAndKept) {
    std::vector<uint8_t> before(384, 0x12);
    ASSERT_TRUE(plat::WriteFileAtomic("debug.dat", before.data(), before.size()));
    TraceDrive belt("Belt", 7);
    ACC_DEV* node = attachNode(belt, 0, 7);
    machine.AddDrive(&belt);
    belt.m_DebugLevel = 5;
    node->m_LogRxPdo = 1;

    // Covers both answers of a full disk: the write refused outright, and only a part of it taken.
    for (bool failWhole : {true, false}) {
        SCOPED_TRACE(failWhole ? "write refused" : "short write");
        const int32_t from = theLog.WriteCount();
        {
            // The extra block ends the simulated full disk before the file is read back.
            ScopedFullDisk disk(100, failWhole);
            EXPECT_FALSE(machine.SaveDebugLevels());
        }
        std::string kept;
        ASSERT_TRUE(plat::ReadWholeFile("debug.dat", kept));
        EXPECT_EQ(kept, std::string(before.begin(), before.end()));
        std::vector<std::string> lines;
        // Collects every channel, unlike logSince, so the message must appear exactly once
        // wherever it is logged.
        for (int32_t n = from; n < theLog.WriteCount(); ++n) lines.emplace_back(theLog.Entry(n).text);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "debug.dat cannot be written: the file stays as it was"), 1);
    }
    EXPECT_TRUE(machine.SaveDebugLevels());   // with room again
    std::string saved;
    ASSERT_TRUE(plat::ReadWholeFile("debug.dat", saved));
    // Level 5 plus 0x20 for received objects. The 0x10 of the old 0x12 is gone because the node
    // does not log sent objects; Start never ran here to read it in.
    EXPECT_EQ(uint8_t(saved.at(7)), 0x25);
    machine.m_DriveCount = 0;
}
