#pragma once
#include <cstddef>
#include <string>

// What a thread with a deadline needs beyond its priority: memory that stays in place, a stack
// whose pages are there before they are needed, and timers that fire when they are due.
namespace plat {

// Locks the process's pages in memory, those it has and those it maps later, as they are touched
// (pages it has reserved but never used stay free). Done once per process; later calls answer
// the first one's result. False, with the reason, when the system refuses or the process may not
// lock memory without limit (a limited lock would make later allocations fail).
bool LockProcessMemory(std::string* reason = nullptr);

// Touches `bytes` of the calling thread's stack below the current frame, so that its deepest
// calls later meet no page fault.
void PrefaultStack(size_t bytes);

// The calling thread's timers fire at their due time, not up to the system's default slack
// (50 us) later.
void ClearTimerSlack();

} // namespace plat
