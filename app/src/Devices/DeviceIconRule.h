#pragma once

#include "core/src/Regex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KVApp {

class DeviceIconBitmap;
class DeviceIconDecoder;
class DevicePropertyList;

// One icon rule of the branding: a picture and, per device property, a regular expression
// (PCRE, case-insensitive) that the property's text must contain a match of. The
// expressions are compiled once, when the rule is made; the picture is decoded on first
// use by the toolkit's decoder and kept.
class DeviceIconRule {
public:
    // name: where the rule comes from (its branding group's path).
    explicit DeviceIconRule(std::string name, std::vector<std::uint8_t> picture = {});

    // The picture's bytes (empty: the icon is null).
    void setPicture(std::vector<std::uint8_t> picture);

    // Compiles the expression for the property; false (nothing added) when it does not
    // compile. A property named twice keeps its first expression.
    bool addCondition(const std::string& property, const std::string& expression);

    // True when every condition holds: the property is in the map and its text contains a
    // match of the expression (a search; anchors in the expression decide). A rule without
    // conditions matches every device.
    bool matches(const DevicePropertyList& properties) const;

    // The decoded picture; null when it does not decode or no decoder is given.
    std::shared_ptr<const DeviceIconBitmap> getIcon(DeviceIconDecoder* decoder) const;

    const std::string& getName() const { return m_name; }
    const std::vector<std::uint8_t>& getPicture() const { return m_picture; }
    // Property name and expression text, ordered by property name.
    std::vector<std::pair<std::string, std::string>> getConditions() const;

private:
    struct Condition {
        std::string property;
        std::string expression;
        Utils::Regex regex;
    };

    std::string m_name;
    std::vector<std::uint8_t> m_picture;
    std::vector<Condition> m_conditions; // ordered by property name
    mutable std::shared_ptr<const DeviceIconBitmap> m_icon;
    mutable bool m_decoded = false;
};

} // namespace KVApp
