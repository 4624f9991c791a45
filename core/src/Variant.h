#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Utils {

enum EVariantType : std::uint32_t {
    vtBool = 0,
    vtInt32 = 1,
    vtInt64 = 2,
    vtFloat = 3,
    vtDouble = 4,
    vtString = 5,
    vtStringList = 6,
    vtBytes = 7,
};

// A tagged value whose kind is fixed for its life. Setters refuse (false) a value of
// another kind; getters answer a neutral value for another kind.
class Variant {
public:
    explicit Variant(bool value);
    explicit Variant(std::int32_t value);
    explicit Variant(std::int64_t value);
    explicit Variant(float value);
    explicit Variant(double value);
    explicit Variant(std::string value);
    explicit Variant(const char* value);
    // The selection is taken only when 0 <= selected < items.size(); else it is -1.
    Variant(std::vector<std::string> items, std::int32_t selected);
    // A copy of length bytes; no bytes (or no data) give the empty blob.
    Variant(const std::uint8_t* data, std::uint32_t length);

    Variant(const Variant& other) = default;
    Variant& operator=(const Variant& other) = delete; // the kind never changes: use assign
    ~Variant() = default;

    EVariantType getType() const { return m_type; }

    bool setBool(bool value);
    bool setInt32(std::int32_t value);
    bool setInt64(std::int64_t value);
    bool setFloat(float value);
    bool setDouble(double value);
    bool setString(const std::string& value);
    bool setBytes(const std::uint8_t* data, std::uint32_t length);

    bool getBool() const;                // false for other kinds
    std::int32_t getInt32() const;       // -1 for other kinds (an int64 is cut to 32 bits)
    std::int64_t getInt64() const;       // -1 for other kinds
    float getFloat() const;              // quiet NaN for other kinds
    double getDouble() const;            // quiet NaN for other kinds
    const std::string& getString() const;

    std::int32_t getListCount() const;   // -1 when not a list
    const std::string& getListItem(std::int32_t index) const;
    std::int32_t getSelectedIndex() const;
    bool setSelectedIndex(std::int32_t index);
    std::int32_t findListItem(const std::string& text) const;
    bool selectListItem(const std::string& text);

    const std::uint8_t* getBytes() const;  // null for the empty blob and other kinds
    std::uint32_t getByteCount() const;

    // Takes over the other's value when the kinds are equal. Lists take over only the
    // selection, and only between lists with the same items in the same order.
    bool assign(const Variant& other);

private:
    struct StringList {
        std::vector<std::string> items;
        std::int32_t selected = -1;
    };
    using Bytes = std::vector<std::uint8_t>;

    static const std::string& emptyString();

    EVariantType m_type;
    std::variant<bool, std::int32_t, std::int64_t, float, double, std::string, StringList, Bytes> m_value;
};

} // namespace Utils
