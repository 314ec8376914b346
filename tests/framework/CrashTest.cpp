// Crash handling: the kind names, and real faults in child processes whose log files are read
// back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "framework/Crash.h"
#include "framework/Log.h"
#include "support/TempFolder.h"

namespace {

// ---- the faults, each in a function of its own that the stack must show -----------------------
// The sanitizers would report the faults themselves before the hardware does.
#define REAL_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

int* volatile g_Null = nullptr;
volatile int g_Zero = 0;
volatile int g_Hundred = 100;
volatile int g_Sink = 0;
volatile bool g_Forever = true;

REAL_FAULT void WriteThroughNull() {
    *g_Null = 1;
}

REAL_FAULT void ReadThroughNull() {
    g_Sink = *g_Null;
}

REAL_FAULT void DivideByZero() {
    g_Sink = g_Hundred / g_Zero;
}

__attribute__((noinline)) void CallAbort() {
    std::abort();
}

__attribute__((noinline)) void ThrowNothingCatches() {
    throw std::runtime_error("nobody catches this");
}

// An exception leaving a thread's function: nothing above it catches.
__attribute__((noinline)) void ThrowInAThread() {
    std::thread([] { ThrowNothingCatches(); }).join();
}

__attribute__((noinline)) int RecurseForever(int depth) {
    volatile char room[512];
    room[0] = char(depth);
    if (!g_Forever) return room[0];
    return RecurseForever(depth + 1) + room[0];
}

__attribute__((noinline)) void RunOutOfStack() {
    g_Sink = RecurseForever(0);
}

__attribute__((noinline)) int DeepThenWrite(int depth) {
    if (depth == 0) {
        WriteThroughNull();
        return 0;
    }
    return DeepThenWrite(depth - 1) + g_Sink;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text of a log file line after its time stamp and channel ("KXF: ").
std::string Text(const std::string& line) {
    size_t at = line.find(" KXF: ");
    return at == std::string::npos ? std::string() : line.substr(at + 6);
}

constexpr const char* FOLDER_VARIABLE = "DRYER_CRASH_TEST_FOLDER";

// A crashing child gets the folder its parent made (the child runs the test again from its start,
// so the folder's name comes through the environment); it logs into "Logs" there.
class CrashChild : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* dir = getenv(FOLDER_VARIABLE)) {
            m_Dir = dir;
            return;
        }
        m_Folder = std::make_unique<TempFolder>("crash-test-");
        ASSERT_TRUE(m_Folder->Made());
        m_Dir = m_Folder->Path();
        std::filesystem::create_directory(m_Dir + "/Logs");
        setenv(FOLDER_VARIABLE, m_Dir.c_str(), 1);
    }
    void TearDown() override {
        if (m_Folder) unsetenv(FOLDER_VARIABLE);
    }

    // In the child: the log file in the folder, the filter installed.
    void Prepare(void (*hook)() = nullptr) {
        if (chdir(m_Dir.c_str()) != 0) _exit(90);
        if (!theLog.OpenFile(false)) _exit(91);
        InstallCrashFilter(true, hook);
    }

    // In the parent: the texts of the one log file the child wrote.
    std::vector<std::string> LogTexts() {
        std::vector<std::string> texts;
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(m_Dir + "/Logs")) {
            ++files;
            for (const std::string& line : ReadLines(e.path())) texts.push_back(Text(line));
        }
        EXPECT_EQ(files, 1);
        return texts;
    }

    // The crash lines of the log: from the "FATAL ERROR" line on.
    std::vector<std::string> CrashTexts() {
        std::vector<std::string> texts = LogTexts();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].rfind("FATAL ERROR: ", 0) == 0)
                return std::vector<std::string>(texts.begin() + long(i), texts.end());
        ADD_FAILURE() << "no FATAL ERROR line";
        return {};
    }

    std::string m_Dir;

private:
    std::unique_ptr<TempFolder> m_Folder;
};

// Whether one frame line names `function` with a line number.
bool HasFrame(const std::vector<std::string>& texts, const std::string& function) {
    const std::regex frame("    .*" + function + ".*:[0-9]+");
    for (size_t i = 1; i < texts.size(); ++i)
        if (std::regex_match(texts[i], frame)) return true;
    return false;
}

} // namespace

TEST(CrashKindName, NamesEachKindOfFault) {
    int stackTop = 0;
    const uintptr_t top = reinterpret_cast<uintptr_t>(&stackTop);
    void* sp = reinterpret_cast<void*>(top);
    auto below = [top](uintptr_t n) { return reinterpret_cast<void*>(top - n); };
    struct Case {
        int signal, code;
        bool write;
        void* address;
        void* stackPointer;
        const char* name;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, true, nullptr, sp, "EXCEPTION_ACCESS_VIOLATION (WRITE)"},
        {SIGSEGV, SEGV_MAPERR, false, nullptr, sp, "EXCEPTION_ACCESS_VIOLATION (READ)"},
        {SIGBUS, BUS_ADRERR, false, nullptr, sp, "EXCEPTION_ACCESS_VIOLATION (READ)"},
        {SIGSEGV, SEGV_ACCERR, true, below(8), sp, "EXCEPTION_STACK_OVERFLOW"},
        {SIGSEGV, SEGV_ACCERR, true, below(4096), sp, "EXCEPTION_STACK_OVERFLOW"},
        {SIGSEGV, SEGV_ACCERR, true, below(1024 * 1024), sp, "EXCEPTION_ACCESS_VIOLATION (WRITE)"},
        {SIGILL, ILL_ILLOPC, false, nullptr, sp, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {SIGFPE, FPE_INTDIV, false, nullptr, sp, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTDIV, false, nullptr, sp, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTOVF, false, nullptr, sp, "EXCEPTION_UNKNOWN"},
        {SIGABRT, SI_TKILL, false, nullptr, sp, "EXCEPTION_UNKNOWN"},
        {0, 0, false, nullptr, nullptr, "EXCEPTION_UNKNOWN"},   // an exception nothing caught
    };
    for (const Case& c : cases) {
        CrashReport r;
        r.signal = c.signal;
        r.code = c.code;
        r.write = c.write;
        r.address = c.address;
        r.stackPointer = c.stackPointer;
        char out[64];
        EXPECT_STREQ(CrashKindName(r, out, sizeof out), c.name) << c.signal << " " << c.code;
    }
    // A short buffer holds what fits.
    CrashReport r;
    r.signal = SIGILL;
    char small[10];
    EXPECT_STREQ(CrashKindName(r, small, sizeof small), "EXCEPTION");
}

