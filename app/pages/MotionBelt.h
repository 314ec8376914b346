#pragma once
// "MotionBelt": the main belt's and the third pass's drive groups, the belt's key, centring,
// safety and printer inputs and two raw analog readings. UI thread.
#include "app/pages/MotionPage.h"

class UI_PAGE_MotionBelt : public MotionPage {
public:
    UI_PAGE_MotionBelt();
    void Build(KXFpage* target) override;

protected:
    uint32_t ReadyMaskNow() const override;
    void UpdateExtra() override;
};

extern UI_PAGE_MotionBelt theMotionBeltPage;
