#pragma once

#include "engine/src/DeviceReference.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KV {

class KelvaneImpl;

// The engine's references to the devices of one kind (volumes, disks or image files), in
// the order their devices were first listed. The list owns its references.
class DeviceReferenceList {
public:
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_references.size()); }
    // Null for an index not below the size.
    DeviceReference* get(std::uint32_t index) const;
    // The first reference whose identifier equals the text byte for byte; null when none
    // or for a null text.
    DeviceReference* find(const char* identifier) const;
    // The first reference whose identifier equals the string; null when none.
    DeviceReference* find(const std::string& identifier) const;
    // Deletes the reference.
    void erase(const DeviceReference* reference);
    void clear() { m_references.clear(); }

    // Every reference's identifier ("" without a device). The texts belong to the device
    // objects, which a refresh deletes: note them before it.
    std::vector<std::string> noteIdentifiers() const;
    // Binds, after a refresh, each of the count listed devices to the first unbound
    // reference whose noted identifier is the device's (setting slot), or to a new
    // reference of engine at the end of the list; deletes the references left unbound,
    // whose devices are gone.
    template <class DeviceT>
    void rebind(KelvaneImpl* engine, std::vector<std::string> noted, std::uint32_t count,
                const std::function<DeviceT*(std::uint32_t)>& listed, DeviceT* DeviceReference::*slot);

private:
    std::vector<std::unique_ptr<DeviceReference>> m_references;
};

} // namespace KV
