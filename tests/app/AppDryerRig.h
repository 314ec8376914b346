// The application object over the simulated dryer in-process (loopback, virtual clock): the
// dryer rig's simulator and program folder, a machine of the test's own, a parameter registry of
// its own (its saver not started) and a QezApp running that machine with those parameters. The
// test boots it (QezApp::DeclareParameters, QezApp::Boot); the end stops the automation and frees
// the parameters, which the program never frees.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ParameterDeclarations.h"
#include "app/QezApp.h"
#include "e2e/DryerRig.h"
#include "framework/Parm.h"
#include "machine/Machine.h"
#include "platform/Process.h"

// Frees the parameters of the declaration table that a registry holds (the program never frees
// them).
inline void FreeDryerParameters(Parms& parms) {
    for (const ParameterDeclaration& d : theParameterDeclarations) {
        Parm* p = d.id ? parms.FindById(d.id) : parms.FindByName(d.key);
        if (!p || p == &theNullParm) continue;   // none declared: ids beyond the table give the null one
        delete[] p->m_Options;
        delete p;
    }
}

class AppDryerRig : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> args = {"dryer-panel", "-gateway_ip=" + rig.addressTemplate};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        plat::SetCommandLine(int(argv.size()), argv.data());
        rig.machine = std::make_unique<MACHINE>();
        qez = std::make_unique<QezApp>(rig.machine.get(), &parms);
    }
    void TearDown() override {
        rig.Shutdown();
        FreeDryerParameters(parms);
        qez.reset();
    }
    MACHINE& M() { return *rig.machine; }

    e2e::DryerRig rig;
    Parms parms{nullptr, false};
    std::unique_ptr<QezApp> qez;
};
