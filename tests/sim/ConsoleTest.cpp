// The simulator's console, on a gateway that is not listening.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/Dryer.h"

namespace {

// Runs one command line and returns what it printed. If more is given, it receives the command's
// return value, which is false after quit.
std::string Console(sim::SimGateway& g, const std::string& line, bool* more = nullptr) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    const bool r = sim::RunConsoleCommand(g, line, out);
    // The stream must be closed before buf and size are read: open_memstream sets them only on a
    // flush or close. The buffer then belongs to the caller, hence the free below.
    fclose(out);
    std::string text(buf, size);
    free(buf);
    if (more) *more = r;
    return text;
}

} // namespace

TEST(SimConsole, SetsInputsAndFaultsOfTheDefaultDryer) {
    sim::SimGateway g;
    sim::AddDefaultDryer(g);
    EXPECT_NE(g.Node(0, 1), nullptr);    // the I/O head
    EXPECT_NE(g.Node(1, 14), nullptr);   // the belt
    // Line, node, index, subindex, value and length in bytes. The two bytes of 0x237 are stored
    // low first, so get prints them as 37 02.
    EXPECT_EQ(Console(g, "set 0 12 0x6041 0 0x237 2"), "ok\n");
    EXPECT_EQ(g.Node(0, 12)->Store().Value(0x6041, 0), 0x237u);
    EXPECT_EQ(Console(g, "get 0 12 0x6041 0"), "0x6041:00 = 37 02\n");
    EXPECT_EQ(Console(g, "get 0 2 0x6041 0"), "no node\n");
    Console(g, "version 104 7");
    EXPECT_EQ(g.MainVersion(), 104u);
    EXPECT_EQ(g.CanVersion(), 7u);
    Console(g, "bootloader on");
    EXPECT_TRUE(g.BootLoader());
    EXPECT_EQ(Console(g, "bootloader maybe"), "usage: bootloader on|off\n");
    // The last argument is how many writes to refuse: the first write below gets the abort code,
    // the second goes through.
    Console(g, "sdo-refuse 1 14 0x6040 0 0x08000000 1");
    const uint8_t v[2] = {};
    EXPECT_EQ(g.Node(1, 14)->Store().Write(0x6040, 0, v, 2), 0x08000000u);
    EXPECT_EQ(g.Node(1, 14)->Store().Write(0x6040, 0, v, 2), 0u);
    EXPECT_EQ(Console(g, "set 0 12 x"), "usage: see help\n");
    EXPECT_NE(Console(g, "frobnicate").find("unknown command"), std::string::npos);
    EXPECT_NE(Console(g, "help").find("flood LINE NODE N COUNT"), std::string::npos);
    // Starts as true so that the check below can pass only if quit itself cleared it.
    bool more = true;
    Console(g, "quit", &more);
    EXPECT_FALSE(more);
}

TEST(SimGateway, RefusesAnAddressOutsideLoopback) {
    sim::SimGateway g(sim::GatewayOptions{.number = 2, .addressTemplate = "2.1.1.%d"});
    EXPECT_FALSE(g.Start());
    // The prefix is loopback here, but the template has %s where the number needs %d, and Start
    // must refuse that too.
    sim::SimGateway h(sim::GatewayOptions{.number = 2, .addressTemplate = "127.0.0.%s"});
    EXPECT_FALSE(h.Start());
}
