#pragma once

#include "core/src/Time.h"
#include "recognition/src/Parser.h"

#include <cstdint>
#include <string>

namespace FileInf {

// Paint Shop Pro images: the 32-byte signature, then a chain of blocks that ends the
// file. The image attributes block gives the size and depth, the creator block the texts
// and dates. Both the 14-byte block headers of later versions and the 10-byte headers of
// earlier ones are followed. The level is not looked at.
class PSPParser : public Parser {
public:
    using Parser::Parser;

    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getBitsPerPixel() const { return m_bitsPerPixel; }
    const std::string& getTitle() const { return m_title; }
    const std::string& getArtist() const { return m_artist; }
    const std::string& getCopyright() const { return m_copyright; }
    const std::string& getDescription() const { return m_description; }
    // Microseconds since 1970; 0 when the file gives none.
    Utils::Time getCreationTime() const { return m_creationTime; }
    Utils::Time getModificationTime() const { return m_modificationTime; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    // Whether size bytes at offset lie inside the parser's range and can be read.
    const std::uint8_t* getInRange(std::uint64_t offset, std::uint32_t size);
    void readImageAttributes(std::uint64_t block);
    void readCreatorFields(std::uint64_t block);

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_bitsPerPixel = 0;
    std::string m_title;
    std::string m_artist;
    std::string m_copyright;
    std::string m_description;
    Utils::Time m_creationTime = 0;
    Utils::Time m_modificationTime = 0;
};

} // namespace FileInf
