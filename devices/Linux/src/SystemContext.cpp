#include "devices/Linux/src/SystemContext.h"

#include "devices/Linux/src/HostSystemProbe.h"

namespace Devices::Linux {

SystemContext SystemContext::host()
{
    SystemContext context;
    context.probe = std::make_shared<HostSystemProbe>();
    return context;
}

} // namespace Devices::Linux
