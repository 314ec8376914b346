#pragma once
// Crash handling. A fatal signal of any thread (handled on an alternate stack, so that a stack
// overflow is handled too) or a C++ exception that nothing catches becomes lines of the log on
// channel 0: "FATAL ERROR: <kind>", then one line per frame of the call stack ("    name:line").
// The log is written out and waited for; then the crash window, which the GUI installs, lists
// the lines and ends the process. Without a window (or when it returns) the process ends as it
// would have without the filter: killed by its signal, or aborted for an exception.
//
// Inside a signal's handler only signal-safe work is done: the stack is walked into room reserved
// beforehand, then a reporter thread (started with the filter) does the rest outside any handler
// (hook, log lines, symbol lookup, flush, window) while the crashing thread waits for it.
// A crash is handled once: a second fault on the crashing or the reporter thread ends the process
// at once, a fault of another thread meanwhile waits for the first to end it, and a watchdog ends
// the process if the filter itself hangs before the window is shown.
#include <cstddef>

inline constexpr int CRASH_LINES = 112;   // lines listed for the window; the log holds all

// The texts of the lines the filter logged, in order, null-ended; the texts live in the log ring.
// Written only by the crashing thread.
extern const char* theCrashLines[CRASH_LINES + 1];
// Called first by the filter, or none.
extern void (*theCrashHook)();
// The crash window: shows theCrashLines and ends the process (a double click ends it with
// EXIT_RESTART); none: the filter ends the process itself. Called on the reporter thread while
// the crashing thread waits (on the crashing thread itself when the reporter could not start).
extern void (*theCrashWindow)();

// Makes CrashFilter the handler of the fatal signals and of std::terminate (enable) or puts the
// previous handlers back (false), and sets theCrashHook to `hook` (may be null). The alternate
// stack is set up for the calling thread; the reporter thread is started once.
void InstallCrashFilter(bool enable, void (*hook)());

// One fault, as the signal handler or the terminate handler saw it.
struct CrashReport {
    int signal = 0;              // 0: a C++ exception that nothing caught
    int code = 0;                // the signal's si_code
    bool write = false;          // an access violation by a write
    void* address = nullptr;     // the data address of an access violation
    void* pc = nullptr;          // where the stack to report begins (null: the filter's caller)
    void* stackPointer = nullptr;
    void* context = nullptr;     // the signal's ucontext_t, or null
};

// The kind's name: "EXCEPTION_ACCESS_VIOLATION (WRITE)" or "(READ)", "EXCEPTION_STACK_OVERFLOW",
// "EXCEPTION_ILLEGAL_INSTRUCTION", "EXCEPTION_INT_DIVIDE_BY_ZERO", "EXCEPTION_FLT_DIVIDE_BY_ZERO",
// any other "EXCEPTION_UNKNOWN". Signal-safe; the result is `out` (at least 40 characters).
const char* CrashKindName(const CrashReport& report, char* out, size_t size);

// The filter: the stack walked, then the hook, the kind line, the frames, the log written out, the
// window. Returns when there is no window or the window closes; the caller then ends the process.
void CrashFilter(const CrashReport& report);
