// The one machine object, built first of the program's globals (its KXFauto base sets
// theAutomation).
#include "machine/Machine.h"
#include "platform/InitOrder.h"

MACHINE theMachine DRYER_INIT(INIT_MACHINE);
