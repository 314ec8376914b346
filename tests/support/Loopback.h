// A loopback gateway address of a test's own, so that tests running in parallel never share one:
// the template "127.A.%d.B" (the gateway number fills the third place), with A and B taken from
// the running test's full name and the test program's path (the same test of two checkouts built
// side by side runs on addresses of its own too).
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <unistd.h>

inline std::string LoopbackTemplate(const std::string& salt = {}) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) > 0) name += exe;
    name += salt;
    uint32_t h = 2166136261u;   // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    const int a = 1 + int(h % 250);
    const int b = 1 + int((h / 250) % 250);
    return "127." + std::to_string(a) + ".%d." + std::to_string(b);
}
