#pragma once
// "MotionFans": the first fan's and the exhauster's drive groups, run by hand at their speed
// fields, with the heating and air inputs. UI thread.
#include "app/pages/MotionPage.h"

class UI_PAGE_MotionFans : public MotionPage {
public:
    UI_PAGE_MotionFans();
    void Build(KXFpage* target) override;

protected:
    uint32_t ReadyMaskNow() const override;
};

extern UI_PAGE_MotionFans theMotionFansPage;
