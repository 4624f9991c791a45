/*
 * Keeps a setting as a type tag plus one field for each kind of content. A setter fills its own
 * field and resets the other two, so nothing of an earlier type lingers. The getters switch on the
 * tag and convert on each call, leaving the stored value unchanged.
 */
#include "settings/src/ConfigurationValue.h"

#include "settings/src/ConfigurationText.h"

#include <cmath>
#include <limits>
#include <utility>

namespace Configuration {

namespace {

// Casting a float outside the 32-bit range is undefined, so such values are settled first. The
// limit is 2147483648 because a float holds it exactly, while 2147483647 would round up to it.
std::int32_t truncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace

Value::Value(std::string name)
    : m_name(std::move(name))
{
}

Value& Value::setInt(std::int32_t value)
{
    m_type = vtInteger;
    m_integer = value;
    m_text.clear();
    m_real = 0;
    return *this;
}

Value& Value::setString(const std::string& value)
{
    m_type = vtString;
    m_text = value;
    m_integer = 0;
    m_real = 0;
    return *this;
}

Value& Value::setFloat(float value)
{
    m_type = vtFloat;
    m_real = value;
    m_text.clear();
    m_integer = 0;
    return *this;
}

std::int32_t Value::getInt() const
{
    switch (m_type) {
    case vtInteger:
        return m_integer;
    case vtString:
        return readInt(m_text);
    case vtFloat:
        return truncateToInt(m_real);
    case vtNone:
        break;
    }
    return 0;
}

std::string Value::getString() const
{
    switch (m_type) {
    case vtInteger:
        return intToString(m_integer);
    case vtFloat:
        return floatToString(m_real);
    case vtString:
    case vtNone:
        break;
    }
    // A vtNone value arrives here too, with its text still empty.
    return m_text;
}

float Value::getFloat() const
{
    switch (m_type) {
    case vtFloat:
        return m_real;
    case vtInteger:
        // Large integers may round: 16777217 becomes 16777216.
        return static_cast<float>(m_integer);
    case vtString:
    case vtNone:
        break;
    }
    return 0;
}

} // namespace Configuration
