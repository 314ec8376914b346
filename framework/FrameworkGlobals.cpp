// The framework's global objects, in their construction order (see platform/InitOrder.h).
#include "framework/KXFapp.h"
#include "framework/Log.h"
#include "framework/Parm.h"
#include "framework/SysUtil.h"
#include "framework/WriteFilter.h"
#include "platform/InitOrder.h"

// Defines the framework's log, embedded flag, write-filter loader and parameter store; theParms
// receives the address of theParmSaveEvent, so that event comes first and must outlive it.
LogRing theLog DRYER_INIT(INIT_LOG);
bool theEmbeddedFlag = false;
EmbeddedFlagInit theEmbeddedFlagInit DRYER_INIT(INIT_EMBEDDED);
WriteFilterLoader theWriteFilterLoader DRYER_INIT(INIT_WRITEFILTER);
plat::Event theParmSaveEvent DRYER_INIT(INIT_PARMS){false, false};
Parms theParms DRYER_INIT(INIT_PARMS){&theParmSaveEvent};
