// The ATV340's drive states (0x2002:29, in its second transmit message) with their texts, and
// the lookups of the code tables.
#include "automation/ATV340Tables.h"

// Maps drive-state codes to their texts, and searches or counts tables by walking them to their
// end row. The codes have gaps (10 and 12 are absent), so a row's position is not its code. Code 0
// is a real state here, so the null text alone marks the end.
const Atv340CodeText kAtv340DriveStates[] = {
    {0, "Autotuning (TUN)"},
    {1, "In DC inject. (DCB)"},
    {2, "Ready (RDY)"},
    {3, "Freewheel (NST)"},
    {4, "Running (RUN)"},
    {5, "Accelerating (ACC)"},
    {6, "Decelerating (DEC)"},
    {7, "Current limitation (CLI)"},
    {8, "Fast stop (FST)"},
    {9, "Mot. fluxing (FLU)"},
    {11, "No Mains Voltage (NLP)"},
    {13, "control.stop (CTL)"},
    {14, "Dec. adapt. (OBR)"},
    {15, "Output cut (SOC)"},
    {17, "Undervoltage Warning (USA)"},
    {18, "TC Mode Active (TC)"},
    {19, "In autotest (ST)"},
    {20, "Autotest error (FA)"},
    {21, "Autotest OK (OK)"},
    {22, "EEprom test (EP)"},
    {23, "Operating State Fault (FLT)"},
    {25, "DCP Flashing Mode (DCP)"},
    {30, "STO active (STO)"},
    {36, "Firmware Update (FWUP)"},
    {38, "Angle test (ASA)"},
    {0, nullptr},
};

// The scan stops before comparing the end row's code: 0 finds "Autotuning (TUN)", while 10 runs to
// the end and gives null, as does a null table.
const char* Atv340Lookup(const Atv340CodeText* table, int32_t code) {
    for (const Atv340CodeText* row = table; row && row->text; ++row)
        if (row->code == code) return row->text;
    return nullptr;
}

int Atv340CountRows(const Atv340CodeText* table) {
    int n = 0;
    for (const Atv340CodeText* row = table; row && row->text; ++row) ++n;
    return n;
}

// Dictionaries end at index 0, so a row with a null name still counts; a null table gives 0.
int Atv340CountRows(const DictionaryRow* table) {
    int n = 0;
    for (const DictionaryRow* row = table; row && row->index != 0; ++row) ++n;
    return n;
}
