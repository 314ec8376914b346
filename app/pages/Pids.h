#pragma once
// "Pids": the live view and the tuning of the split controller ("PID stacco", belt speed from
// the media distance) and the exit compensator ("PID ballerino"), side by side. UI thread; the
// controllers' values are written by the loop thread and read here whole.
#include <cstdint>

#include "gui/KXFpage.h"

class UI_PAGE_Pids : public KXFpage {
public:
    UI_PAGE_Pids();
    void Update(uint8_t periodic) override;
    bool OnCommand(int id, bool asynchronous) override;
    void Build(KXFpage* target) override;
};

extern UI_PAGE_Pids thePidsPage;
