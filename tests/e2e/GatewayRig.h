// The PC's gateway link against the line simulator on a loopback address of the test's own:
// a fresh fieldbus with the real link, "-gateway_ip=" pointing at the simulator, short reply
// waits, and the virtual clock for the bring-up's pauses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "automation/FieldBus.h"
#include "automation/RIQ204.h"
#include "framework/Log.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "sim/SimGateway.h"
#include "support/Loopback.h"

struct GatewayRig {
    explicit GatewayRig(int gatewayNumber = 2, sim::GatewayOptions options = {}, std::vector<std::string> extraArgs = {}) {
        addressTemplate = FreeTemplate(gatewayNumber);
        std::vector<std::string> args = {"dryer-panel", "-gateway_ip=" + addressTemplate};
        for (auto& a : extraArgs) args.push_back(a);
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        plat::SetCommandLine(int(argv.size()), argv.data());
        RIQ204::s_CommandTimeoutMs = 1000;
        RIQ204::s_UploadTimeoutMs = 1000;
        RIQ204::s_ConnectTimeoutMs = 1000;
        ResetBus();
        options.number = gatewayNumber;
        options.addressTemplate = addressTemplate;
        gateway = std::make_unique<sim::SimGateway>(options);
    }
    ~GatewayRig() {
        // A failed test shows the link's log, which tells what the link saw.
        if (::testing::Test::HasFailure()) {
            for (int32_t i = std::max(0, theLog.WriteCount() - 400); i < theLog.WriteCount(); ++i) {
                LogEntry e;
                if (theLog.CopyEntry(i, e)) fprintf(stderr, "log: %s\n", e.text);
            }
        }
        theFieldBus.Stop();
        theFieldBus.DeleteAll();
        gateway->Stop();
        RIQ204::s_CommandTimeoutMs = 5000;
        RIQ204::s_UploadTimeoutMs = 15000;
        RIQ204::s_ConnectTimeoutMs = 3000;
    }

    // The test's own address template, or another one of its own when a test elsewhere (another
    // checkout's copy of it, a hash that met another's) holds the ports of the first: gateways
    // `number` and `number + 1` must be free on both ports.
    static std::string FreeTemplate(int number) {
        std::string t;
        for (int salt = 0; salt < 50; ++salt) {
            t = LoopbackTemplate(salt ? std::to_string(salt) : std::string());
            bool free = true;
            for (int n = number; n <= number + 1 && free; ++n) {
                const std::string a = plat::FormatAddress(t, n);
                for (uint16_t port : {riq::COMMAND_PORT, riq::DATA_PORT}) {
                    const int fd = plat::TcpListen(a.c_str(), port);
                    free = free && fd >= 0;
                    plat::CloseSocket(fd);
                }
            }
            if (free) break;
        }
        return t;
    }

    static void ResetBus() {
        theFieldBus.DeleteAll();
        theFieldBus.~FieldBus();
        new (&theFieldBus) FieldBus();
        theFieldBus.InstallGatewayLink(RiqGatewayLink());
        if (theFieldBus.m_LogChannel == 0) theFieldBus.m_LogChannel = theLog.RegisterChannel("FieldBus");
    }

    // A node without a device at "tirek_riq:<gateway>->can<line>:<id>" with rx receive and tx
    // transmit PDOs of its own.
    ACC_DEV* AddNode(const char* name, int gatewayNumber, int line, int nodeId, int rx, int tx,
                     uint8_t firstConfigByte = 0) {
        char address[64];
        snprintf(address, sizeof address, "tirek_riq:%d->can%d:%d", gatewayNumber, line, nodeId);
        ACC_DEV* node = theFieldBus.AddDevice(name, address, nullptr);
        if (!node) return nullptr;
        for (int i = 0; i < rx; ++i) node->AddRxPdo(nullptr, 0, 0);
        for (int i = 0; i < tx; ++i) node->AddTxPdo(nullptr, 0);
        node->m_NodeConfig[0] = firstConfigByte;
        return node;
    }

    plat::ScopedVirtualClock clock;
    std::string addressTemplate;
    std::unique_ptr<sim::SimGateway> gateway;
};

// Log lines written since a given line count that contain a text.
inline int CountLines(int32_t since, const char* text) {
    int n = 0;
    for (int32_t i = since; i < theLog.WriteCount(); ++i) {
        LogEntry e;
        if (theLog.CopyEntry(i, e) && strstr(e.text, text)) ++n;
    }
    return n;
}

// Polls a condition every millisecond for at most timeoutMs of real time.
template <class Pred> bool WaitUntil(Pred pred, int timeoutMs = 5000) {
    for (int i = 0; i < timeoutMs; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// The progress texts of FieldBus::Connect.
inline std::vector<std::string>& ProgressTexts() {
    static std::vector<std::string> texts;
    return texts;
}
inline void RecordProgress(const char* text) { ProgressTexts().push_back(text); }
