// The fan drive's dictionary file of the tests, in the working folder: two objects, HSP
// (0x2001:05) = 1500 and ACC (0x203C:02) = 30.
#pragma once

#include <filesystem>
#include <fstream>

constexpr const char* kFanConfigFile = "DeviceConfigs/Fan1-ATV340-02.ccr";

inline bool WriteFanConfigFile() {
    std::error_code ec;
    std::filesystem::create_directories("DeviceConfigs", ec);
    std::ofstream f(kFanConfigFile);
    f << "# Fan1\n"
      << "0x2001,  5, 2,DC,05\t\t\t HSP = 1500\n"
      << "0x203C,  2, 2,1E,00\t\t\t ACC = 30\n";
    return bool(f.flush());
}
