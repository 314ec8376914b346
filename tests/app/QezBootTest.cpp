// The application's boot against the simulated dryer in-process (loopback, virtual clock): to
// "Ready!" with the full dryer, and a failed start (no gateway answers) that leaves the program on
// "Initialization failed!" with exactly one fault for the operator and no device reaching a
// freed access node.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppDryerRig.h"
#include "automation/KXFdrv.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "machine/Machine.h"

namespace {

class AppBoot : public AppDryerRig {
protected:
    void SetUp() override {
        AppDryerRig::SetUp();
        m_LogMark = theLog.WriteCount();
    }
    // The records posted so far (no panel takes them here), freed.
    std::vector<int> Posted() {
        std::vector<int> codes;
        while (ErrorRecord* r = TakeQueuedErrorRecord()) {
            codes.push_back(r->head.code);
            FreeErrorRecord(r);
        }
        return codes;
    }
    bool Logged(const std::string& line) const {
        for (int32_t i = m_LogMark; i < theLog.WriteCount(); ++i) {
            LogEntry e;
            if (theLog.CopyEntry(i, e) && line == e.text) return true;
        }
        return false;
    }

    int32_t m_LogMark = 0;
};

TEST_F(AppBoot, TheFullDryerBootsToReady) {
    qez->DeclareParameters();
    qez->Boot();
    EXPECT_TRUE(qez->m_BootDone.load());
    EXPECT_EQ(M().StatusText(), "Ready!");
    EXPECT_EQ(qez->m_AppState.load(), APP_READY);
    EXPECT_EQ(M().m_Ready.load(), 1);
    EXPECT_TRUE(Logged("Booting Version 1.20"));
    EXPECT_TRUE(Logged("Loading parms..."));
    EXPECT_TRUE(parms.IsLoaded());
    // The demo files reached the machine: the full dryer's devices exist.
    EXPECT_NE(M().m_pIO112, nullptr);
    EXPECT_NE(M().m_pBelt, nullptr);
    // The set points went through the host into the controllers.
    EXPECT_DOUBLE_EQ(M().m_PidStacco.setPoint.load(), double(M().m_SetPointStacco));
    rig.Pace(&M());
    rig.RunMs(200);
    EXPECT_EQ(M().m_Running.load(), 1);
    std::vector<int> codes = Posted();
    EXPECT_TRUE(codes.empty()) << "first posted: " << codes.front();
}

TEST_F(AppBoot, NoGatewayFailsWithOneFaultAndNoNodeLeft) {
    rig.gateway->Stop();   // every connection is refused
    qez->DeclareParameters();
    qez->Boot();
    EXPECT_EQ(M().StatusText(), "Initialization failed!");
    EXPECT_EQ(qez->m_AppState.load(), APP_STARTING);
    EXPECT_EQ(M().m_Ready.load(), 0);
    const std::vector<int> codes = Posted();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], 441);
    // The access nodes are gone and no device still points at one: a reset from a screen finds
    // the device without its node and does nothing.
    KXFdrv* devices[] = {M().m_pIO112, M().m_pBelt, M().m_pThirdPass, M().m_pPlaiterPull, M().m_pWinder,
                         M().m_pFan1, M().m_pFan2, M().m_pExauster};
    int present = 0;
    for (KXFdrv* d : devices) {
        if (!d) continue;
        ++present;
        EXPECT_EQ(d->m_pNode, nullptr) << d->m_Name;
        d->ResetFault();
    }
    EXPECT_GT(present, 0);
}

} // namespace
