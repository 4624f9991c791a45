/*
 * Carries references over a device refresh by matching them to the new device objects through
 * their identifiers. The caller takes noteIdentifiers before the refresh and hands the result to
 * rebind afterwards. The list must not change in between, because noted texts and references are
 * paired by index.
 */
#include "engine/src/DeviceReferenceList.h"

#include <cstring>

namespace KV {

DeviceReference* DeviceReferenceList::get(std::uint32_t index) const
{
    return index < m_references.size() ? m_references[index].get() : nullptr;
}

DeviceReference* DeviceReferenceList::find(const char* identifier) const
{
    if (!identifier)
        return nullptr;
    for (const auto& reference : m_references) {
        const char* own = reference->getIdentifier();
        // A reference without an identifier is passed over, even when the text sought is empty.
        if (own && std::strcmp(own, identifier) == 0)
            return reference.get();
    }
    return nullptr;
}

DeviceReference* DeviceReferenceList::find(const std::string& identifier) const
{
    return find(identifier.c_str());
}

void DeviceReferenceList::erase(const DeviceReference* reference)
{
    std::erase_if(m_references, [reference](const auto& own) { return own.get() == reference; });
}

std::vector<std::string> DeviceReferenceList::noteIdentifiers() const
{
    std::vector<std::string> noted;
    noted.reserve(m_references.size());
    for (const auto& reference : m_references) {
        const char* identifier = reference->getIdentifier();
        // The empty text holds the place of a missing identifier, so that index i still means
        // reference i.
        noted.emplace_back(identifier ? identifier : "");
    }
    return noted;
}

template <class DeviceT>
void DeviceReferenceList::rebind(KelvaneImpl* engine, std::vector<std::string> noted, std::uint32_t count,
                                 const std::function<DeviceT*(std::uint32_t)>& listed,
                                 DeviceT* DeviceReference::*slot)
{
    std::vector<bool> bound(m_references.size(), false);
    for (std::uint32_t index = 0; index < count; ++index) {
        DeviceT* device = listed(index);
        if (!device)
            continue;
        const char* text = device->getIdentifier();
        const std::string identifier = text ? text : "";
        std::size_t match = 0;
        // Skipping bound references gives devices with equal identifiers one reference each: with
        // A, A noted and A, A listed, the second device passes index 0 and takes index 1.
        while (match < m_references.size() && (bound[match] || noted[match] != identifier))
            ++match;
        if (match == m_references.size()) {
            // All three vectors grow together, so match is a valid index in each of them below.
            m_references.push_back(std::make_unique<DeviceReference>(engine, nullptr, nullptr, nullptr));
            noted.push_back(identifier);
            bound.push_back(false);
        }
        m_references[match].get()->*slot = device;
        bound[match] = true;
    }
    // References whose device is no longer listed point to deleted objects: drop them.
    std::size_t kept = 0;
    // Closes the gaps in place and keeps the order: for bound true, false, true, index 2 moves to
    // index 1, which deletes the reference there, and the resize cuts the emptied last slot.
    for (std::size_t i = 0; i < m_references.size(); ++i)
        if (bound[i])
            m_references[kept++] = std::move(m_references[i]);
    m_references.resize(kept);
}

// The template's body stands in this source alone, so callers elsewhere link only against the
// device types instantiated here.
template void DeviceReferenceList::rebind<Devices::LogicalDevice>(
    KelvaneImpl*, std::vector<std::string>, std::uint32_t, const std::function<Devices::LogicalDevice*(std::uint32_t)>&,
    Devices::LogicalDevice* DeviceReference::*);
template void DeviceReferenceList::rebind<Devices::PhysicalDevice>(
    KelvaneImpl*, std::vector<std::string>, std::uint32_t,
    const std::function<Devices::PhysicalDevice*(std::uint32_t)>&, Devices::PhysicalDevice* DeviceReference::*);
template void DeviceReferenceList::rebind<Devices::VirtualDevice>(
    KelvaneImpl*, std::vector<std::string>, std::uint32_t, const std::function<Devices::VirtualDevice*(std::uint32_t)>&,
    Devices::VirtualDevice* DeviceReference::*);

} // namespace KV
