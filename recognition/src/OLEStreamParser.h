#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <vector>

namespace FileInf {

// Reads a compound file (the sector container of the older Office formats) from the
// view's first byte: the sector allocation tables named by the header, the mini
// allocation table, the directory and the mini stream. The stream names in the directory
// tell Word documents and templates, Excel workbooks, PowerPoint presentations, Publisher
// and Ichitaro files from a plain compound file; the length is the end of the highest
// sector any table refers to.
//
// Results: prComplete with size and type when the header's counts and the tables agree;
// prFailed otherwise, on a chain that revisits a sector or leaves the allocation table,
// and on any failed read. The level is not looked at. One parser serves one parse.
class OLEStreamParser : public Parser {
public:
    explicit OLEStreamParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    struct Header;

    // The file offset of sector n: sectors follow the header, each sectorSize long.
    std::uint64_t sectorOffset(std::int32_t sector) const;
    const std::uint8_t* requireSector(std::int32_t sector);
    bool readAllocationTableList(const Header& header);
    // Follows a chain through the allocation table into chain. False when it starts
    // negative, revisits a sector or names a sector the table does not cover.
    bool followChain(std::int32_t start, std::vector<std::int32_t>& chain);
    bool readDirectory(const Header& header, std::int32_t& wordStart, std::uint32_t& wordSize);
    std::int32_t highestSector(const Header& header);
    bool isTemplate(std::int32_t wordStart);

    std::uint32_t m_sectorSize = 0;
    std::int32_t m_miniStreamStart = -2;
    std::vector<std::int32_t> m_fatSectors;
    std::vector<std::int32_t> m_extensionSectors;
    std::vector<std::int32_t> m_miniFatChain;
    std::vector<std::int32_t> m_miniStreamChain;
};

} // namespace FileInf
