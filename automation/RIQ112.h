#pragma once
// The CANopen I/O head: a bus node with up to eight plug-in modules. Each module position has
// one direct receive PDO (its 8-byte input image) and one transmit PDO (its 8-byte output
// image); the base class's mapping lists copy bits and 16-bit words between those images and
// the machine's variables every cycle. The head describes its modules from a module list, maps
// points by module type, downloads the per-module settings at bring-up and checks its firmware.
#include <cstdint>

#include "automation/KXFdrv.h"

// Module type codes: from the module list, sent to the gateway as the node's configuration
// bytes, and reported by the head itself (object 0x2000).
enum : uint8_t {
    RIQ_MODULE_EMPTY = 0,
    RIQ_MODULE_DIGITAL_IN = 1,    // catalogue number 106: up to 16 input bits (bytes 0-1)
    RIQ_MODULE_DIGITAL_OUT = 2,   // 105: up to 16 output bits (bytes 0-1)
    RIQ_MODULE_MIXED = 3,         // 107: bits from byte 0, analog words from word 2 on
    RIQ_MODULE_ANALOG = 4,        // 131: four 16-bit inputs and four 16-bit outputs
    RIQ_MODULE_BUSY = 0xFE,       // the head's answer while it still identifies a module
};

// The module type of a catalogue number of the module list (RIQ_MODULE_EMPTY when unknown).
uint8_t RiqModuleTypeOf(int catalogueNumber);

// Parses a module list of up to eight entries "%d:%d" (position 1 to 8, catalogue number) read
// at a stride of 6 characters ("1:105,2:106,..."). Reading stops at the first entry that does
// not give two numbers or at the end of the text; nothing past the text's end is read. An entry
// with a position outside 1..8 is refused (logged on the channel); an unknown catalogue number
// leaves its position as it was. types[k] receives the type of position k + 1.
void ParseRiqModuleList(const char* list, uint8_t types[8], int logChannel);

class RIQ112 : public KXFdrv {
public:
    static constexpr int POSITIONS = 8;
    // The head's answer 0xFE ("busy") is read again every 100 ms, at most this many times per
    // position; a module still busy then counts as not reported (type 0).
    static constexpr int BUSY_RETRY_MS = 100;
    static constexpr int MAX_BUSY_READS = 50;
    // A firmware upload is tried at most this many times over the bring-ups of one run; after
    // that the head is configured with the firmware it has.
    static constexpr int MAX_UPGRADES = 3;

    // One module position.
    struct Module {
        uint8_t type = RIQ_MODULE_EMPTY;   // from the list, then as the head reports it
        uint8_t dRefresh = 10;
        uint8_t diFilter = 5;
        uint8_t diInhibitTime = 0;         // stored only: no configuration step sends it
        uint8_t aRefresh = 10;
        uint8_t aiFilter = 8;
        uint8_t aiInhibitTime = 0;
        int32_t aiThreshold[4] = {};
        uint16_t doErrorMask = 0xFFFF;     // bit k-1 set: output k takes its error value
        uint16_t doErrorValues = 0;        // bit k-1: the error value of output k
    };

    RIQ112(const char* name, int number, const char* address, const char* moduleList);
    ~RIQ112() override = default;

    // "A Refresh", "D Refresh", "AI Filter", "AI Inhibit Time", "DI Filter", "DI Inhibit Time"
    // (module, value); "AI Threshold" (module, channel 1-4, value); "DO Keep Last On Error"
    // (module, output 1-16); "DO Set Value On Error" (module, output 1-16, value). Module 1-8
    // selects one position, 0 all eight. Every argument is an int. 1 for a known key (an
    // argument out of range stores nothing), 0 for any other key.
    int Set(const char* key, ...) override;

    // Mapping by the listed module type (set-up time, before the bring-up).
    void MapDigitalIn(int module, int input, bool* variable) override;
    void MapDigitalOut(int module, int output, bool* variable) override;
    void MapAnalogIn(int module, int channel, int16_t* variable) override;
    void MapAnalogOut(int module, int channel, int16_t* variable) override;

    // Holds the copy-in of a module until its first input image has arrived (see m_Arrived).
    void ReadInputs() override;
    // 0 done, 1 the fieldbus must restart (a firmware upload ran).
    int Configure() override;

    // ---- fields beyond the base ----
    alignas(8) uint8_t m_Inputs[POSITIONS][8] = {};    // bound variables of the receive PDOs
    alignas(8) uint8_t m_Outputs[POSITIONS][8] = {};   // bound variables of the transmit PDOs
    Module m_Modules[POSITIONS];

    uint8_t m_ListedType[POSITIONS] = {};   // the types of the module list (mapping uses them)
    // Set by Configure for a position whose reported type differs from the listed one: its
    // input points keep the machine's values and its output points are not sent.
    uint8_t m_Mismatch[POSITIONS] = {};
    int32_t m_Upgrades = 0;                 // uploads started in this run

    // The machine reads the head's inputs through these images (the links' sources). A
    // position's image follows m_Inputs once its first input image has arrived; until then it
    // holds the machine's own values of the mapped points, so the copy-in leaves them as they
    // are (a closed-in-normal-state input does not read open before the head has spoken).
    alignas(8) uint8_t m_HeldInputs[POSITIONS][8] = {};
    uint8_t m_Arrived[POSITIONS] = {};      // automation loop (and Configure before it runs)

private:
    // A diagnostic line on the device's channel (debug level 1 and above: errors and
    // configuration steps).
    void Diagnostic(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // The positions a Set call selects: [first, last), or false when the module is refused.
    static bool Selected(int module, int* first, int* last);
    void BuildMonitorLayout();
    int ReadVersion(bool* known);
    void ReadModuleTypes();
    void ReportMismatches();
    bool HasPoints(int position) const;
    void WriteSettings();
    // Points the output links of a position at its image (sent) or at m_Unsent (not sent).
    void RouteOutputs(int position, bool sent);
    void HoldInputs(int position);

    alignas(8) uint8_t m_Unsent[POSITIONS][8] = {};   // where a mismatched position's outputs go

    // Monitor labels (the layout points at them; the machine set-up renames used points).
    char m_Heading[POSITIONS][28] = {};
    char m_DiLabel[POSITIONS][16][12] = {};
    char m_DoLabel[POSITIONS][16][12] = {};
    char m_AiLabel[POSITIONS][4][12] = {};
    char m_AoLabel[POSITIONS][4][12] = {};
};

// Allocates and constructs one I/O head.
RIQ112* CreateRIQ112(const char* name, int number, const char* address, const char* moduleList);
