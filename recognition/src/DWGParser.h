#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <string>

namespace FileInf {

// Measures an AutoCAD drawing from the version string at its first byte, by one of four
// rules: release 12 ("AC1009"), releases 13 to 2000 ("AC1012", "AC1014", "AC1015": the
// section locators, the preview image and the second header), 2004 ("AC1018": the
// scrambled file header) and 2007 ("AC1021"). No drawing content is read.
//
// Results: prComplete with a size; prPartial (releases 13 to 2000 only) when the preview
// image after the sections is not well formed; prFailed for any other version, a header
// that fails its tests, or a required read that fails. The file type is not set; the
// level is not looked at.
class DWGParser : public Parser {
public:
    explicit DWGParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    // The version string, e.g. "AC1015"; the six bytes at offset 0 up to a zero byte.
    const std::string& getVersion() const { return m_version; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    EParseResult measureRelease12();
    EParseResult measureRelease13();
    EParseResult measureRelease2004();
    EParseResult measureRelease2007();
    bool hasSentinel(std::uint64_t offset, const std::uint8_t* sentinel);

    std::string m_version;
};

} // namespace FileInf
