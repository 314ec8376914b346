// dryer-sim: the line simulator as a program (first cut: the gateway starts, nothing behind it).
#include <cstdio>

#include "sim/SimGateway.h"

int main() {
    sim::SimGateway gateway;
    if (!gateway.Start()) {
        fprintf(stderr, "dryer-sim: gateway %s not started\n", gateway.Address().c_str());
        return 1;
    }
    return 0;
}
