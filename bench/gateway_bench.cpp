// The gateway link against the line simulator on loopback (Google Benchmark):
// - one SDO read through the link (command mutex, 64-byte request and reply, the simulator's
//   node store) beside a bare TCP request/reply of the same 64 bytes (target: at most 1.5x);
// - PDO records from the simulator through the receive thread, as fast as they come, with the
//   headroom over the rate the machine's devices produce;
// - the devices' rates with the loop's ring consumption (woken by the process-data event or its
//   1 ms tick): no fault 425, and
//   the fullest a ring got.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "automation/FieldBus.h"
#include "automation/RIQ204.h"
#include "framework/Log.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "sim/SimGateway.h"

namespace {

constexpr const char* kTemplate = "127.0.%d.250";
constexpr const char* kBareAddress = "127.0.1.250";
constexpr uint16_t kBarePort = 50100;

// PDO records per second the machine's devices produce at most: three ATV340 with two messages
// of 10 ms inhibit; five LXM32 with messages 1 and 2 on every change (taken as every
// millisecond), message 3 every 250 ms and message 4 every 10 ms; the I/O head's four modules
// every 10 ms.
constexpr int kFans = 3, kServos = 5;
constexpr double kDeviceRate = kFans * 2 * 100.0 + kServos * (2 * 1000.0 + 4.0 + 100.0) + 4 * 100.0;

// The link up against the simulator: gateway 2 with the given nodes.
struct LinkRig {
    explicit LinkRig(int nodes, bool direct) {
        const char* argv[] = {"gateway_bench", "-no_watchdog", "-gateway_ip=127.0.%d.250"};
        plat::SetCommandLine(3, argv);
        theFieldBus.DeleteAll();
        theFieldBus.~FieldBus();
        new (&theFieldBus) FieldBus();
        theFieldBus.InstallGatewayLink(RiqGatewayLink());
        theFieldBus.m_LogChannel = theLog.RegisterChannel("FieldBus");
        gateway = std::make_unique<sim::SimGateway>(sim::GatewayOptions{.number = 2, .addressTemplate = kTemplate, .stepUs = 0});
        for (int i = 0; i < nodes; ++i) {
            sim::SimNode* m = gateway->AddNode(i < 4 ? 0 : 1, 1 + i, std::make_unique<sim::SimNode>());
            m->Store().Seed(0x6041, 0, 0x1237, 2);
            char address[48];
            snprintf(address, sizeof address, "tirek_riq:2->can%d:%d", i < 4 ? 0 : 1, 1 + i);
            ACC_DEV* node = theFieldBus.AddDevice("Bench", address, nullptr);
            for (int n = 0; n < 4; ++n) node->AddRxPdo(nullptr, 0, direct ? PDO_DIRECT : 0);
            this->nodes.push_back(node);
        }
        ok = gateway->Start() && theFieldBus.Connect(nullptr);
    }
    ~LinkRig() {
        theFieldBus.Stop();
        theFieldBus.DeleteAll();
        gateway->Stop();
    }
    std::unique_ptr<sim::SimGateway> gateway;
    std::vector<ACC_DEV*> nodes;
    bool ok = false;
};

void BM_SdoReadThroughTheLink(benchmark::State& state) {
    LinkRig rig(1, false);
    if (!rig.ok) {
        state.SkipWithError("the link did not come up");
        return;
    }
    uint8_t buf[2];
    for (auto _ : state) {
        if (rig.nodes[0]->ReadSDO(0x6041, 0, 2, buf, true) != 2) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_SdoReadThroughTheLink)->UseRealTime();

// The reference: a server thread that answers every 64 bytes with 64 bytes.
void BM_BareTcpRoundTrip64(benchmark::State& state) {
    const int listener = plat::TcpListen(kBareAddress, kBarePort);
    if (listener < 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::thread server([listener] {
        const int fd = plat::TcpAccept(listener, 5000);
        if (fd < 0) return;
        plat::SetNoDelay(fd);
        uint8_t b[64];
        while (plat::RecvAll(fd, b, 64) == 64 && plat::SendAll(fd, b, 64) == 64) {
        }
        plat::CloseSocket(fd);
    });
    const int fd = plat::TcpConnect(kBareAddress, kBarePort, 3000);
    plat::SetNoDelay(fd);
    uint8_t req[64] = {3}, reply[64];
    for (auto _ : state) {
        if (plat::SendAll(fd, req, 64) != 64 || plat::RecvAll(fd, reply, 64) != 64) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    plat::ShutdownSocket(fd);
    plat::CloseSocket(fd);
    server.join();
    plat::CloseSocket(listener);
}
BENCHMARK(BM_BareTcpRoundTrip64)->UseRealTime();

// Records through the receive thread as fast as the simulator sends them (direct PDOs: no ring
// limit), in records per second, and that rate over the devices' rate.
void BM_PdoRecordsThroughTheReceiveThread(benchmark::State& state) {
    LinkRig rig(1, true);
    if (!rig.ok) {
        state.SkipWithError("the link did not come up");
        return;
    }
    constexpr int kBatch = 93 * 100;   // 100 full packets
    uint64_t records = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const uint32_t start = rig.nodes[0]->m_RxCount.load();
        rig.gateway->Flood(0, 1, 1, kBatch);
        while (rig.nodes[0]->m_RxCount.load() - start < uint32_t(kBatch)) std::this_thread::yield();
        records += kBatch;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetItemsProcessed(int64_t(records));
    state.counters["headroom"] = seconds > 0 ? records / seconds / kDeviceRate : 0;
    state.counters["device_rate"] = kDeviceRate;
}
BENCHMARK(BM_PdoRecordsThroughTheReceiveThread)->UseRealTime()->Unit(benchmark::kMillisecond);

// The devices' rates for one second, queued PDOs, with CycleRx at every wake of the loop's wait:
// the ring never overflows.
void BM_DeviceRatesWithTheLoopsRing(benchmark::State& state) {
    LinkRig rig(kFans + 1 + kServos, false);
    if (!rig.ok) {
        state.SkipWithError("the link did not come up");
        return;
    }
    uint32_t maxFill = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        std::atomic<bool> run{true};
        std::thread loop([&] {
            // The loop's wait: the process-data event or the 1 ms tick.
            plat::PeriodicTimer tick;
            tick.Start(1000);
            while (run.load()) {
                plat::WaitEventOrTick(theFieldBus.m_PdoEvent, tick, 5);
                for (ACC_DEV* n : rig.nodes) maxFill = std::max(maxFill, n->RingPending());
                theFieldBus.CycleRx();
            }
        });
        // One millisecond at a time: nodes 1-3 are the fans (messages 1 and 2 every 10 ms), 4 the
        // I/O head (four every 10 ms), 5-9 the servo drives (1 and 2 every ms, 4 every 10 ms, 3
        // every 250 ms).
        const auto start = std::chrono::steady_clock::now();
        for (int ms = 0; ms < 1000; ++ms) {
            for (int i = 0; i < kFans + 1 + kServos; ++i) {
                const int line = i < 4 ? 0 : 1, id = 1 + i;
                auto send = [&](int n) {
                    rig.gateway->SendPdo(line, id, n, uint64_t(ms) << 8 | uint64_t(n));
                    ++sent;
                };
                if (i < 3 && ms % 10 == 0) send(1), send(2);
                if (i == 3 && ms % 10 == 0) send(1), send(2), send(3), send(4);
                if (i >= 4) {
                    send(1), send(2);
                    if (ms % 10 == 0) send(4);
                    if (ms % 250 == 0) send(3);
                }
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run = false;
        loop.join();
    }
    state.counters["records"] = double(sent);
    state.counters["max_ring_fill"] = maxFill;
    state.counters["fault"] = theFieldBus.GetError().code;   // 0: no 425
}
BENCHMARK(BM_DeviceRatesWithTheLoopsRing)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
