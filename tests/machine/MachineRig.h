#pragma once
// A fresh machine per test on the virtual clock, with recording drives and a recording host.
// The machine's own task table is registered, so every test runs the tasks in their registered
// order; step(ms) advances the clock one millisecond at a time and runs the table after each.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "machine/Machine.h"
#include "platform/Clock.h"

namespace rig {

// A drive that records its commands and keeps its own jog state.
class FakeDrive : public KXFdrv {
public:
    struct JogCall {
        bool start;
        int32_t dir, speed, acc, dec;
    };
    struct MoveCall {
        bool relative;
        int32_t target, speed, acc, dec, anticipation;
    };

    explicit FakeDrive(const char* name, bool ready = true) {
        std::strncpy(m_Name, name, sizeof m_Name - 1);
        m_Axis[0].Ready = ready ? 1 : 0;
    }

    void Jog(int axis, bool start, int32_t dir, int32_t speed, int32_t acc, int32_t dec) override {
        if (axis != 0) return;
        jogs.push_back({start, dir, speed, acc, dec});
        AxisRecord& a = m_Axis[0];
        if (!start && (!jogging || neverStops)) return;
        if (dir != KXF_KEEP) a.JogDir = uint8_t(dir);
        if (speed != KXF_KEEP) a.JogSpeed = speed;
        if (acc != KXF_KEEP) a.JogAcc = acc;
        if (dec != KXF_KEEP) a.JogDec = dec;
        jogging = start;
    }
    void Move(int axis, bool relative, int32_t target, int32_t speed, int32_t acc, int32_t dec,
              int32_t anticipation) override {
        if (axis != 0) return;
        moves.push_back({relative, target, speed, acc, dec, anticipation});
    }
    bool IsJogging(int axis) override { return axis == 0 && jogging; }
    bool ResetFault() override {
        resets.fetch_add(1);
        if (onReset) onReset();
        return true;
    }

    int Starts() const {
        int n = 0;
        for (const JogCall& j : jogs) n += j.start;
        return n;
    }
    int Stops() const { return int(jogs.size()) - Starts(); }
    int32_t Speed() const { return m_Axis[0].JogSpeed.load(); }

    std::vector<JogCall> jogs;
    std::vector<MoveCall> moves;
    bool jogging = false;
    bool neverStops = false;   // a drive that never reports the end of its jog
    std::atomic<int> resets{0};
    std::function<void()> onReset;
};

// The upward interface, recorded.
class RecordingHost : public MachineHost {
public:
    void ShowPage(const char* name) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        pages.emplace_back(name);
    }
    void CopySetPoints(MACHINE& machine) override {
        copies.fetch_add(1);
        machine.CopySetPointsToControllers();
    }
    int32_t GetAppState() override { return appState.load(); }
    void SetAppState(int32_t s) override {
        appState.store(s);
        std::lock_guard<std::mutex> lock(m_Lock);
        appStates.push_back(s);
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_Lock);
        appState = APP_STARTING;
        copies = 0;
        pages.clear();
        appStates.clear();
    }
    std::vector<std::string> Pages() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return pages;
    }

    std::atomic<int32_t> appState{APP_STARTING};
    std::atomic<int> copies{0};
    std::vector<std::string> pages;
    std::vector<int32_t> appStates;

private:
    std::mutex m_Lock;
};

// The machine with its alarms recorded (codes as they reach the machine's OnError).
class TestMachine : public MACHINE {
public:
    bool OnError(ErrorRecord* record) override {
        alarms.push_back(record ? record->head.code : -1);
        if (record) {
            flags.push_back(record->head.flags);
            messages.emplace_back(record->message);
        }
        return MACHINE::OnError(record);
    }
    int AlarmCount(int code) const {
        int n = 0;
        for (int c : alarms) n += c == code;
        return n;
    }
    std::vector<int> alarms;
    std::vector<int32_t> flags;
    std::vector<std::string> messages;
};

// Rising edges of a sampled signal: (index of the first 1, number of 1 samples).
inline std::vector<std::pair<int, int>> Pulses(const std::vector<uint8_t>& samples) {
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] && (i == 0 || !samples[i - 1])) out.push_back({int(i), 0});
        if (samples[i]) out.back().second++;
    }
    return out;
}

class MachineRig : public ::testing::Test {
protected:
    void SetUp() override {
        // Start away from tick 0 (a timer armed at 0 would read its start as 1 tick later).
        vclock.clock.AdvanceMs(1000);
        host.Reset();
        m_SavedAutomation = theAutomation;
        machine = std::make_unique<TestMachine>();
        machine->RegisterTasks();
        InstallMachineHost(&host);
        MACHINE::RegisterAlarms();   // into this test's application object
    }
    void TearDown() override {
        machine->WaitAxisReset();
        machine.reset();
        theAutomation = m_SavedAutomation;
        InstallMachineHost(nullptr);
        while (ErrorRecord* r = TakeQueuedErrorRecord()) FreeErrorRecord(r);
    }

    // The task table, once, at the present time.
    void cycle() {
        for (const KXFtask& task : machine->m_Tasks) {
            if (!task.fn) break;
            task.fn(task.arg);
        }
    }
    // ms cycles of 1 ms each: advance, then run the tasks.
    void step(int ms) {
        for (int i = 0; i < ms; ++i) {
            vclock.clock.AdvanceMs(1);
            cycle();
        }
    }
    // Steps ms cycles and samples an output after each.
    std::vector<uint8_t> sample(int output, int ms) {
        std::vector<uint8_t> v;
        for (int i = 0; i < ms; ++i) {
            step(1);
            v.push_back(machine->Out(output));
        }
        return v;
    }
    void set(int input, uint8_t value) { machine->SetIn(input, value); }
    uint8_t out(int output) const { return machine->Out(output); }
    int32_t state() const { return machine->m_State.load(); }

    plat::ScopedVirtualClock vclock;
    KXFapp app;   // the error road needs the application object
    RecordingHost host;
    std::unique_ptr<TestMachine> machine;

private:
    KXFauto* m_SavedAutomation = nullptr;
};

} // namespace rig
