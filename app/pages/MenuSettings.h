#pragma once
// "MenuSettings": the settings screens' menu strip in the left column (machine settings, system
// settings, back to the main page). Never shown alone: "Setup" and "SystemSettings" include it,
// and it handles its own three buttons from behind them on the page stack. UI thread.
#include "gui/KXFpage.h"

class UI_PAGE_MenuSettings final : public KXFpage {
public:
    UI_PAGE_MenuSettings();
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;
};

extern UI_PAGE_MenuSettings theMenuSettingsPage;
