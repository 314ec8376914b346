// Motorola S-record lines for firmware-file tests: a header record with a text, data records
// and an end record, each with its count and checksum.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One record of a type ('0'..'9') from its address and data bytes.
inline std::string SRecord(char type, const std::vector<int>& addressAndData) {
    std::vector<int> bytes = {int(addressAndData.size()) + 1};
    bytes.insert(bytes.end(), addressAndData.begin(), addressAndData.end());
    int sum = 0;
    for (int b : bytes) sum += b;
    bytes.push_back(~sum & 0xFF);
    std::string out = {'S', type};
    char hex[3];
    for (int b : bytes) {
        snprintf(hex, sizeof hex, "%02X", b & 0xFF);
        out += hex;
    }
    return out;
}

// An S0 header carrying a text (the simulator reads a version number from it).
inline std::string S0(const std::string& text) {
    std::vector<int> b = {0, 0};
    for (unsigned char c : text) b.push_back(c);
    return SRecord('0', b);
}

// An S1 data record of 16 bytes at an address.
inline std::string S1(int address) {
    std::vector<int> b = {address >> 8 & 0xFF, address & 0xFF};
    for (int i = 0; i < 16; ++i) b.push_back((address + i) & 0xFF);
    return SRecord('1', b);
}

// A file of n lines ending in LF: an S0 with the text (when given), data records, and the end
// record given last (S9 by default; "S7"/"S8" make an end record the upload accepts).
inline std::vector<std::string> FirmwareLines(int n, const std::string& endType = "S9",
                                              const std::string& header = {}) {
    std::vector<std::string> lines;
    if (!header.empty()) lines.push_back(S0(header) + "\n");
    while (int(lines.size()) < n - 1) lines.push_back(S1(int(lines.size()) * 16) + "\n");
    const int addressBytes = endType == "S7" ? 4 : endType == "S8" ? 3 : 2;
    lines.push_back(SRecord(endType[1], std::vector<int>(size_t(addressBytes), 0)) + "\n");
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}
