#pragma once
// The machine's few calls upward: the page switch that the emergency task asks for, the copy of
// the set points into the controllers that the panel makes, and the application state. The
// application installs its host once its panel exists; until then (and in a program without
// screens) a default host serves: no page switch, the set points copied directly, the state kept
// in theKXFapp->m_AppState (or in a field of its own when there is no application object).
#include <cstdint>

class MACHINE;

// AppState, one integer of the application object.
enum : int32_t {
    APP_STARTING = 0,
    APP_READY = 1,
    APP_AXIS_INIT = 2,
    APP_RUNNING = 3,
    APP_MAINTENANCE = 5,
    APP_CLOSING = 8,
};

class MachineHost {
public:
    virtual ~MachineHost() = default;
    // Called on the automation loop thread: hand the switch to the UI thread and return at once
    // (never wait for the UI thread here).
    virtual void ShowPage(const char* pageName) = 0;
    // Called by MACHINE::InitControl on the boot thread: the panel's value-changed operation,
    // which copies the two set points into the two controllers.
    virtual void CopySetPoints(MACHINE& machine) = 0;
    // The application's AppState; any thread.
    virtual int32_t GetAppState() = 0;
    virtual void SetAppState(int32_t state) = 0;
};

// Installs the host (not owned; nullptr restores the default). The host must outlive the
// machine's tasks and the axis-reset thread.
void InstallMachineHost(MachineHost* host);
// The installed host, or the default one.
MachineHost& TheMachineHost();
