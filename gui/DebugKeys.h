#pragma once
// The keys of the debug monitors, for the main panel's key handling: F1 toggles the automation
// monitor, F2 the phase monitor. UI thread.
#include <cstdint>

// True when the key was one of them (and the monitor was toggled).
bool ToggleDebugMonitorByKey(uint32_t key);
