#pragma once

#include "recognition/src/MediaProperties.h"
#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// Measures Material Exchange Format files by walking their key-length-value chain: a
// 16-byte key starting with the SMPTE label 06 0E 2B 34, a BER-coded length, the value.
// The file type is always MXF; the level is ignored and the parse never fails.
//
// The walk starts at 0, unless the header partition's pointer to the footer partition
// leads to no key: then the last 8 KB window below the pointer that holds a label is
// where it starts (a file cut short before its footer). The walk ends at a foreign or
// unreadable key, an unreadable length, a length of more than 8 bytes, or a length that
// would run past the 64-bit address space; the size is where it ended.
class MXFParser : public Parser {
public:
    explicit MXFParser(Utils::DataView& source);

    static constexpr std::uint32_t kSearchWindow = 8192;

    // Bounds the backward search for a key below a footer pointer that leads to none.
    // Over a single file the search may cover the whole file; over a medium, where the
    // pointer of a cut file leads into whatever follows it, it must not read gigabytes
    // per candidate.
    void setSearchLimit(std::uint64_t bytes) { m_searchLimit = bytes; }

    // Always empty: MXF files are measured, not read for properties.
    const MediaProperties& getProperties() const { return m_properties; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    std::uint64_t m_searchLimit = ~std::uint64_t{0};
    std::uint64_t findWalkStart();
    std::uint64_t walkFrom(std::uint64_t pos);

    MediaProperties m_properties;
};

} // namespace FileInf
