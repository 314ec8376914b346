#pragma once
// A servo drive whose alarms are recorded as well (they still take the base's road).
#include <tuple>
#include <vector>

#include "automation/LXM32.h"

class RecordingLXM32 : public LXM32 {
public:
    using LXM32::LXM32;
    void RaiseAlarm(int code, int sub1, int sub2) override {
        alarms.emplace_back(code, sub1, sub2);
        LXM32::RaiseAlarm(code, sub1, sub2);
    }
    std::vector<int> Codes() const {
        std::vector<int> c;
        for (auto& a : alarms) c.push_back(std::get<0>(a));
        return c;
    }
    void SetPosReg1Public(int32_t v) { SetPosReg1(v); }
    void SetPosReg2Public(int32_t v) { SetPosReg2(v); }
    std::vector<std::tuple<int, int, int>> alarms;
};

