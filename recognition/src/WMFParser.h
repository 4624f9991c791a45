#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// Enhanced metafiles (EMF) and placeable Windows metafiles (WMF): the length, the type
// and the picture size from the headers. A placeable metafile's size is given in pixels
// at 96 per inch; one without units per inch reports 0 x 0. The level is not looked at.
class WMFParser : public Parser {
public:
    using Parser::Parser;

    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    EParseResult parseEnhanced();
    EParseResult parsePlaceable();

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
};

} // namespace FileInf
