/*
 * Measures a compound file and derives its type from the stream names in its directory. parseBody
 * drives the steps in a fixed order: the sector size comes first because every offset depends on
 * it, then the list of allocation table sectors, which followChain needs to walk any chain. The
 * directory walk then supplies the start of the mini stream and of a Word document's stream. Last,
 * highestSector goes over the collected lists and tables to give the size, and the Word stream is
 * looked at for the template flag.
 */
#include "recognition/src/OLEStreamParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "recognition/src/BoundedAccess.h"

#include <algorithm>
#include <array>
#include <string>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/OLEStreamParser";

constexpr std::uint32_t kHeaderSize = 512;
// The file holds the bytes FE FF, which read as a little-endian number give 0xFFFE.
constexpr std::uint16_t kByteOrderMark = 0xFFFE;
constexpr std::uint32_t kHeaderTableEntries = 109;
constexpr std::uint32_t kHeaderTableOffset = 76;
constexpr std::uint32_t kDirectoryEntrySize = 128;
constexpr std::uint32_t kNameBytes = 64;
constexpr std::uint8_t kEntryEmpty = 0;
constexpr std::uint8_t kEntryRoot = 5;
// Sector shifts that give sectors of at least one directory entry and fit 32 bits.
constexpr std::uint16_t kSmallestShift = 7;
constexpr std::uint16_t kLargestShift = 31;


// Sector numbers are kept signed so that the format's special values, from 0xFFFFFFFA up, come out
// negative (0xFFFFFFFE as -2) and a test for less than zero catches all of them.
std::int32_t readSector(const std::uint8_t* bytes)
{
    return static_cast<std::int32_t>(Utils::readLittleEndian32(bytes));
}

// The type that a stream name gives the file, or the compound-file type when it names
// no known document.
FileTypeId typeOfStream(const std::string& name)
{
    if (name == "WordDocument")
        return ftDOC;
    if (name == "PowerPoint Document" || name == "PP40")
        return ftPPT;
    if (name == "Quill")
        return ftPUB;
    if (name == "Book" || name == "Workbook")
        return ftXLS;
    // Looked for anywhere in the name, unlike the exact matches above, so further characters
    // around it do not matter.
    if (name.find("JSRV_SummaryInformation") != std::string::npos)
        return ftJTD;
    return ftOLEStream;
}

} // namespace

struct OLEStreamParser::Header {
    std::uint32_t fatSectorCount;
    std::int32_t firstDirectorySector;
    std::uint32_t miniStreamCutoff;
    std::int32_t firstMiniFatSector;
    std::uint32_t miniFatSectorCount;
    std::int32_t firstExtensionSector;
    std::uint32_t extensionSectorCount;
    std::array<std::int32_t, kHeaderTableEntries> fatSectors;
};

OLEStreamParser::OLEStreamParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end)
    : Parser(source, begin, end)
{
}

// Nothing is needed here: parseBody sets the sector size and mini stream start, and each list is
// cleared before it is filled.
void OLEStreamParser::reset()
{
}

std::uint64_t OLEStreamParser::sectorOffset(std::int32_t sector) const
{
    // 64-bit: sector numbers up to 2^31 times sectors up to 2^31 bytes.
    return (static_cast<std::uint64_t>(sector) + 1) * m_sectorSize;
}

const std::uint8_t* OLEStreamParser::requireSector(std::int32_t sector)
{
    return requireWithin(*this, sectorOffset(sector), m_sectorSize);
}

// Collects the numbers of the sectors that hold the allocation table, first from the header's 109
// slots, then from the extension sectors. The first negative entry ends the list. False means that
// the extension sectors read do not match the header's count.
bool OLEStreamParser::readAllocationTableList(const Header& header)
{
    m_fatSectors.clear();
    m_extensionSectors.clear();
    bool negativeMet = false;
    for (const std::int32_t sector : header.fatSectors) {
        if (sector < 0) {
            negativeMet = true;
            break;
        }
        m_fatSectors.push_back(sector);
    }
    // A list that ends inside the header leaves nothing for extension sectors, so a count other
    // than 0 contradicts it.
    if (negativeMet)
        return header.extensionSectorCount == 0;
    if (header.extensionSectorCount == 0)
        return true;

    // The list goes on in extension sectors: sectorSize / 4 - 1 entries each, then the
    // number of the next extension sector. Every one read must be inside the file, and no
    // more are read than the header counts, so a looping list ends at the count.
    const std::uint32_t perSector = m_sectorSize / 4 - 1;
    std::int32_t next = header.firstExtensionSector;
    std::uint32_t read = 0;
    while (!negativeMet && next >= 0) {
        if (read == header.extensionSectorCount)
            return false;
        const std::uint8_t* sector = requireSector(next);
        m_extensionSectors.push_back(next);
        ++read;
        for (std::uint32_t i = 0; i < perSector; ++i) {
            const std::int32_t entry = readSector(sector + 4 * i);
            if (entry < 0) {
                negativeMet = true;
                break;
            }
            m_fatSectors.push_back(entry);
        }
        // The last four bytes hold the link: a 512-byte sector has 127 entries and the next
        // sector's number at byte 508.
        next = readSector(sector + 4 * perSector);
    }
    return read == header.extensionSectorCount;
}

