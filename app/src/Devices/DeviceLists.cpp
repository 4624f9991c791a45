/*
 * Has the engine refresh its devices, then files the references into two views: one of everything,
 * and one of what the include rule admits, in sort-key order. It also searches both views by
 * identifier and turns a device's class and type into the branding value that admits or hides it.
 * The views hold plain pointers into the engine's lists, so after a refresh made elsewhere they
 * must be rebuilt before further use.
 */
#include "app/src/Devices/DeviceLists.h"

#include "app/src/Devices/DeviceProperties.h"
#include "core/src/LogEntry.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/Kelvane.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"

#include <map>
#include <utility>

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/DeviceLists";

// The count is taken once, before the loop, and null references are skipped, so visit can
// dereference what it gets.
template <class Get>
void walk(std::uint32_t count, Get get, const std::function<void(KV::DeviceReference*)>& visit)
{
    for (std::uint32_t i = 0; i < count; ++i)
        if (KV::DeviceReference* reference = get(i))
            visit(reference);
}

// The type name without its three-letter prefix ("pdt", "ldt"); empty outside the table.
std::string withoutPrefix(const std::string& typeName)
{
    // "pdtFixedDisk" becomes "FixedDisk". The length test keeps substr from throwing on the empty
    // text that a type outside the table gives.
    return typeName.size() > 3 ? typeName.substr(3) : std::string();
}

} // namespace

void DeviceLists::clear()
{
    m_listed.clear();
    m_all.clear();
}

void DeviceLists::rebuild(KV::Kelvane& engine, const IncludeRule& include)
{
    // The old pointers go first, because the refresh below can invalidate them.
    clear();
    // A failed refresh is only logged; both views are then built from whatever the engine lists.
    if (const Utils::Result result = engine.refreshDevices(); result != Utils::resOK) {
        KV_LOG(kLogTag, Log::kWarning) << "Device refresh: " << Utils::resultName(result);
    }

    // Two devices may share a sort key (two unmounted volumes of one type, two readers of
    // one model without serial numbers): the identifier breaks the tie, so that neither
    // drops out of the list. It decides only between equal keys.
    std::map<std::pair<std::string, std::string>, KV::DeviceReference*> ordered;
    const auto visit = [&](KV::DeviceReference* reference) {
        // Recorded before the rule is asked, so find also reaches devices the rule rejects.
        m_all.push_back(reference);
        if (!include(*reference))
            return;
        const char* identifier = reference->getIdentifier();
        ordered.emplace(std::make_pair(getDeviceSortKey(*reference), std::string(identifier ? identifier : "")),
                        reference);
    };
    walk(
        engine.getPhysicalDeviceCount(), [&engine](std::uint32_t i) { return engine.getPhysicalDevice(i); }, visit);
    walk(
        engine.getLogicalDeviceCount(), [&engine](std::uint32_t i) { return engine.getLogicalDevice(i); }, visit);
    walk(
        engine.getVirtualDeviceCount(), [&engine](std::uint32_t i) { return engine.getVirtualDevice(i); }, visit);
    // The map iterates in ascending key order, which is the display order.
    for (const auto& entry : ordered)
        m_listed.push_back(entry.second);
}

KV::DeviceReference* DeviceLists::find(const std::string& identifier) const
{
    for (const std::vector<KV::DeviceReference*>* list : {&m_listed, &m_all})
        for (KV::DeviceReference* reference : *list) {
            const char* own = reference->getIdentifier();
            if (own && identifier == own)
                return reference;
        }
    return nullptr;
}

std::string DeviceLists::getIncludePath(const KV::DeviceReference& device)
{
    std::string name;
    // A fixed disk gives "Settings/Devices/IncludePhysicalFixedDisk"; a volume of the fixed type
    // ends in "LogicalFixedDisk".
    switch (device.getDeviceClass()) {
    case Devices::dcPhysical:
        name = "Physical" + withoutPrefix(physicalDeviceTypeText(device.getPhysicalDevice()->getDeviceType()));
        break;
    case Devices::dcLogical:
        name = "Logical" + withoutPrefix(logicalDeviceTypeText(device.getLogicalDevice()->getDeviceType()));
        break;
    default:
        return {};
    }
    return "Settings/Devices/Include" + name;
}

bool DeviceLists::isIncluded(const KV::DeviceReference& device, const OEM::Group& brandingRoot)
{
    const Devices::EDeviceClass deviceClass = device.getDeviceClass();
    if (deviceClass == Devices::dcVirtual)
        return true;
    const std::string path = getIncludePath(device);
    // Testing for presence first means getValue is asked only for a value that exists.
    if (path.empty() || !brandingRoot.hasValue(path))
        return false;
    const Utils::Variant& data = brandingRoot.getValue(path).getData();
    return data.getType() == Utils::vtBool && data.getBool();
}

} // namespace KVApp
