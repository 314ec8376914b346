#include "framework/Crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <utility>

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <fcntl.h>
#include <unistd.h>

#define BACKWARD_HAS_DW 1
#include <backward.hpp>

#include "framework/Log.h"
#include "platform/Thread.h"

const char* theCrashLines[CRASH_LINES + 1] = {};
void (*theCrashHook)() = nullptr;
void (*theCrashWindow)() = nullptr;

namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int FATAL_SIGNAL_COUNT = sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0];
// Frames walked at most (a runaway recursion is cut there).
constexpr size_t MAX_FRAMES = 512;
// A fault this close below the stack pointer (or just above it) ran out of stack.
constexpr uintptr_t STACK_PROBE_BELOW = 64 * 1024;
constexpr uintptr_t STACK_PROBE_ABOVE = 256;
// The filter must have shown the window or ended the process within this time.
constexpr unsigned WATCHDOG_SECONDS = 30;
constexpr size_t ALT_STACK_SIZE = 1024 * 1024;   // the stack walk and symbol lookup run on it

alignas(16) char g_AltStack[ALT_STACK_SIZE];
struct sigaction g_Previous[FATAL_SIGNAL_COUNT];
std::terminate_handler g_PreviousTerminate = nullptr;
bool g_Installed = false;
// The thread handling a crash (0: none).
std::atomic<long> g_CrashingThread{0};
int g_LineCount = 0;
// The reporter thread: its id (0: not running) and its two pipes, the crash in and the end out.
std::atomic<long> g_ReporterThread{0};
int g_ToReporter[2] = {-1, -1};
int g_FromReporter[2] = {-1, -1};
CrashReport g_Report;
std::atomic<bool> g_Reported{false};

void Report();

// The stack walker with its room reserved at installation, so that the walk allocates nothing.
struct CrashTrace : backward::StackTrace {
    void Reserve(size_t n) { _stacktrace.reserve(n); }
};
CrashTrace g_Trace;

long ThreadId() { return syscall(SYS_gettid); }

// Appends `text` to out (signal-safe); returns the new end.
char* Append(char* out, char* end, const char* text) {
    while (*text && out + 1 < end) *out++ = *text++;
    *out = 0;
    return out;
}

// Gives `sig` its default action and lets it reach this thread (signal-safe).
void DefaultAndUnblock(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Ends the process at once with `sig`'s default action (signal-safe).
[[noreturn]] void DieBy(int sig) {
    DefaultAndUnblock(sig);
    raise(sig);
    _exit(128 + sig);   // a signal whose default action does not end the process
}

// The process ends by the watchdog's SIGALRM unless the filter shows the window in time.
void StartWatchdog() {
    DefaultAndUnblock(SIGALRM);
    alarm(WATCHDOG_SECONDS);
}

// The first fault of the process goes on; a second one on the crashing thread or the reporter
// thread (a fault inside the filter) ends the process with `sig`; one on another thread waits for
// the first to end it.
void EnterCrash(int sig) {
    const long self = ThreadId();
    if (self == g_ReporterThread.load(std::memory_order_acquire)) DieBy(sig);   // the report faulted
    long none = 0;
    if (g_CrashingThread.compare_exchange_strong(none, self)) return;
    if (none == self) DieBy(sig);
    for (;;) pause();
}

void AddLine(const char* text) {
    if (g_LineCount < CRASH_LINES) {
        theCrashLines[g_LineCount++] = text;
        theCrashLines[g_LineCount] = nullptr;
    }
}

void ReportFrames() {
    backward::TraceResolver resolver;
    resolver.load_stacktrace(g_Trace);
    // Looking a frame up in the debug information is slow; a recursion repeats the same few.
    std::map<void*, std::pair<std::string, unsigned>> known;
    for (size_t i = 0; i < g_Trace.size(); ++i) {
        void* addr = g_Trace[i].addr;
        if (!addr) continue;
        auto it = known.find(addr);
        if (it == known.end()) {
            backward::ResolvedTrace frame = resolver.resolve(g_Trace[i]);
            // The full name (with the parameters) where known, else the name of the debug lines.
            std::string name =
                !frame.object_function.empty() ? frame.object_function : frame.source.function;
            it = known.emplace(addr, std::make_pair(std::move(name), frame.source.line)).first;
        }
        const auto& [name, line] = it->second;
        if (name.empty()) continue;
        AddLine(line ? theLog.Printf(0, "    %s:%u", name.c_str(), line)
                     : theLog.Printf(0, "    %s", name.c_str()));
    }
}

// The part of the filter that needs no signal safety, on the reporter thread: the hook, the kind
// line, the frames, the log written out, the window.
void Report() {
    g_LineCount = 0;
    theCrashLines[0] = nullptr;
    if (theCrashHook) theCrashHook();
    char kind[64];
    AddLine(theLog.Printf(0, "FATAL ERROR: %s", CrashKindName(g_Report, kind, sizeof kind)));
    ReportFrames();
    theLog.Flush(true);
    if (theCrashWindow) {
        alarm(0);   // the window waits for the operator
        theCrashWindow();
    }
}

// Waits for a crash, reports it and tells the crashing thread.
void ReporterThread() {
    g_ReporterThread.store(ThreadId(), std::memory_order_release);
    const char ready = 1;   // the installation waits for this
    while (write(g_FromReporter[1], &ready, 1) < 0 && errno == EINTR) {}
    for (;;) {
        char go = 0;
        const ssize_t n = read(g_ToReporter[0], &go, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        Report();
        g_Reported.store(true, std::memory_order_release);
        const char done = 1;
        while (write(g_FromReporter[1], &done, 1) < 0 && errno == EINTR) {}
    }
    g_ReporterThread.store(0, std::memory_order_release);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
    EnterCrash(sig);
    StartWatchdog();
    CrashReport report;
    report.signal = sig;
    report.code = info ? info->si_code : 0;
    report.address = info ? info->si_addr : nullptr;
    report.context = context;
#if defined(__x86_64__)
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        report.pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
        report.stackPointer = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RSP]);
        // Bit 1 of the page fault's error code: the access was a write.
        report.write = sig == SIGSEGV && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    }
