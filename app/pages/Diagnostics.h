#pragma once
// "Diagnostics": the manual jog screen. Hold-to-run arrows write the machine's jog requests
// (set while an arrow is held in Manual, cleared on its release), LEDs show the drives' ready
// state and two exit sensors. UI thread; the request bytes are read by the loop's jog tasks.
#include <cstdint>

#include "gui/KXFpage.h"

class UI_PAGE_Diagnostics : public KXFpage {
public:
    UI_PAGE_Diagnostics();
    void OnLeave() override;
    void Update(uint8_t periodic) override;
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;

    uint8_t m_Blink = 0;   // inverted at every refresh: the sensor LEDs blink at 1 Hz
};

extern UI_PAGE_Diagnostics theDiagnosticsPage;