struct FaultCase {
    const char* name;
    void (*fault)();
    int signal;            // the one the process ends by
    const char* kind;      // the name in the "FATAL ERROR" line
    const char* function;  // a frame that must be listed
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CrashFaults : public CrashChild, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CrashFaults, LogsTheKindAndTheStackThenEndsByTheSignal) {
    const FaultCase& c = GetParam();
    EXPECT_EXIT(
        {
            Prepare();
            c.fault();
        },
        ::testing::KilledBySignal(c.signal), "");
    std::vector<std::string> texts = CrashTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], std::string("FATAL ERROR: ") + c.kind);
    EXPECT_TRUE(HasFrame(texts, c.function)) << "no frame of " << c.function;
    // Every line after the first is a frame, indented by four blanks.
    for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(texts[i].rfind("    ", 0), 0u) << texts[i];
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashFaults,
    ::testing::Values(
        FaultCase{"WriteThroughNull", WriteThroughNull, SIGSEGV, "EXCEPTION_ACCESS_VIOLATION (WRITE)",
                  "WriteThroughNull"},
        FaultCase{"ReadThroughNull", ReadThroughNull, SIGSEGV, "EXCEPTION_ACCESS_VIOLATION (READ)",
                  "ReadThroughNull"},
        FaultCase{"DivisionByZero", DivideByZero, SIGFPE, "EXCEPTION_INT_DIVIDE_BY_ZERO", "DivideByZero"},
        FaultCase{"Abort", CallAbort, SIGABRT, "EXCEPTION_UNKNOWN", "CallAbort"},
        FaultCase{"EscapingException", ThrowInAThread, SIGABRT, "EXCEPTION_UNKNOWN",
                  "ThrowNothingCatches"},
        FaultCase{"StackOverflow", RunOutOfStack, SIGSEGV, "EXCEPTION_STACK_OVERFLOW", "RecurseForever"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

namespace {

// The crash window of the tests: reports what it would list and ends as a double click does.
void CountingWindow() {
    int n = 0;
    while (theCrashLines[n]) ++n;
    fprintf(stderr, "window: %d lines, first \"%s\"\n", n, n ? theCrashLines[0] : "");
    exit(3);
}

void LoggingHook() {
    theLog.Printf(0, "hook ran");
}

void FaultingHook() {
    WriteThroughNull();
}

} // namespace

TEST_F(CrashChild, TheWindowListsAtMost112LinesAndTheLogHoldsAllFrames) {
    EXPECT_EXIT(
        {
            Prepare();
            theCrashWindow = CountingWindow;
            DeepThenWrite(150);
        },
        ::testing::ExitedWithCode(3),
        "window: 112 lines, first \"FATAL ERROR: EXCEPTION_ACCESS_VIOLATION \\(WRITE\\)\"");
    std::vector<std::string> texts = CrashTexts();
    EXPECT_GT(texts.size(), 150u);
    EXPECT_TRUE(HasFrame(texts, "DeepThenWrite"));
}

TEST_F(CrashChild, TheHookRunsFirst) {
    EXPECT_EXIT(
        {
            Prepare(LoggingHook);
            DivideByZero();
        },
        ::testing::KilledBySignal(SIGFPE), "");
    std::vector<std::string> texts = LogTexts();
    auto hook = std::find(texts.begin(), texts.end(), "hook ran");
    auto fatal = std::find(texts.begin(), texts.end(), "FATAL ERROR: EXCEPTION_INT_DIVIDE_BY_ZERO");
    ASSERT_NE(hook, texts.end());
    ASSERT_NE(fatal, texts.end());
    EXPECT_LT(hook, fatal);
}

TEST_F(CrashChild, AFaultInsideTheFilterEndsTheProcess) {
    // The exception's road is no signal handler: the second fault enters the filter again.
    EXPECT_EXIT(
        {
            Prepare(FaultingHook);
            ThrowInAThread();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // A fault inside a signal's filter.
    EXPECT_EXIT(
        {
            Prepare(FaultingHook);
            DivideByZero();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(CrashChild, AWindowThatClosesLeavesTheProcessToItsSignal) {
    EXPECT_EXIT(
        {
            Prepare();
            theCrashWindow = [] {};
            WriteThroughNull();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(CrashTexts().at(0), "FATAL ERROR: EXCEPTION_ACCESS_VIOLATION (WRITE)");
}

TEST(CrashFilterInstall, RemovingPutsThePreviousHandlersBack) {
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    std::terminate_handler terminateBefore = std::get_terminate();
    InstallCrashFilter(true, LoggingHook);
    EXPECT_EQ(theCrashHook, LoggingHook);
    struct sigaction during {};
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
    EXPECT_NE(std::get_terminate(), terminateBefore);
    InstallCrashFilter(false, nullptr);
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(std::get_terminate(), terminateBefore);
    EXPECT_EQ(theCrashHook, nullptr);
}