#endif
    CrashFilter(report);
    DieBy(sig);
}

void OnTerminate() {
    EnterCrash(SIGABRT);
    StartWatchdog();
    CrashReport report;
    // The walk begins in the caller: the runtime's terminate, below it the throw.
    report.pc = static_cast<char*>(__builtin_return_address(0)) - 1;
    CrashFilter(report);
    DieBy(SIGABRT);
}

} // namespace

const char* CrashKindName(const CrashReport& report, char* out, size_t size) {
    char* end = out + size;
    if (size == 0) return out;
    *out = 0;
    switch (report.signal) {
    case SIGSEGV:
    case SIGBUS: {
        const auto addr = reinterpret_cast<uintptr_t>(report.address);
        const auto sp = reinterpret_cast<uintptr_t>(report.stackPointer);
        if (report.signal == SIGSEGV && sp && addr + STACK_PROBE_BELOW >= sp &&
            addr <= sp + STACK_PROBE_ABOVE) {
            Append(out, end, "EXCEPTION_STACK_OVERFLOW");
            break;
        }
        char* p = Append(out, end, "EXCEPTION_ACCESS_VIOLATION (");
        p = Append(p, end, report.write ? "WRITE" : "READ");
        Append(p, end, ")");
        break;
    }
    case SIGILL: Append(out, end, "EXCEPTION_ILLEGAL_INSTRUCTION"); break;
    case SIGFPE:
        Append(out, end, report.code == FPE_INTDIV   ? "EXCEPTION_INT_DIVIDE_BY_ZERO"
                         : report.code == FPE_FLTDIV ? "EXCEPTION_FLT_DIVIDE_BY_ZERO"
                                                     : "EXCEPTION_UNKNOWN");
        break;
    default: Append(out, end, "EXCEPTION_UNKNOWN"); break;
    }
    return out;
}

void CrashFilter(const CrashReport& report) {
    // Signal-safe: the stack is walked into the room reserved for it, then the rest is handed to
    // the reporter thread, which runs in no signal's handler; this thread waits for it.
    if (report.pc)
        g_Trace.load_from(report.pc, MAX_FRAMES, report.context, report.address);
    else
        g_Trace.load_here(MAX_FRAMES, report.context, report.address);
    g_Report = report;
    if (g_ReporterThread.load(std::memory_order_acquire) == 0) {
        Report();   // no reporter: on this thread
        return;
    }
    g_Reported.store(false, std::memory_order_release);
    const char go = 1;
    while (write(g_ToReporter[1], &go, 1) < 0 && errno == EINTR) {}
    char done = 0;
    while (!g_Reported.load(std::memory_order_acquire)) {
        if (read(g_FromReporter[0], &done, 1) < 0 && errno != EINTR) break;
    }
}

void InstallCrashFilter(bool enable, void (*hook)()) {
    theCrashHook = hook;
    if (enable == g_Installed) return;
    if (enable) {
        g_Trace.Reserve(MAX_FRAMES + 16);
        if (g_ToReporter[0] < 0 && pipe2(g_ToReporter, O_CLOEXEC) == 0 &&
            pipe2(g_FromReporter, O_CLOEXEC) == 0) {
            if (plat::StartDetached(ReporterThread, plat::ThreadPriority::Normal, "Crash")) {
                char ready = 0;
                while (read(g_FromReporter[0], &ready, 1) < 0 && errno == EINTR) {}
            }
        }
        stack_t alt {};
        alt.ss_sp = g_AltStack;
        alt.ss_size = sizeof g_AltStack;
        sigaltstack(&alt, nullptr);
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // No fatal signal interrupts the filter: a second fault inside it takes its default
        // action at once.
        sigemptyset(&action.sa_mask);
        for (int sig : FATAL_SIGNALS) sigaddset(&action.sa_mask, sig);
        for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) sigaction(FATAL_SIGNALS[i], &action, &g_Previous[i]);
        g_PreviousTerminate = std::set_terminate(OnTerminate);
    } else {
        for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) sigaction(FATAL_SIGNALS[i], &g_Previous[i], nullptr);
        std::set_terminate(g_PreviousTerminate);
    }
    g_Installed = enable;
}
