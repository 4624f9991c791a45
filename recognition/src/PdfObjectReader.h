#pragma once

#include "core/src/DataView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FileInf {

// One value of a PDF's object syntax, as far as a check of its structure needs it: numbers,
// names, references and the arrays and dictionaries that hold them. Strings are read
// through, not kept.
struct PdfValue {
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Reference };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;      // Integer; Reference: the object number
    std::uint32_t generation = 0;  // Reference
    std::string name;              // Name, without its slash
    std::vector<PdfValue> items;   // Array; Dictionary: the values of the keys
    std::vector<std::string> keys; // Dictionary, without their slashes

    // The dictionary's value of the key, or null.
    const PdfValue* find(const std::string& key) const;
    bool isInteger() const { return kind == Kind::Integer; }
};

// A value's non-negative integer, or the fallback (no value, another kind, negative).
std::uint64_t unsignedOf(const PdfValue* value, std::uint64_t fallback);
// PDF's white-space characters: NUL, tab, line feed, form feed, carriage return, space.
inline bool isPdfWhiteSpace(int c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The first filter of a stream's dictionary ("" when none, "?" when it is no name), and
// whether more follow.
std::string firstFilterOf(const PdfValue& dictionary, bool& more);

// Reads a PDF's objects from [0, size) of a view: "N G obj", a value, for a dictionary an
// optional stream (its data bounded by "stream" and its /Length), then "endobj". The view is
// the medium's: nesting, counts and lengths are bounded, and a read never leaves [0, size).
class PdfObjectReader {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr std::uint64_t kMaxValues = 1u << 20; // values one object may hold

    enum class Status : std::uint8_t { Read, Malformed, TooLarge };

    struct IndirectObject {
        Status status = Status::Malformed;
        std::uint64_t failedAt = 0; // Malformed: where the syntax broke
        PdfValue value;
        bool hasStream = false;
        std::uint64_t streamBegin = 0; // the data's first byte, past "stream" and its line break
        std::uint64_t end = 0;         // without a stream: past "endobj"
    };

    PdfObjectReader(Utils::DataView& view, std::uint64_t size);

    std::uint64_t size() const { return m_size; }
    Utils::DataView& view() { return m_view; }

    // The byte at offset; -1 past the end or where the view has none.
    int at(std::uint64_t offset);
    bool startsWith(std::uint64_t offset, const char* text);
    // Past white space and comments.
    std::uint64_t skipSpace(std::uint64_t offset);
    // A non-negative integer of at most 18 digits; offset moves past it.
    bool unsignedInteger(std::uint64_t& offset, std::uint64_t& value);

    // "number generation obj" at offset, then its value, up to "stream" or "endobj"; the
    // stream's data are left to the caller (streamEnd below).
    IndirectObject readObjectHead(std::uint64_t offset, std::uint64_t number, std::uint64_t generation);
    // A value at offset (offset moves past it).
    Status readValue(std::uint64_t& offset, PdfValue& value);
    // Past "endstream" and "endobj" behind stream data that end at dataEnd; 0 when they are
    // not there.
    std::uint64_t streamEnd(std::uint64_t dataEnd);
    // Past "endobj" at offset (white space first); 0 when it is not there.
    std::uint64_t objectEnd(std::uint64_t offset);

    // Forgets the bytes it holds (the view may move when others read through it).
    void forget() { m_window = nullptr; }

private:
    Status readValueAt(std::uint64_t& offset, PdfValue& value, int depth);
    bool readName(std::uint64_t& offset, std::string& name);
    bool skipLiteralString(std::uint64_t& offset);
    bool skipHexString(std::uint64_t& offset);
    bool readNumber(std::uint64_t& offset, PdfValue& value);

    Utils::DataView& m_view;
    std::uint64_t m_size;
    const std::uint8_t* m_window = nullptr;
    std::uint64_t m_windowBegin = 0;
    std::uint64_t m_windowEnd = 0;
    std::uint64_t m_values = 0;
};

} // namespace FileInf
