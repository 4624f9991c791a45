#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>

namespace FileInf {

// Windows icon and cursor files: the directory of images after the 6-byte header. The
// file ends where its furthest image ends; the type is ICO or CUR; the largest image's
// width and height are kept (a stored 0 means 256). The level is not looked at: the
// directory gives everything at once.
class ICOParser : public Parser {
public:
    using Parser::Parser;

    std::uint32_t getLargestWidth() const { return m_largestWidth; }
    std::uint32_t getLargestHeight() const { return m_largestHeight; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    std::uint32_t m_largestWidth = 0;
    std::uint32_t m_largestHeight = 0;
};

} // namespace FileInf
