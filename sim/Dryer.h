#pragma once
// The default dryer behind a simulated gateway: the nodes of the machine's network plan (all
// behind gateway 2; the I/O head and the ventilation drives on line 0, the servo drives on
// line 1), and the console that sets inputs and injects faults.
#include <cstdio>
#include <memory>
#include <string>

#include "sim/SimGateway.h"

namespace sim {

// One node of the default dryer.
struct DryerNode {
    int line;
    int nodeId;
    const char* name;
    const char* kind;       // "RIQ112", "ATV340", "LXM32"
};
extern const DryerNode kDryerNodes[];
extern const int kDryerNodeCount;

// The model of a node kind: the device models where they exist, else a lenient node that
// stores what it is sent and answers every read.
std::unique_ptr<SimNode> MakeNodeModel(const DryerNode& node);
class Plant;
// Puts every node of the default dryer behind the gateway, and the plant behind the nodes
// (stepped with the gateway's clock; the gateway owns it). Returns the plant.
Plant* AddDefaultDryer(SimGateway& gateway);

// Runs one console line against the gateway, writing its answer to out. False for "quit".
bool RunConsoleCommand(SimGateway& gateway, const std::string& line, FILE* out);

} // namespace sim
