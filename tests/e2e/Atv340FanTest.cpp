// A fan drive through the gateway link against the simulated ATV340 on loopback: bring-up with
// the parameter download, a jog to a speed and back to 0, an injected fault raised as the drive
// error and cleared by the fault reset, a warning, and a refused read during the download.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GatewayRig.h"
#include "support/FanConfigFile.h"
#include "support/TempFolder.h"
#include "automation/ATV340.h"
#include "framework/Errors.h"
#include "framework/KXFapp.h"
#include "sim/Atv340Model.h"

namespace {

using sim::Atv340Model;

// Records the alarms that reach the application (the test thread runs the cycles).
struct AlarmApp : KXFapp {
    struct Seen {
        int code, sub1, sub2;
    };
    std::vector<Seen> seen;
    bool SetError(ErrorRecord* r) override {
        seen.push_back(Seen{r->head.code, r->head.sub1, r->head.sub2});
        return false;
    }
    bool Saw(int code, int sub1) const {
        for (const Seen& s : seen)
            if (s.code == code && s.sub1 == sub1) return true;
        return false;
    }
};

struct FanRig : GatewayRig {
    AlarmApp app;
    TempFolder folder{"atv340e2e"};
    ScopedChdir inside;
    Atv340Model* model = nullptr;
    ATV340* drive = nullptr;

    FanRig() {
        // A fast ramp: 1500 in 50 ms.
        model = gateway->AddNode(0, 12, std::make_unique<Atv340Model>(0x3216, 30000));
        EXPECT_TRUE(folder.Made());
        EXPECT_TRUE(inside.Enter(folder.Path()));
        EXPECT_TRUE(WriteFanConfigFile());
        EXPECT_TRUE(gateway->Start());
        drive = CreateATV340("Fan1", 12, "tirek_riq:2->can0:12");
        drive->Set("ConfigFile", kFanConfigFile);
    }
    ~FanRig() {
        theFieldBus.Stop();
        theFieldBus.DeleteAll();
        delete drive;
        ClearErrorRegistry();
        EXPECT_TRUE(inside.Leave());
        EXPECT_TRUE(folder.Remove());
    }

