#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <string>

namespace FileInf {

// Apple QuickTake pictures ("qktk" from the QuickTake 100, "qktn" from the 150 and 200):
// camera model and picture size, and with plSize the file's length. The file type is
// left to the caller (it is always QTK).
class QTKParser : public Parser {
public:
    using Parser::Parser;

    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    const std::string& getBrand() const { return m_brand; }
    const std::string& getModel() const { return m_model; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    EParseResult measure();

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::string m_brand;
    std::string m_model;
};

} // namespace FileInf
