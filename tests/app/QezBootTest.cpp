// The application's boot against the simulated dryer in-process (loopback, virtual clock): to
// "Ready!" with the full dryer, and a failed start (no gateway answers) that leaves the program on
// "Initialization failed!" with exactly one fault for the operator and no device reaching a
// freed access node.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ParameterDeclarations.h"
#include "app/QezApp.h"
#include "automation/KXFdrv.h"
#include "e2e/DryerRig.h"
#include "framework/Errors.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "machine/Machine.h"

namespace {

class AppBoot : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> args = {"dryer-panel", "-gateway_ip=" + rig.addressTemplate};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        plat::SetCommandLine(int(argv.size()), argv.data());
        rig.machine = std::make_unique<MACHINE>();
        qez = std::make_unique<QezApp>(rig.machine.get(), &parms);
        m_LogMark = theLog.WriteCount();
    }
    void TearDown() override {
        rig.Shutdown();
        // The parameters are freed here (the program never frees them).
        for (const ParameterDeclaration& d : theParameterDeclarations) {
            Parm* p = d.id ? parms.FindById(d.id) : parms.FindByName(d.key);
            if (!p) continue;
            delete[] p->m_Options;
            delete p;
        }
        qez.reset();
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
    MACHINE& M() { return *rig.machine; }

    e2e::DryerRig rig;
    Parms parms{nullptr, false};
    std::unique_ptr<QezApp> qez;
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
