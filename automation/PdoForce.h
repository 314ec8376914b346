#pragma once
// Forcing of transmit process-data bits (the drive monitor's Ctrl-click): the node sends
// (variable AND mask) OR mask, so a forced field goes out frozen whatever the program writes.
// The UI thread forces and releases; the machine's emergency task, on the automation loop,
// blocks forcing while an emergency chain is open and clears every force when one opens, so a
// forced bit never holds an enable or a drive's control word against the emergency logic.
//
// Lock-free: a force writes the masks and then reads the block flag, undoing itself when it
// finds forcing blocked; the loop sets the flag before it clears the masks. Either the clear
// sees the force or the force sees the flag.
#include <cstdint>

class ACC_DEV;

// The bits of a field of `width` bits (1..64) from bit `first` (0..63) of a 64-bit word; 0 for
// widths or positions outside the word, and a field that runs past bit 63 keeps its low part.
uint64_t FieldMask(int width, int first);

// Forces the bits of `mask` of transmit PDO n (0-based) to the same bits of `bits`. False (and
// nothing forced) for a bad node or PDO, an empty mask, or while forcing is blocked.
bool ForceTxBits(ACC_DEV* node, int n, uint64_t mask, uint64_t bits);
// Releases the bits of `mask`: they follow the program's variable again.
bool ReleaseTxBits(ACC_DEV* node, int n, uint64_t mask);
// Inverts the forced value of the bits of `mask` that are forced; false when none is.
bool FlipForcedTxBits(ACC_DEV* node, int n, uint64_t mask);
// The bits of `mask` that are forced on transmit PDO n (0 for a bad node or PDO).
uint64_t ForcedTxBits(const ACC_DEV* node, int n, uint64_t mask);

// The program's value of transmit PDO n (its bound variable, or its own block), read whole.
uint64_t TxVariableValue(const ACC_DEV* node, int n);

// Automation loop (the emergency task): while blocked no force is taken.
void BlockPdoForcing(bool blocked);
bool PdoForcingBlocked();
// Releases every force of every node of theFieldBus (blocking first when asked); logs one line
// on the fieldbus channel when something was forced. Returns how many PDOs had forced bits.
int ClearAllPdoForcing(const char* why);
