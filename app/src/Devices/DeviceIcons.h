#pragma once

#include <memory>
#include <vector>

namespace KV {
class DeviceReference;
}
namespace OEM {
class Group;
}

namespace KVApp {

class DeviceIconBitmap;
class DeviceIconDecoder;
class DeviceIconRule;

// The device icons the branding chooses: an ordered list of rules, one per child group of
// the icon group; the first rule whose conditions all hold for a device's current
// property map gives its icon.
class DeviceIcons {
public:
    DeviceIcons();
    ~DeviceIcons();
    DeviceIcons(const DeviceIcons&) = delete;
    DeviceIcons& operator=(const DeviceIcons&) = delete;

    // Appends one rule per child group of `group`, in stored order: every text value but
    // "Image" is a condition (property name -> expression), other kinds are ignored, and
    // the blob "Image" is the picture. An expression that does not compile is logged with
    // the value's path and raises OEM::OEMError("Invalid regex"); a group without "Image"
    // raises OEM::OEMError. Loading stops at the first error.
    void load(const OEM::Group& group);
    void clear();

    // The first rule that matches the device's properties; null when none does. The
    // properties are read afresh on every call.
    const DeviceIconRule* findRule(const KV::DeviceReference& device) const;
    // The matching rule's icon; null when no rule matches or its picture does not decode.
    std::shared_ptr<const DeviceIconBitmap> getIcon(const KV::DeviceReference& device) const;

    // The toolkit's picture decoder (not owned; null: every icon is null).
    void setDecoder(DeviceIconDecoder* decoder) { m_decoder = decoder; }
    const std::vector<std::unique_ptr<DeviceIconRule>>& getRules() const { return m_rules; }

private:
    std::vector<std::unique_ptr<DeviceIconRule>> m_rules;
    DeviceIconDecoder* m_decoder = nullptr;
};

} // namespace KVApp
