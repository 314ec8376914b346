// dryer-sim: the line simulator as a program. Gateway 2 on 127.0.0.2 with the default dryer
// behind it, and a console on standard input (see the README).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "sim/Dryer.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: dryer-sim [-gateway_ip=TEMPLATE] [-gateway=N] [-boot_loader] [-version=MAIN.CAN] "
            "[-no_console]\n"
            "  TEMPLATE forms the gateway's loopback address from its number (default 127.0.0.%%d)\n");
}

// Both loops in main poll this flag. The handler does nothing but set it, because little else is
// allowed inside a signal handler.
volatile std::sig_atomic_t theStop = 0;
void onSignal(int) { theStop = 1; }

} // namespace

int main(int argc, char** argv) {
    sim::GatewayOptions options;
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // rfind with start position 0 matches only at the beginning of the argument, so it serves
        // as a prefix test; 12 is the length of the prefix.
        if (a.rfind("-gateway_ip=", 0) == 0) {
            options.addressTemplate = a.substr(12);
        } else if (a.rfind("-gateway=", 0) == 0) {
            options.number = atoi(a.c_str() + 9);
        } else if (a == "-boot_loader") {
            options.bootLoader = true;
        } else if (a.rfind("-version=", 0) == 0) {
            unsigned m = 0, c = 0;
            // Both numbers are required: -version=120.7 gives 120 and 7, while -version=120
            // converts only one and ends with status 2.
            if (sscanf(a.c_str() + 9, "%u.%u", &m, &c) != 2) {
                usage();
                return 2;
            }
            options.mainVersion = m;
            options.canVersion = c;
        } else if (a == "-no_console") {
            console = false;
        } else {
            usage();
            return 2;
        }
    }
    sim::SimGateway gateway(options);
    sim::AddDefaultDryer(gateway);
    // Start has already written its reason to stderr, so only the exit status is left to give: 1
    // here, 2 for a bad command line.
    if (!gateway.Start()) return 1;
    printf("dryer-sim: gateway %d listening on %s ports %u and %u (help lists the commands)\n", options.number,
           gateway.Address().c_str(), options.commandPort, options.dataPort);
    // Stdout is block-buffered when it is a pipe, so without the flush a parent process would not
    // see this line yet.
    fflush(stdout);
    // Without SA_RESTART: a signal also ends the console's wait for a line.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (console) {
        std::string line;
        // End of input also ends the program, so a run without a usable standard input needs
        // -no_console.
        while (!theStop && std::getline(std::cin, line)) {
            if (!sim::RunConsoleCommand(gateway, line, stdout)) break;
            fflush(stdout);
        }
    } else {
        while (!theStop) pause();
    }
    gateway.Stop();
    return 0;
}
