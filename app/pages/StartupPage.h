#pragma once
// UI_PAGE_StartupPage ("StartupPage"): the first screen, and the one the system returns to after
// an emergency, a fault-box restart or the end of maintenance. It shows the boot picture, the
// status line, "Initialize" (the axis initialisation) while the machine is ready with both
// emergency chains closed, "Maintenance" once the boot is done and the emergency picture while a
// chain is open. After sixteen refreshes in a row with the machine ready and the chains closed it
// starts the axis initialisation by itself; once the axes run it hands over to "MainPage".
// UI thread only; the machine fields it reads are written by the boot and loop threads.
#include <cstdint>

#include "gui/KXFpage.h"

class UI_PAGE_StartupPage : public KXFpage {
public:
    // Refreshes with the chains closed and the machine ready before the automatic start.
    static constexpr int16_t AUTO_START_TICKS = 16;

    UI_PAGE_StartupPage();
    void PaintBackground(KXFwnd* host) override;
    void OnEnter() override;
    void Update(uint8_t periodic) override;
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;

private:
    // The status line, the panel shown at once, the axis initialisation and its three beeps;
    // nothing while an initialisation already runs.
    void StartAxisInitialisation(const char* status);
};

extern UI_PAGE_StartupPage theStartupPage;
