#pragma once

#include <functional>
#include <string>
#include <vector>

namespace KV {
class DeviceReference;
class Kelvane;
} // namespace KV
namespace OEM {
class Group;
}

namespace KVApp {

// The application's two views of the engine's devices: the listed devices (those the
// branding admits, in display order) and all devices (every reference, in the engine's
// order: disks, volumes, image files). Both only point to references the engine owns and
// stay valid until the engine's device lists are refreshed again.
class DeviceLists {
public:
    using IncludeRule = std::function<bool(const KV::DeviceReference&)>;

    // Refreshes the engine's device lists and rebuilds both views from them.
    void rebuild(KV::Kelvane& engine, const IncludeRule& include);
    void clear();

    const std::vector<KV::DeviceReference*>& getListed() const { return m_listed; }
    const std::vector<KV::DeviceReference*>& getAll() const { return m_all; }
    // The first listed device, then the first of all devices, whose identifier equals the
    // text exactly; null when none does.
    KV::DeviceReference* find(const std::string& identifier) const;

    // The branding filter: image files always; disks and volumes when the branding value
    // "Settings/Devices/Include" + "Physical"/"Logical" + type name (without its "pdt" or
    // "ldt") is the bool true; a missing value or one of another type excludes.
    static bool isIncluded(const KV::DeviceReference& device, const OEM::Group& brandingRoot);
    // The branding path that decides a disk or volume; empty for other references.
    static std::string getIncludePath(const KV::DeviceReference& device);

private:
    std::vector<KV::DeviceReference*> m_listed;
    std::vector<KV::DeviceReference*> m_all;
};

} // namespace KVApp
