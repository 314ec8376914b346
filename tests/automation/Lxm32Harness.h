#pragma once
// A servo drive on a scripted access node, run cycle by cycle on the virtual clock: the test
// plays the drive by setting the images it sends (statusword, mode display, positions, speed,
// position-register status) and reads what the panel sent back.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <ostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "FakeAccessNode.h"
#include "automation/LXM32.h"
#include "support/RecordingLxm32.h"
#include "platform/Clock.h"

inline void PrintTo(const SdoRecord& r, std::ostream* os) {
    char head[40];
    snprintf(head, sizeof head, "%c %04X:%02X/%d", r.kind, r.index, r.sub, r.len);
    *os << head;
    for (uint8_t b : r.bytes) {
        char x[4];
        snprintf(x, sizeof x, " %02X", b);
        *os << x;
    }
}

// A fake node whose reads of some objects answer from a script, one answer per read (an empty
// answer refuses the read), before they fall back on the object store.
class ScriptedNode : public FakeAccessNode {
public:
    using FakeAccessNode::FakeAccessNode;

    void Script(uint16_t index, uint8_t sub, std::vector<std::vector<uint8_t>> answers) {
        std::lock_guard<std::mutex> l(mutex);
        for (auto& a : answers) script[{index, sub}].push_back(std::move(a));
    }
    int ReadSDO(uint16_t index, uint8_t sub, int len, void* buffer, bool report) override {
        std::vector<uint8_t> answer;
        {
            std::lock_guard<std::mutex> l(mutex);
            auto it = script.find({index, sub});
            if (it == script.end() || it->second.empty()) {
                // fall through to the store below
            } else {
                answer = std::move(it->second.front());
                it->second.pop_front();
                sdo.push_back(SdoRecord{'R', index, sub, len, {}});
                if (answer.empty()) {
                    if (report) theFieldBus.SetError(413, 0, m_NodeId, nullptr);
                    return 0;
                }
                const int n = int(answer.size()) < len ? int(answer.size()) : len;
                memcpy(buffer, answer.data(), size_t(n));
                return n;
            }
        }
        return FakeAccessNode::ReadSDO(index, sub, len, buffer, report);
    }
    // Transfers of one kind to one object, in order.
    int Count(char kind, uint16_t index, uint8_t sub) {
        std::lock_guard<std::mutex> l(mutex);
        int n = 0;
        for (auto& r : sdo) n += r.kind == kind && r.index == index && r.sub == sub;
        return n;
    }
    // Writes since a mark (an index into sdo).
    std::vector<SdoRecord> WritesSince(size_t mark) {
        std::lock_guard<std::mutex> l(mutex);
        std::vector<SdoRecord> w;
        for (size_t i = mark; i < sdo.size(); ++i)
            if (sdo[i].kind == 'W') w.push_back(sdo[i]);
        return w;
    }
    size_t Mark() {
        std::lock_guard<std::mutex> l(mutex);
        return sdo.size();
    }

    std::map<Key, std::deque<std::vector<uint8_t>>> script;

    static ACC_DEV* Create(const char* address) {
        DeviceAddress a;
        if (!ParseDeviceAddress(address, &a)) return nullptr;
        return new ScriptedNode(a);
    }
};

// Statusword values the tests play.
constexpr uint16_t SW_OFF = 0x0040;                    // switch-on disabled
constexpr uint16_t SW_ON = 0x0027;                     // operation enabled, no quick stop
constexpr uint16_t SW_REF = SW_ON | LXM_SW_REFERENCED;

struct Lxm32Rig : ::testing::Test {
    plat::ScopedVirtualClock vc;
    FakeGateway gateway;
    std::unique_ptr<RecordingLXM32> drive;
    ScriptedNode* node = nullptr;

    // What the drive reports in the next cycle.
    uint16_t sw = SW_OFF;
    uint8_t mode = 0;
    int32_t position = 0;
    int32_t speed = 0;
    uint16_t posReg = 0;
    uint32_t updated = 0xF;     // receive PDOs that arrive in each cycle

    void SetUp() override {
        ResetFieldBus();
        GatewayLink link = theFieldBus.m_Gateway;
        link.createNode = &ScriptedNode::Create;
        theFieldBus.InstallGatewayLink(link);
        Make(LXM32::MODEL_I);
    }
    // The bus goes first: it clears the node pointer of each device it still knows.
    void TearDown() override {
        ResetFieldBus();
        drive.reset();
    }
    void Make(uint8_t model) {
        ResetFieldBus();
        drive.reset();
        drive = std::make_unique<RecordingLXM32>("Belt", 14, "tirek_riq:2->can1:14", model);
        node = static_cast<ScriptedNode*>(drive->m_pNode);
        ASSERT_NE(node, nullptr);
        AxisRecord& a = drive->m_Axis[0];
        a.MaxJogSpeed = 3000;
    }

    // One automation cycle of 10 ms with the images the drive reports.
    void Step() {
        uint8_t* rx1 = drive->m_Rx1;
        rx1[0] = uint8_t(sw), rx1[1] = uint8_t(sw >> 8);
        rx1[2] = uint8_t(posReg), rx1[3] = uint8_t(posReg >> 8);
        for (int i = 0; i < 4; ++i) rx1[4 + i] = uint8_t(uint32_t(position) >> (8 * i));
        drive->m_Rx2[0] = mode;
        for (int i = 0; i < 4; ++i) {
            drive->m_Rx3[i] = uint8_t(uint32_t(position) >> (8 * i));
            drive->m_Rx3[4 + i] = uint8_t(uint32_t(speed) >> (8 * i));
        }
        node->m_RxUpdated = updated;
        drive->ReadInputs();
        drive->Cycle();
        vc.clock.AdvanceMs(10);
    }
    void StepFor(int ms) {
        for (int t = 0; t < ms; t += 10) Step();
    }
    bool Done() { return drive->m_Axis[0].hDone->IsSet(); }
    bool Busy() { return drive->IsBusy(0); }
    uint16_t Cw() { return drive->Controlword(); }
};
