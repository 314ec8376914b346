#pragma once
// "Setup": the machine settings the operator may change, one line each (label, value field,
// unit), laid out by the start-up options: a paper-only machine has no exit, cycle or third-pass
// lines; "-Release2" adds the chamber temperatures and the fold dimension. The refresh enables
// the exit-type and drying-cycle fields; the fan and exhauster speeds reach the drives' jog
// speeds at once. Includes "MenuSettings". UI thread.
#include <cstdint>

#include "gui/KXFpage.h"

class MACHINE;

// The fold-dimension line's label (no other row of the page uses it).
inline constexpr int32_t ID_TEXT_FOLD_DIMENSION = 489;

class UI_PAGE_Setup final : public KXFpage {
public:
    static constexpr double LINE_STEP = 0.7;   // grid units between lines; the first at 0.7

    UI_PAGE_Setup();
    void Update(uint8_t periodic) override;
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;

    // The jog speed of an ATV340 drive for a speed in percent: 100 % = 1500, truncated.
    static int32_t DriveSpeed(double percent);
    // The fan speed to both fan drives and the exhauster speed to its drive, unless a chamber
    // purge owns the speeds; a missing drive is skipped.
    static void WriteFanSpeeds(MACHINE& m);
    static void WriteExhausterSpeed(MACHINE& m);
};

extern UI_PAGE_Setup theSetupPage;
