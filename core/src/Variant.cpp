/*
 * Stores one value together with a tag naming its kind, and keeps the two in step. Constructors
 * set the tag and the matching alternative, and later writes compare the tag before touching the
 * value, since assigning another type to a std::variant would silently switch its alternative.
 * Getters rely on that agreement when they call std::get, which throws on a mismatch. List
 * selection goes through one range check, whether it is made by index or by text.
 */
#include "core/src/Variant.h"

#include <limits>

namespace Utils {

Variant::Variant(bool value) : m_type(vtBool), m_value(value) {}
Variant::Variant(std::int32_t value) : m_type(vtInt32), m_value(value) {}
Variant::Variant(std::int64_t value) : m_type(vtInt64), m_value(value) {}
Variant::Variant(float value) : m_type(vtFloat), m_value(value) {}
Variant::Variant(double value) : m_type(vtDouble), m_value(value) {}
Variant::Variant(std::string value) : m_type(vtString), m_value(std::move(value)) {}
// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a standard conversion and beats the user-defined one to std::string. A null pointer becomes
// the empty string.
Variant::Variant(const char* value) : m_type(vtString), m_value(std::string(value ? value : "")) {}

Variant::Variant(std::vector<std::string> items, std::int32_t selected) : m_type(vtStringList), m_value(StringList{})
{
    auto& list = std::get<StringList>(m_value);
    list.items = std::move(items);
    // With three items, 0 to 2 are taken; 3 or a negative number leaves the default of -1.
    if (selected >= 0 && static_cast<std::size_t>(selected) < list.items.size())
        list.selected = selected;
}

Variant::Variant(const std::uint8_t* data, std::uint32_t length) : m_type(vtBytes), m_value(Bytes{})
{
    // Works here because the initializer list has already set m_type, which setBytes tests.
    setBytes(data, length);
}

const std::string& Variant::emptyString()
{
    // Getters return this by reference, so it has to outlive the call; a local or temporary string
    // would dangle.
    static const std::string empty;
    return empty;
}

bool Variant::setBool(bool value)
{
    if (m_type != vtBool)
        return false;
    m_value = value;
    return true;
}

bool Variant::setInt32(std::int32_t value)
{
    if (m_type != vtInt32)
        return false;
    m_value = value;
    return true;
}

bool Variant::setInt64(std::int64_t value)
{
    if (m_type != vtInt64)
        return false;
    m_value = value;
    return true;
}

bool Variant::setFloat(float value)
{
    if (m_type != vtFloat)
        return false;
    m_value = value;
    return true;
}

bool Variant::setDouble(double value)
{
    if (m_type != vtDouble)
        return false;
    m_value = value;
    return true;
}

bool Variant::setString(const std::string& value)
{
    if (m_type != vtString)
        return false;
    m_value = value;
    return true;
}

bool Variant::setBytes(const std::uint8_t* data, std::uint32_t length)
{
    if (m_type != vtBytes)
        return false;
    // The new vector is built in full before it replaces the old one, so data may point into the
    // bytes held now. Null data or length 0 clears the blob and still counts as success.
    if (data && length)
        m_value = Bytes(data, data + length);
    else
        m_value = Bytes{};
    return true;
}

bool Variant::getBool() const
{
    return m_type == vtBool ? std::get<bool>(m_value) : false;
}

std::int32_t Variant::getInt32() const
{
    if (m_type == vtInt32)
        return std::get<std::int32_t>(m_value);
    // Only the low 32 bits survive: 4294967297 (2^32 + 1) reads as 1.
    if (m_type == vtInt64)
        return static_cast<std::int32_t>(std::get<std::int64_t>(m_value));
    return -1;
}

std::int64_t Variant::getInt64() const
{
    if (m_type == vtInt64)
        return std::get<std::int64_t>(m_value);
    if (m_type == vtInt32)
        return std::get<std::int32_t>(m_value);
    // A stored -1 looks the same as this answer; getType tells them apart.
    return -1;
}

float Variant::getFloat() const
{
    // NaN compares unequal even to itself, so callers have to test with std::isnan or getType, not
    // with ==.
    return m_type == vtFloat ? std::get<float>(m_value) : std::numeric_limits<float>::quiet_NaN();
}

double Variant::getDouble() const
{
    return m_type == vtDouble ? std::get<double>(m_value) : std::numeric_limits<double>::quiet_NaN();
}

const std::string& Variant::getString() const
{
    return m_type == vtString ? std::get<std::string>(m_value) : emptyString();
}

std::int32_t Variant::getListCount() const
{
    return m_type == vtStringList ? static_cast<std::int32_t>(std::get<StringList>(m_value).items.size()) : -1;
}

const std::string& Variant::getListItem(std::int32_t index) const
{
    // For a value that is not a list the count is -1, so every index is turned away here and the
    // std::get below cannot throw.
    if (index < 0 || index >= getListCount())
        return emptyString();
    return std::get<StringList>(m_value).items[static_cast<std::size_t>(index)];
}

std::int32_t Variant::getSelectedIndex() const
{
    return m_type == vtStringList ? std::get<StringList>(m_value).selected : -1;
}

bool Variant::setSelectedIndex(std::int32_t index)
{
    // The same count of -1 refuses other kinds. A refused index leaves the current selection as it
    // was, so this method cannot clear a selection back to -1.
    if (index < 0 || index >= getListCount())
        return false;
    std::get<StringList>(m_value).selected = index;
    return true;
}

std::int32_t Variant::findListItem(const std::string& text) const
{
    if (m_type != vtStringList)
        return -1;
    const auto& items = std::get<StringList>(m_value).items;
    // Exact comparison, first match wins: in {"a", "b", "b"} the text "b" gives 1.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text)
            return static_cast<std::int32_t>(i);
    return -1;
}

bool Variant::selectListItem(const std::string& text)
{
    // A text that is not found arrives as -1, which setSelectedIndex refuses, so the old selection
    // stays.
    return setSelectedIndex(findListItem(text));
}

const std::uint8_t* Variant::getBytes() const
{
    if (m_type != vtBytes)
        return nullptr;
    const auto& bytes = std::get<Bytes>(m_value);
    // data() of an empty vector may be non-null, hence the explicit test. The pointer belongs to
    // this object and holds only until setBytes or assign replaces the value.
    return bytes.empty() ? nullptr : bytes.data();
}

std::uint32_t Variant::getByteCount() const
{
    return m_type == vtBytes ? static_cast<std::uint32_t>(std::get<Bytes>(m_value).size()) : 0;
}

bool Variant::assign(const Variant& other)
{
    if (m_type != other.m_type)
        return false;
    if (m_type == vtStringList) {
        auto& mine = std::get<StringList>(m_value);
        const auto& theirs = std::get<StringList>(other.m_value);
        // An index means the same entry only when both lists are equal, which also keeps the
        // copied index in range. A selection of -1 is copied too and clears this one.
        if (mine.items != theirs.items)
            return false;
        mine.selected = theirs.selected;
        return true;
    }
    // Equal tags mean equal alternatives, so this copy cannot change the kind.
    m_value = other.m_value;
    return true;
}

} // namespace Utils