bool OLEStreamParser::followChain(std::int32_t start, std::vector<std::int32_t>& chain)
{
    chain.clear();
    if (start < 0)
        return false;
    const std::uint32_t perSector = m_sectorSize / 4;
    const std::uint64_t entries = std::uint64_t{m_fatSectors.size()} * perSector;
    // One mark per sector the table covers: a chain can be no longer than that without
    // coming back to a sector it has passed.
    std::vector<bool> visited(static_cast<std::size_t>(entries), false);
    // Any negative entry ends the chain. The table is itself spread over sectors: with 128 entries
    // in each, the successor of sector 300 is in the third table sector (300 / 128 = 2) at entry
    // 44.
    for (std::int32_t sector = start; sector >= 0;) {
        const auto index = static_cast<std::uint64_t>(sector);
        if (index >= entries || visited[static_cast<std::size_t>(index)])
            return false;
        visited[static_cast<std::size_t>(index)] = true;
        const std::uint8_t* table = requireSector(m_fatSectors[static_cast<std::size_t>(index / perSector)]);
        chain.push_back(sector);
        sector = readSector(table + 4 * (index % perSector));
    }
    return true;
}

bool OLEStreamParser::readDirectory(const Header& header, std::int32_t& wordStart, std::uint32_t& wordSize)
{
    std::vector<std::int32_t> chain;
    if (!followChain(header.firstDirectorySector, chain))
        return false;
    const std::uint32_t perSector = m_sectorSize / kDirectoryEntrySize;
    for (const std::int32_t sector : chain) {
        for (std::uint32_t i = 0; i < perSector; ++i) {
            const std::uint8_t* entry = requireSector(sector) + i * kDirectoryEntrySize;
            // In a 128-byte entry the name fills the first 64 bytes, the kind is at 66, the first
            // sector at 116 and the size at 120.
            if (entry[66] == kEntryEmpty)
                continue;
            std::u16string wide;
            for (std::uint32_t at = 0; at + 1 < kNameBytes; at += 2) {
                const char16_t unit = Utils::readLittleEndian16(entry + at);
                if (unit == 0)
                    break;
                wide.push_back(unit);
            }
            const std::string name = Utils::wideToUtf8(wide);
            const std::int32_t first = readSector(entry + 116);
            const std::uint32_t size = Utils::readLittleEndian32(entry + 120);
            KV_LOG(kLogTag, Log::kDebug) << "Name: " << name << " Size " << size << " First SecID 0x" << std::hex
                                         << static_cast<std::uint32_t>(first);
            // The first stream name that is recognised settles the type, and later ones cannot
            // change it. wordStart and wordSize are therefore set only when that name is the Word
            // one, and otherwise keep the caller's values.
            if (m_fileType == ftOLEStream) {
                m_fileType = typeOfStream(name);
                if (m_fileType == ftDOC) {
                    wordStart = first;
                    wordSize = size;
                }
            }
            // The root entry's first sector is where the mini stream starts; parseBody follows
            // that chain after the directory is done.
            if (entry[66] == kEntryRoot)
                m_miniStreamStart = first;
        }
    }
    return true;
}

