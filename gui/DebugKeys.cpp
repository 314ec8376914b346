// F1 and F2: the automation and phase monitors.
#include "gui/DebugKeys.h"

#include "gui/KXFautoMonitor.h"
#include "gui/KXFphaseMonitor.h"
#include "platform/ui/Backend.h"

bool ToggleDebugMonitorByKey(uint32_t key) {
    if (key == plat::KEY_F1) KXFautoMonitor::Toggle();
    else if (key == plat::KEY_F2) KXFphaseMonitor::Toggle();
    else return false;
    return true;
}