    // One automation cycle of this one device, woken by received process data or after 2 ms.
    void Cycle() {
        theFieldBus.m_PdoEvent.Wait(2);
        theFieldBus.ResetSdoStats();
        theFieldBus.CycleRx();
        drive->ReadInputs();
        drive->CopyInputs();
        drive->Cycle();
        drive->CopyOutputs();
        drive->BeforeSend();
        theFieldBus.CycleTx();
    }
    // Cycles until pred() holds (at most about 10 s).
    template <class Pred> bool CycleUntil(Pred pred, int maxCycles = 5000) {
        for (int i = 0; i < maxCycles; ++i) {
            Cycle();
            if (pred()) return true;
        }
        return false;
    }
    template <class F> auto OnModel(F f) {
        auto lock = gateway->Lock();
        return f(*model);
    }
    std::string Message(const char* key) {
        char buffer[128] = {};
        drive->Get(key, buffer, int(sizeof buffer));
        return buffer;
    }
    // Starts a positive jog and cycles until the drive runs at the speed.
    bool JogAt(int32_t speed) {
        drive->Jog(0, true, 1, speed, KXF_KEEP, KXF_KEEP);
        return CycleUntil([&] { return drive->m_Axis[0].ActualSpeed.load() == speed; });
    }
    // Brought up and ready: the fault reset of the configuration leaves the drive ready to
    // switch on.
    bool BringUp() {
        if (!theFieldBus.Connect(nullptr)) return false;
        return CycleUntil([&] { return drive->m_Axis[0].Ready.load() == 1; });
    }
};

TEST(Atv340Fan, BringUpDownloadsTheDifferencesOnceAndReadsTheIdentity) {
    FanRig rig;
    rig.OnModel([](Atv340Model& m) {
        m.SetStoredName("Old");
        m.Store().Seed(0x2001, 5, 1500, 2);   // as in the file
        m.Store().Seed(0x203C, 2, 100, 2);    // differs
    });
    EXPECT_EQ(rig.OnModel([](Atv340Model& m) { return m.GetState(); }), Atv340Model::State::SwitchOnDisabled);
    ASSERT_TRUE(rig.BringUp()) << theFieldBus.GetError().code;
    EXPECT_STREQ(rig.drive->m_Version, "ATV340 V3.2 IE16");
    rig.OnModel([](Atv340Model& m) {
        EXPECT_EQ(m.StoredName(), "Fan1-ATV340-02");
        EXPECT_EQ(m.Store().Value(0x203C, 2), 30u);
        EXPECT_EQ(m.Store().WriteCount(0x2001, 5), 0);
        EXPECT_EQ(m.Store().WriteCount(0x2000, 7), 1);
        EXPECT_EQ(m.Saves(), 1);
        // The second messages are mapped and sent no faster than 10 ms.
        EXPECT_EQ(m.Store().Value(0x1A01, 1), 0x20022910u);
        EXPECT_EQ(m.Store().Value(0x1801, 3), 100u);
        EXPECT_EQ(m.GetState(), Atv340Model::State::ReadyToSwitchOn);
        EXPECT_EQ(m.CommandWord(), 6);
    });
    EXPECT_TRUE(rig.app.seen.empty());
    EXPECT_TRUE(rig.CycleUntil([&] { return rig.Message("WarningMessage") == "Ready (RDY)"; }));
}

TEST(Atv340Fan, AJogRunsAtItsSpeedFollowsChangesAndStopsAtZero) {
    FanRig rig;
    ASSERT_TRUE(rig.BringUp()) << theFieldBus.GetError().code;
    AxisRecord& a = rig.drive->m_Axis[0];
    ASSERT_TRUE(rig.JogAt(750));
    rig.OnModel([](Atv340Model& m) {
        EXPECT_EQ(m.GetState(), Atv340Model::State::OperationEnabled);
        EXPECT_EQ(m.CommandWord(), 0x0F);
        EXPECT_EQ(m.ActualSpeed(), 750);
    });
    ASSERT_TRUE(rig.CycleUntil([&] { return rig.Message("WarningMessage") == "Running (RUN)"; }));

    // The speed follows JogSpeed while the jog runs.
    a.JogSpeed = 1200;
    ASSERT_TRUE(rig.CycleUntil([&] { return a.ActualSpeed.load() == 1200; }));

    // Stop: the drive ramps to exactly 0, the jog ends shut down and signalled.
    a.JogSpeed = 0;
    rig.drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    ASSERT_TRUE(rig.CycleUntil([&] { return a.hDone->IsSet(); }));
    EXPECT_EQ(a.ActualSpeed.load(), 0);
    EXPECT_FALSE(rig.drive->IsJogging(0));
    ASSERT_TRUE(rig.CycleUntil([&] {
        return rig.OnModel([](Atv340Model& m) { return m.CommandWord() == 6 && m.ActualSpeed() == 0; });
    }));
    EXPECT_TRUE(rig.app.seen.empty());
}

TEST(Atv340Fan, AnInjectedFaultIsTheDriveErrorAndTheFaultResetClearsIt) {
    FanRig rig;
    ASSERT_TRUE(rig.BringUp()) << theFieldBus.GetError().code;
    AxisRecord& a = rig.drive->m_Axis[0];
    ASSERT_TRUE(rig.JogAt(900));

    rig.OnModel([](Atv340Model& m) {
        m.InjectFault(16, 0x4310, 0x09);
    });
    ASSERT_TRUE(rig.CycleUntil([&] { return rig.app.Saw(500, 16) && a.Fault.load() == 1; }));
    EXPECT_EQ(a.DeviceError.load(), 16);
    EXPECT_EQ(rig.Message("ErrorMessage"), "E16 Drive Overheating (OHF)");
    EXPECT_EQ(rig.drive->CommandState(0), -1);
    EXPECT_EQ(rig.app.seen.size(), 1u);

    // The jog is stopped (the drive stands), then the fault is reset: the drive is ready again.
    a.JogSpeed = 0;
    rig.drive->Jog(0, false, KXF_KEEP, KXF_KEEP, KXF_KEEP, KXF_KEEP);
    ASSERT_TRUE(rig.CycleUntil([&] { return a.hDone->IsSet(); }));
    // The reset runs on a thread of its own, as from the screens, while the cycles go on.
    std::atomic<bool> resetDone{false};
    std::thread resetter([&] {
        EXPECT_TRUE(rig.drive->ResetFault());
        resetDone = true;
    });
    const bool ready = rig.CycleUntil([&] { return resetDone && a.Ready.load() == 1 && a.Fault.load() == 0; });
    resetter.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(a.DeviceError.load(), 0);
    EXPECT_EQ(rig.Message("ErrorMessage"), "");
    EXPECT_EQ(rig.drive->CommandState(0), 0);
    rig.OnModel([](Atv340Model& m) {
        EXPECT_EQ(m.Store().Value(0x2029, 0x16), 0u);
    });

    // A failure without a code is the device failure with the message's code and register.
    rig.OnModel([](Atv340Model& m) {
        m.InjectFault(0, 0x8130, 0x11);
    });
    ASSERT_TRUE(rig.CycleUntil([&] { return rig.app.Saw(418, 0x8130); }));
    EXPECT_EQ(rig.app.seen.back().sub2, 0x11);
    EXPECT_EQ(a.DeviceError.load(), 0);
}

TEST(Atv340Fan, AWarningShowsItsText) {
    FanRig rig;
    ASSERT_TRUE(rig.BringUp()) << theFieldBus.GetError().code;
    rig.OnModel([](Atv340Model& m) {
        m.SetWarning(35);
    });
    ASSERT_TRUE(rig.CycleUntil([&] { return rig.Message("WarningMessage") == "Drive Thermal Warning (THA)"; }));
    rig.OnModel([](Atv340Model& m) {
        m.SetWarning(0);
    });
    ASSERT_TRUE(rig.CycleUntil([&] { return rig.Message("WarningMessage") == "Ready (RDY)"; }));
}

TEST(Atv340Fan, ARefusedReadDuringTheDownloadFailsTheStartAndTheNextStartCompletesIt) {
    FanRig rig;
    rig.OnModel([](Atv340Model& m) {
        m.SetStoredName("Old");
        m.Store().Refuse(0x203C, 2, sim::SDO_ABORT_GENERAL, 1);
    });
    EXPECT_FALSE(theFieldBus.Connect(nullptr));
    EXPECT_TRUE(rig.app.Saw(428, 0));
    rig.OnModel([](Atv340Model& m) {
        EXPECT_EQ(m.StoredName(), "Old");
        EXPECT_EQ(m.Saves(), 0);
    });

    theFieldBus.Stop();
    ASSERT_TRUE(rig.BringUp()) << theFieldBus.GetError().code;
    rig.OnModel([](Atv340Model& m) {
        EXPECT_EQ(m.StoredName(), "Fan1-ATV340-02");
        EXPECT_EQ(m.Store().Value(0x203C, 2), 30u);
        EXPECT_EQ(m.Saves(), 1);
    });
}

} // namespace
