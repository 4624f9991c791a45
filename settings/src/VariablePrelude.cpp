#include "settings/src/VariablePrelude.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Translation {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isIdentifierStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

constexpr const char* kReserved[] = {"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if",
                                     "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until",
                                     "while", "Vars"};

// The value inside double quotes: backslash and double quote get a backslash; line feed,
// carriage return and the zero byte become escapes (a raw line break ends a Lua string).
// The zero byte takes three digits so that a digit after it cannot join the escape.
void writeQuoted(const std::string& value, std::ostream& out)
{
    out << '"';
    for (const char c : value) {
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '\0': out << "\\000"; break;
        default: out << c; break;
        }
    }
    out << '"';
}

} // namespace

bool isBareLuaNumber(const std::string& value)
{
    std::size_t i = 0;
    const std::size_t n = value.size();
    while (i < n && isSpace(value[i]))
        ++i;
    // Lua has no unary plus: only a minus sign may lead.
    if (i < n && value[i] == '-')
        ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        if (isDigit(value[i]))
            ++digits;
        else if (value[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0)
        return false;
    if (i < n && (value[i] == 'e' || value[i] == 'E')) {
        ++i;
        if (i < n && (value[i] == '+' || value[i] == '-'))
            ++i;
        std::size_t exponentDigits = 0;
        while (i < n && isDigit(value[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return i == n;
}

bool isPreludeName(const std::string& name)
{
    if (name.empty() || !isIdentifierStart(name[0]))
        return false;
    for (const char c : name)
        if (!isIdentifierStart(c) && !isDigit(c))
            return false;
    return std::none_of(std::begin(kReserved), std::end(kReserved),
                        [&](const char* word) { return name == word; });
}

void writeVariablePrelude(const VariableSet& set, std::ostream& out)
{
    out << "Vars = { }\n";
    for (const auto& [name, value] : set.getVariables()) {
        if (!isPreludeName(name))
            continue;
        const bool bare = isBareLuaNumber(value);
        for (const char* prefix : {"local ", "Vars."}) {
            out << prefix << name << " = ";
            if (bare)
                out << value;
            else
                writeQuoted(value, out);
            out << ";\n";
        }
    }
}

} // namespace Translation
