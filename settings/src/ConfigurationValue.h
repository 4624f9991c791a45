#pragma once

#include <cstdint>
#include <string>

namespace Configuration {

enum EValueType : std::int32_t {
    vtNone = 0, // created but never set
    vtInteger = 1,
    vtString = 2,
    vtFloat = 3,
};

// One named user setting holding an integer, a text or a float. The getters convert
// between the types and always answer; callers that need one type check getType.
class Value {
public:
    explicit Value(std::string name);

    const std::string& getName() const { return m_name; }
    EValueType getType() const { return m_type; }

    Value& setInt(std::int32_t value);
    Value& setString(const std::string& value);
    Value& setFloat(float value);

    // vtString: the text read as atoi reads it (clamped to 32 bits); vtFloat: the float
    // truncated toward zero (clamped to 32 bits, NaN gives 0); vtNone: 0.
    std::int32_t getInt() const;
    // vtInteger: intToString; vtFloat: floatToString; otherwise the text.
    std::string getString() const;
    // vtInteger: the integer as float; vtString and vtNone: 0.
    float getFloat() const;

private:
    std::string m_name;
    EValueType m_type = vtNone;
    std::string m_text;
    std::int32_t m_integer = 0;
    float m_real = 0;
};

} // namespace Configuration
