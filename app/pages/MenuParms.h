#pragma once
// "MenuParms": the maintenance menu, the column of buttons on the left edge that every
// maintenance page includes (tools, parameters, PIDs, the three motion pages, back). UI thread.
#include "gui/KXFpage.h"

class UI_PAGE_MenuParms : public KXFpage {
public:
    UI_PAGE_MenuParms();
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;
};

extern UI_PAGE_MenuParms theMenuParmsPage;
