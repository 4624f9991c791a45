/*
 * Binds the general factory functions to the Linux implementation; the caller owns the manager
 * until destroying it.
 */
#include "devices/src/DeviceManager.h"

#include "devices/Linux/src/DeviceManagerImpl.h"

namespace Devices {

DeviceManager* createDeviceManager()
{
    return new Linux::DeviceManagerImpl(Linux::SystemContext::host());
}

void destroyDeviceManager(DeviceManager* manager)
{
    delete manager;
}

} // namespace Devices
