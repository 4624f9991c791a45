/*
 * Tests a device's properties against a set of expressions and supplies the icon that goes with
 * them. Expressions are compiled as they are added, so matching only runs them. The picture is
 * decoded late, by the first getIcon() call that brings a decoder, and the outcome is kept.
 */
#include "app/src/Devices/DeviceIconRule.h"

#include "app/src/Devices/DeviceIconDecoder.h"
#include "app/src/Devices/DevicePropertyList.h"
#include "core/src/RegexMatch.h"

#include <algorithm>

namespace KVApp {

DeviceIconRule::DeviceIconRule(std::string name, std::vector<std::uint8_t> picture)
    : m_name(std::move(name)), m_picture(std::move(picture))
{
}

void DeviceIconRule::setPicture(std::vector<std::uint8_t> picture)
{
    m_picture = std::move(picture);
    // Drops the icon of the former picture, so the next getIcon() decodes the new one.
    m_icon.reset();
    m_decoded = false;
}

bool DeviceIconRule::addCondition(const std::string& property, const std::string& expression)
{
    // Byte mode: property texts come from media and hardware and need not be valid UTF-8.
    Utils::Regex regex(expression, false);
    if (!regex.isCompiled())
        return false;
    const auto position =
        std::lower_bound(m_conditions.begin(), m_conditions.end(), property,
                         [](const Condition& c, const std::string& name) { return c.property < name; });
    // The expression was compiled before this test, so an invalid second one for the same property
    // still returns false.
    if (position != m_conditions.end() && position->property == property)
        return true;
    m_conditions.insert(position, Condition{property, expression, std::move(regex)});
    return true;
}

bool DeviceIconRule::matches(const DevicePropertyList& properties) const
{
    Utils::RegexMatch match;
    for (const Condition& condition : m_conditions) {
        // A property the device lacks fails the rule, even if the expression would match empty
        // text.
        const std::string* text = properties.find(condition.property);
        if (!text || !match.run(condition.regex, *text))
            return false;
    }
    return true;
}

std::shared_ptr<const DeviceIconBitmap> DeviceIconRule::getIcon(DeviceIconDecoder* decoder) const
{
    if (!m_decoded && decoder) {
        // Set before decoding, so a picture that fails to decode is not tried again.
        m_decoded = true;
        if (!m_picture.empty())
            m_icon = decoder->decode(m_picture.data(), m_picture.size());
    }
    return m_icon;
}

std::vector<std::pair<std::string, std::string>> DeviceIconRule::getConditions() const
{
    std::vector<std::pair<std::string, std::string>> list;
    for (const Condition& condition : m_conditions)
        list.emplace_back(condition.property, condition.expression);
    return list;
}

} // namespace KVApp
