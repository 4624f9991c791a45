#pragma once

#include <map>
#include <string>

namespace Devices {

class Device;
class DeviceManager;

// A device described as name and text pairs, ordered by name. Inserting a name that is
// already present keeps the old text (use emplace/insert, never operator[]).
using PropertyMap = std::map<std::string, std::string>;

// Adds the device's properties to the map: numbers decimal, flags "true"/"false",
// enumerations by their names. Linked devices are resolved through the device's manager.
void fillPropertyMap(Device* device, PropertyMap& map);

} // namespace Devices
