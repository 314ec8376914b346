#pragma once
// UI_PAGE_MainPage ("MainPage"): the operator's synoptic of the dryer. The mode buttons (or, in
// maintenance, the one "Exit maintenance" button), the entries to the information and settings
// screens and to maintenance, the fan and exhauster speeds, the chamber-purge indicators, one
// toggle per heating field with its fan count-down, the simulation and exit-control toggles,
// the drive-ready and pressure-switch LEDs, the belt arrows, the status line and, with
// "-Release2", the measured temperatures. Its declarations follow the settings at each build;
// the background follows the exit type and the drying cycle.
// UI thread only; the machine fields it reads are written by the loop thread.
#include <cstdint>

#include "gui/KXFpage.h"

class UI_PAGE_MainPage : public KXFpage {
public:
    // The fans' minimum off time before a field may light again, and the purge count-downs.
    static constexpr int64_t FAN_OFF_MS = 5000;
    static constexpr int64_t PURGE_MS = 70000;
    static constexpr int64_t EXHAUSTER_OFF_MS = 50000;

    UI_PAGE_MainPage();
    void PaintBackground(KXFwnd* host) override;
    void Update(uint8_t periodic) override;
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;

    // The index into the panel's backgrounds for the settings, or -1 for none (a setting out of
    // range).
    static int BackgroundIndex();

    // Kept for the program's life, not reset when the page is left.
    int32_t m_ArrowPhase = 0;   // 0 .. 3: which of the belt arrows show in Automatic
    bool m_Blink = false;       // inverted at each refresh: the photocell LED's blink

private:
    void SetMode(int32_t state, const char* status, int32_t beeps);
    void ToggleField(int field);
};

extern UI_PAGE_MainPage theMainPage;
