// The automation layer's global objects (construction order: platform/InitOrder.h).
#include "automation/FieldBus.h"
#include "automation/KXFauto.h"
#include "automation/RIQ204.h"
#include "framework/KXFapp.h"
#include "platform/InitOrder.h"

FieldBus theFieldBus DRYER_INIT(INIT_FIELDBUS);

namespace {
// The framework's start-up registers the axis alarm texts through this hook, so that it need
// not depend on the automation layer.
struct AxisAlarmsHook {
    AxisAlarmsHook() { theRegisterAxisAlarmsHook = &KXFauto::RegisterAxisAlarms; }
};
AxisAlarmsHook theAxisAlarmsHook DRYER_INIT(INIT_FIELDBUS);

// Gateway addresses make gateway nodes from the start: the link is installed before any
// device is created.
struct GatewayLinkHook {
    GatewayLinkHook() { theFieldBus.InstallGatewayLink(RiqGatewayLink()); }
};
GatewayLinkHook theGatewayLinkHook DRYER_INIT(INIT_FIELDBUS);
} // namespace