std::int32_t OLEStreamParser::highestSector(const Header& header)
{
    std::int32_t highest = std::max(header.firstDirectorySector, 0);
    highest = std::max({highest, header.firstExtensionSector, header.firstMiniFatSector});
    for (const std::int32_t sector : header.fatSectors)
        highest = std::max(highest, sector);
    // The table sectors and extension sectors that only the extension sectors list lie in
    // the file as well, often at its end.
    for (const std::int32_t sector : m_fatSectors)
        highest = std::max(highest, sector);
    for (const std::int32_t sector : m_extensionSectors)
        highest = std::max(highest, sector);
    for (const std::int32_t sector : m_miniStreamChain)
        highest = std::max(highest, sector);
    const std::uint32_t perSector = m_sectorSize / 4;
    // A table entry names the next sector of a chain, so the entries reach sectors that no list
    // here holds. Free and end marks are negative and never win the comparison.
    for (const std::int32_t tableSector : m_fatSectors) {
        const std::uint8_t* table = requireSector(tableSector);
        for (std::uint32_t i = 0; i < perSector; ++i)
            highest = std::max(highest, readSector(table + 4 * i));
    }
    return highest;
}

// Expects the start of a stream stored in ordinary sectors. The smallest sector allowed is 128
// bytes, so fib[10] is inside it.
bool OLEStreamParser::isTemplate(std::int32_t wordStart)
{
    if (wordStart < 0)
        return false;
    const std::uint8_t* fib = requireSector(wordStart);
    // The Word file information block: its magic number, then the template flag.
    return fib[0] == 0xEC && fib[1] == 0xA5 && (fib[10] & 0x01) != 0;
}

EParseResult OLEStreamParser::parseBody()
{
    const std::uint8_t* bytes = requireWithin(*this, 0, kHeaderSize);
    if (Utils::readLittleEndian16(bytes + 28) != kByteOrderMark)
        return prFailed;
    const std::uint16_t shift = Utils::readLittleEndian16(bytes + 30);
    if (shift < kSmallestShift || shift > kLargestShift)
        return prFailed;
    m_sectorSize = std::uint32_t{1} << shift;

    Header header;
    header.fatSectorCount = Utils::readLittleEndian32(bytes + 44);
    header.firstDirectorySector = readSector(bytes + 48);
    header.miniStreamCutoff = Utils::readLittleEndian32(bytes + 56);
    header.firstMiniFatSector = readSector(bytes + 60);
    header.miniFatSectorCount = Utils::readLittleEndian32(bytes + 64);
    header.firstExtensionSector = readSector(bytes + 68);
    header.extensionSectorCount = Utils::readLittleEndian32(bytes + 72);
    for (std::uint32_t i = 0; i < kHeaderTableEntries; ++i)
        header.fatSectors[i] = readSector(bytes + kHeaderTableOffset + 4 * i);

    // Every table sector lies in the file, so a file cannot have more of them than it has
    // sectors; larger counts are not believed (they would only cost memory and time).
    const std::uint64_t sectorsInView = getExtent() / m_sectorSize;
    // With 512-byte sectors, an extent of 51200 bytes allows counts up to 100.
    if (header.fatSectorCount > sectorsInView || header.extensionSectorCount > sectorsInView)
        return prFailed;

    // This must succeed before any followChain call, which looks up each sector through
    // m_fatSectors.
    if (!readAllocationTableList(header) || m_fatSectors.size() != header.fatSectorCount)
        return prFailed;

    m_miniFatChain.clear();
    if (header.firstMiniFatSector >= 0 && !followChain(header.firstMiniFatSector, m_miniFatChain))
        return prFailed;
    // Without a first sector the chain stays empty, and the header must then count 0 sectors.
    if (m_miniFatChain.size() != header.miniFatSectorCount)
        return prFailed;

    m_fileType = ftOLEStream;
    // A negative start means no mini stream, and it stays so unless the directory has a root
    // entry.
    m_miniStreamStart = -2;
    std::int32_t wordStart = -1;
    std::uint32_t wordSize = 0;
    if (!readDirectory(header, wordStart, wordSize))
        return prFailed;

    m_miniStreamChain.clear();
    if (m_miniStreamStart >= 0 && !followChain(m_miniStreamStart, m_miniStreamChain))
        return prFailed;

    const std::int32_t highest = highestSector(header);
    // Sector n begins at (n + 1) sectors and ends one later: a highest sector of 9 with 512-byte
    // sectors gives 11 * 512 = 5632 bytes.
    m_size = (static_cast<std::uint64_t>(highest) + 2) * m_sectorSize;

    // A stream shorter than the cutoff lies in the mini stream, where its start counts mini
    // sectors and would lead isTemplate to the wrong place. With a cutoff of 4096, a 3000-byte
    // Word stream therefore stays ftDOC.
    if (m_fileType == ftDOC && wordSize != 0 && wordSize >= header.miniStreamCutoff && isTemplate(wordStart))
        m_fileType = ftDOT;
    return prComplete;
}

} // namespace FileInf
