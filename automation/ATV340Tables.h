#pragma once
// The constant tables of the ATV340 drive: its error, warning and drive-state texts and its
// parameter dictionaries. Each table is transcribed in a file of its own.
#include <cstdint>

#include "automation/KXFdrv.h"

// One row of a code table; a table ends with a row without text.
struct Atv340CodeText {
    int32_t code;
    const char* text;
};

// Error codes (0x2029:16) with their alarm texts ("$u|" and the fault's name).
extern const Atv340CodeText kAtv340Errors[];
// Warning codes (0x2062:5B) with their texts.
extern const Atv340CodeText kAtv340Warnings[];
// Drive states (0x2002:29) with their texts.
extern const Atv340CodeText kAtv340DriveStates[];

// The text of the first row with the code, or null.
const char* Atv340Lookup(const Atv340CodeText* table, int32_t code);
// Rows of a table before its end row.
int Atv340CountRows(const Atv340CodeText* table);
int Atv340CountRows(const DictionaryRow* table);

// The main configuration dictionary (extension "ccr").
extern const DictionaryRow kAtv340MainDictionary[];
// The motor dictionary of a motor control type CTT (0x2042:08), or null for a type above 12.
const DictionaryRow* Atv340MotorDictionary(int32_t controlType);
// The one-row dictionary added when the motor parameter choice MPC (0x2042:0F) is not 0.
extern const DictionaryRow kAtv340CosPhiDictionary[];
