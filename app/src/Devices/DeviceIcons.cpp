/*
 * Builds icon rules from a branding group, one per subgroup, and picks a device's icon by them.
 * load() adds to the rules already held, so a fresh set needs clear() first. A lookup collects the
 * device's properties, tries the rules in load order and asks the matching one for its icon.
 */
#include "app/src/Devices/DeviceIcons.h"

#include "app/src/Devices/DeviceIconDecoder.h"
#include "app/src/Devices/DeviceIconRule.h"
#include "app/src/Devices/DeviceProperties.h"
#include "app/src/Devices/DevicePropertyList.h"
#include "core/src/LogEntry.h"
#include "settings/src/Group.h"
#include "settings/src/OEMError.h"
#include "settings/src/Value.h"

namespace KVApp {

namespace {

constexpr const char* kLogTag = "src/DeviceIcons";

std::vector<std::uint8_t> pictureOf(const OEM::Value& value)
{
    const Utils::Variant& data = value.getData();
    // Anything but bytes gives an empty picture, so a rule can match and still yield a null icon.
    if (data.getType() != Utils::vtBytes || !data.getBytes())
        return {};
    return std::vector<std::uint8_t>(data.getBytes(), data.getBytes() + data.getByteCount());
}

} // namespace

DeviceIcons::DeviceIcons() = default;
DeviceIcons::~DeviceIcons() = default;

void DeviceIcons::clear()
{
    m_rules.clear();
}

void DeviceIcons::load(const OEM::Group& group)
{
    for (int index = 0; index < group.getGroupCount(); ++index) {
        const OEM::Group& source = group.getGroup(index);
        auto rule = std::make_unique<DeviceIconRule>(source.getPath());
        for (int v = 0; v < source.getValueCount(); ++v) {
            const OEM::Value& value = source.getValue(v);
            // Each string value other than the picture becomes a condition: its name is the
            // property, its text the expression.
            if (value.getName() == "Image" || value.getData().getType() != Utils::vtString)
                continue;
            if (!rule->addCondition(value.getName(), value.getData().getString())) {
                // One expression that does not compile ends the whole load; rules from earlier
                // subgroups stay in the list.
                KV_LOG(kLogTag, Log::kError) << value.getPath() << " isn't a valid regex";
                throw OEM::OEMError("Invalid regex");
            }
        }
        rule->setPicture(pictureOf(source.getValue("Image")));
        m_rules.push_back(std::move(rule));
    }
}

const DeviceIconRule* DeviceIcons::findRule(const KV::DeviceReference& device) const
{
    DevicePropertyList properties;
    getDeviceProperties(device, properties);
    // The first match wins, so a rule without conditions hides the rules after it.
    for (const std::unique_ptr<DeviceIconRule>& rule : m_rules)
        if (rule->matches(properties))
            return rule.get();
    return nullptr;
}

std::shared_ptr<const DeviceIconBitmap> DeviceIcons::getIcon(const KV::DeviceReference& device) const
{
    const DeviceIconRule* rule = findRule(device);
    return rule ? rule->getIcon(m_decoder) : nullptr;
}

} // namespace KVApp
