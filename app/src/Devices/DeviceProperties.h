#pragma once

#include <cstdint>
#include <string>

namespace KV {
class DeviceReference;
}
namespace Translation {
class VariableSet;
}

namespace KVApp {

class DevicePropertyList;

// Text forms of the device enumerations: the enumerator's name ("dcPhysical", "btUSB",
// "pdtRemovableDisk", "ldtFixedDisk"); a value outside the enumeration gives an empty text.
std::string deviceClassText(std::uint32_t value);
std::string busTypeText(std::uint32_t value);
std::string physicalDeviceTypeText(std::uint32_t value);
std::string logicalDeviceTypeText(std::uint32_t value);

// The property map of a device: the keys every device gets, then those of its class. A
// disk also gets the logical keys of its first volume, a volume the physical keys of its
// first disk, when the engine lists them. A reference without a device gets the common
// keys only.
void getDeviceProperties(const KV::DeviceReference& device, DevicePropertyList& properties);
void getDeviceProperties(const KV::DeviceReference& device, Translation::VariableSet& properties);
// The keys of one class; nothing for a reference of another class.
void addPhysicalDeviceProperties(const KV::DeviceReference& device, DevicePropertyList& properties);
void addLogicalDeviceProperties(const KV::DeviceReference& device, DevicePropertyList& properties);
void addVirtualDeviceProperties(const KV::DeviceReference& device, DevicePropertyList& properties);

// The display-order key: disks ("0_"), then volumes ("1_"), then image files ("2_"); disks
// and volumes by type (removable, floppy, CD/DVD, fixed, other), disks then by model and
// serial, volumes by their smallest mount point (unmounted ones last, after "ZZZ"), image
// files by path. Empty for a reference without a device. Keys compare byte by byte.
std::string getDeviceSortKey(const KV::DeviceReference& device);

} // namespace KVApp
