// The receive path of one process-data record against the node's ring push alone, on the
// receive thread: as the gateway's receive thread takes them (a batch per packet of 64 records:
// routing, ring and counts per record, the hold on the nodes, the bus count and the process-data
// event once per packet), and one record alone through FieldBus::ReceivePdo. The loop's side is
// played by taking the ring back (and, in the "cycle" runs, consuming the event) every 64
// records, the records of one cycle of a full bus.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "automation/FieldBus.h"

namespace {

constexpr int LINE = 0, NODE = 2, RECORDS_PER_CYCLE = 64;

struct BenchNode : ACC_DEV {};

ACC_DEV* createNode(const char* address) {
    DeviceAddress a;
    if (!ParseDeviceAddress(address, &a)) return nullptr;
    auto* node = new BenchNode;
    node->m_Kind = ACC_KIND_RIQ;
    node->m_Line = a.line;
    node->m_NodeId = a.nodeId;
    return node;
}

struct Bus {
    ACC_DEV* node = nullptr;
    uint64_t variable = 0;
    Bus() {
        theFieldBus.DeleteAll();
        GatewayLink link;
        link.createNode = createNode;
        theFieldBus.InstallGatewayLink(link);
        node = theFieldBus.AddDevice("bench", "tirek_riq:1->can0:2", nullptr);
        if (node) node->AddRxPdo(&variable, 0, 0);
    }
    ~Bus() {
        theFieldBus.DeleteAll();
        theFieldBus.InstallGatewayLink(GatewayLink{});
    }
    // The loop's receive of a cycle: the ring emptied (and the event taken).
    void TakeBack(bool consumeEvent) {
        node->m_RingRead.store(node->m_RingWrite.load(std::memory_order_acquire), std::memory_order_release);
        if (consumeEvent) theFieldBus.m_PdoEvent.TryConsume();
    }
};

void BM_RingPushAlone(benchmark::State& state) {
    Bus bus;
    if (!bus.node) return state.SkipWithError("no node");
    uint64_t v = 0;
    int n = 0;
    for (auto _ : state) {
        ++v;
        benchmark::DoNotOptimize(bus.node->PushRxPdo(1, v, uint32_t(v)));
        if (++n == RECORDS_PER_CYCLE) n = 0, bus.TakeBack(false);
    }
}
BENCHMARK(BM_RingPushAlone);

// Arg 0: the event stays set between cycles (nobody consumes it); 1: the loop consumes it once
// per cycle of 64 records, so the first record of each cycle sets it again.
void BM_ReceivePdo(benchmark::State& state) {
    Bus bus;
    if (!bus.node) return state.SkipWithError("no node");
    const bool consume = state.range(0) != 0;
    uint64_t v = 0;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(theFieldBus.ReceivePdo(LINE, NODE, 1, ++v));
        if (++n == RECORDS_PER_CYCLE) n = 0, bus.TakeBack(consume);
    }
}
BENCHMARK(BM_ReceivePdo)->ArgName("cycle")->Arg(0)->Arg(1);

// Arg as above; each packet of 64 records is one batch, as the receive thread walks it.
void BM_ReceivePacket(benchmark::State& state) {
    Bus bus;
    if (!bus.node) return state.SkipWithError("no node");
    const bool consume = state.range(0) != 0;
    uint64_t v = 0;
    int n = 0;
    FieldBus::ReceiveBatch batch(theFieldBus);   // ends before the bus
    for (auto _ : state) {
        benchmark::DoNotOptimize(batch.Pdo(LINE, NODE, 1, ++v));
        if (++n == RECORDS_PER_CYCLE) {
            n = 0;
            batch.Flush();
            bus.TakeBack(consume);
        }
    }
}
BENCHMARK(BM_ReceivePacket)->ArgName("cycle")->Arg(0)->Arg(1);

// The process-data event's set alone, as ReceivePdo makes it (same arguments).
void BM_PdoEventSet(benchmark::State& state) {
    plat::Event& event = theFieldBus.m_PdoEvent;
    const bool consume = state.range(0) != 0;
    int n = 0;
    for (auto _ : state) {
        event.Set();
        if (++n == RECORDS_PER_CYCLE) {
            n = 0;
            if (consume) event.TryConsume();
        }
    }
    event.TryConsume();
}
BENCHMARK(BM_PdoEventSet)->ArgName("cycle")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
