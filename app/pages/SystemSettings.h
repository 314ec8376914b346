#pragma once
// "SystemSettings": the language of the screens and the date and time of the system clock. The
// fields always show the clock (UTC on the embedded panel, local time elsewhere); only on the
// embedded panel does an entered date or time set the clock, through the platform's setter.
// Includes "MenuSettings". UI thread.
#include <cstdint>

#include "gui/KXFpage.h"

// Setting the clock needs this access level: the clock stamps every log line and alarm, so it
// is a maintenance task, as are the presence settings and leaving the program.
inline constexpr int CLOCK_ACCESS_LEVEL = 2;

class UI_PAGE_SystemSettings final : public KXFpage {
public:
    UI_PAGE_SystemSettings();
    void Update(uint8_t periodic) override;
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;

private:
    static void SelectLanguage();
    static void SetDate();
    static void SetTime();
};

extern UI_PAGE_SystemSettings theSystemSettingsPage;
