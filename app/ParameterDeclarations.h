#pragma once
// The dryer's 60 parameters: one row each, with its key, type, range and default, display format,
// option texts, widget id and the machine variable it is bound to. The application object's
// parameter declaration creates them from this table on the UI thread, before the boot loads
// "Settings.par", "Motion.par" and "PID.par" into them.
#include <cstdint>

class MACHINE;
class Parms;

struct ParameterDeclaration {
    const char* key;             // "Group.Name"; null: an unnamed parameter, never saved
    int8_t type;                 // PARM_...
    double min, def, max;        // in the type's unit; unused by the text types
    const char* format;          // display format; null: empty
    const char* options[4];      // option texts of an enumerated parameter, null-ended
    int32_t id;                  // widget id, 0 for none
    int8_t boundType;            // the PARM_ type of the bound variable's C++ type, -1: none
    void* (*variable)(MACHINE&); // the bound machine variable; null: none
};

inline constexpr int PARAMETER_DECLARATION_COUNT = 60;
extern const ParameterDeclaration theParameterDeclarations[PARAMETER_DECLARATION_COUNT];

// A new null-ended array holding the given texts (at most 31; the list ends at the first null
// argument), allocated on the heap; the texts are not copied. Null when the allocation fails.
const char** MakeOptionList(const char* text, ...);

// Creates the parameters of the table in order, on the heap and never deleted, each bound to its
// variable of `machine` (which takes the declared default at once) and registered in `registry`
// (null: theParms). Returns how many were created: an allocation that fails leaves its parameter
// out. Must run before the registry's Load (a named parameter created after it throws).
int DeclareDryerParameters(MACHINE& machine, Parms* registry = nullptr);
// The same for theMachine and theParms: the body of the application's parameter declaration.
int DeclareDryerParameters();
