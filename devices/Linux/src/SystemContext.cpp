/*
 * Builds the context for the running system, keeping the default paths and giving the transport
 * the same sysfs root.
 */
#include "devices/Linux/src/SystemContext.h"

#include "devices/Linux/src/HostDevOpTransport.h"
#include "devices/Linux/src/HostSystemProbe.h"

namespace Devices::Linux {

SystemContext SystemContext::host()
{
    SystemContext context;
    context.probe = std::make_shared<HostSystemProbe>();
    context.transport = std::make_shared<HostDevOpTransport>(context.sysRoot);
    return context;
}

} // namespace Devices::Linux
