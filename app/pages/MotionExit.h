#pragma once
// "MotionExit": the exit drives' groups, the plaiter pull, the pendulum (with "-Release2") and
// the winder, the pendulum test run and the exit compensator's inputs. UI thread.
#include "app/pages/MotionPage.h"

class UI_PAGE_MotionExit : public MotionPage {
public:
    UI_PAGE_MotionExit();
    void Build(KXFpage* target) override;
    bool OnCommand(int id, bool asynchronous) override;

protected:
    uint32_t ReadyMaskNow() const override;
    void UpdateExtra() override;
};

extern UI_PAGE_MotionExit theMotionExitPage;
