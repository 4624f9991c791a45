/*
 * Works out how many bytes a drawing takes up, from its version string and a few header fields.
 * parseBody reads the string and hands over to one measuring method, which leaves its answer in
 * m_size unless it fails. For three of the four rules the answer is a single sum, while releases
 * 13 to 2000 push the end outward in steps: section locators, preview image, second header. Reads
 * through requireWithin have to succeed; hasSentinel probes for parts that may be absent.
 */
#include "recognition/src/DWGParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "recognition/src/BoundedAccess.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/DWGParser";

constexpr std::uint32_t kSentinelSize = 16;
constexpr std::uint8_t kImageStart[kSentinelSize] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                                     0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
constexpr std::uint8_t kImageEnd[kSentinelSize] = {0xE0, 0xDA, 0x92, 0xF8, 0x2B, 0xC9, 0xD7, 0xD7,
                                                   0x62, 0xA8, 0x35, 0xC0, 0x62, 0xBB, 0xEF, 0xD4};
constexpr std::uint8_t kSecondHeaderStart[kSentinelSize] = {0xD4, 0x7B, 0x21, 0xCE, 0x28, 0x93, 0x9F, 0xBF,
                                                            0x53, 0x24, 0x40, 0x09, 0x12, 0x3C, 0xAA, 0x01};
constexpr std::uint8_t kSecondHeaderEnd[kSentinelSize] = {0x2B, 0x84, 0xDE, 0x31, 0xD7, 0x6C, 0x60, 0x40,
                                                          0xAC, 0xDB, 0xBF, 0xF6, 0xED, 0xC3, 0x55, 0xFE};
// Every drawing of the versions measured here starts with this.
constexpr std::string_view kDrawingStart = "AC10";

constexpr std::uint32_t kRelease13HeaderSize = 25;
constexpr std::uint32_t kLocatorSize = 9;
constexpr std::uint32_t kMostLocators = 16;

constexpr std::uint32_t kScrambledOffset = 128;
constexpr std::uint32_t kScrambledSize = 108;

// The mask over the 2004 file header block: the bytes of the format's pseudo-random
// sequence (seed 1, multiplier 0x343FD, increment 0x269EC3, bits 16 to 23 of each state).
constexpr std::array<std::uint8_t, kScrambledSize> makeHeaderMask()
{
    std::array<std::uint8_t, kScrambledSize> mask{};
    std::uint32_t seed = 1;
    for (std::uint8_t& byte : mask) {
        // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From seed 1 the
        // first state is 0x343FD + 0x269EC3 = 0x29E2C0, whose bits 16 to 23 give 0x29, the first
        // byte asserted below.
        seed = seed * 0x343FDu + 0x269EC3u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return mask;
}
constexpr std::array<std::uint8_t, kScrambledSize> kHeaderMask = makeHeaderMask();
static_assert(kHeaderMask[0] == 0x29 && kHeaderMask[1] == 0x23 && kHeaderMask[107] == 0x02);

} // namespace

DWGParser::DWGParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void DWGParser::reset()
{
    m_version.clear();
}

EParseResult DWGParser::parseBody()
{
    const auto* version = reinterpret_cast<const char*>(requireWithin(*this, 0, 6));
    // The six bytes need not hold a terminator, so the length is bounded. A string cut short by a
    // zero byte matches none of the versions below.
    m_version.assign(version, strnlen(version, 6));
    if (m_version == "AC1021")
        return measureRelease2007();
    if (m_version == "AC1018")
        return measureRelease2004();
    if (m_version == "AC1015" || m_version == "AC1014" || m_version == "AC1012")
        return measureRelease13();
    if (m_version == "AC1009")
        return measureRelease12();
    KV_LOG(kLogTag, Log::kDebug) << "Unhandled version '" << m_version << "'";
    return prFailed;
}

EParseResult DWGParser::measureRelease12()
{
    // Widened before the addition, so a field near the 32-bit limit cannot wrap to a small size.
    m_size = std::uint64_t{Utils::readLittleEndian32(requireWithin(*this, 36, 4))} + 186;
    return prComplete;
}

EParseResult DWGParser::measureRelease2007()
{
    const std::uint8_t* block = requireWithin(*this, 128, 984);
    const std::uint8_t* b = block - 128; // indexed by file offset
    // Three separate bytes form a 24-bit size, highest first: 1, 2 and 3 give 65536 + 512 + 3 =
    // 66051.
    m_size = std::uint64_t{b[132]} * 65536 + std::uint64_t{b[135]} * 256 + b[138];
    return prComplete;
}

EParseResult DWGParser::measureRelease2004()
{
    // 236 is 128 + 108, so this one read reaches exactly to the end of the scrambled block.
    const std::uint8_t* header = requireWithin(*this, 0, 236);
    std::array<std::uint8_t, kScrambledSize> block{};
    for (std::uint32_t i = 0; i < kScrambledSize; ++i)
        block[i] = header[kScrambledOffset + i] ^ kHeaderMask[i];
    const std::uint64_t secondHeader = Utils::readLittleEndian64(block.data() + 0x34);
    KV_LOG(kLogTag, Log::kDebug) << "SecondHeader at 0x" << std::hex << secondHeader;
    // The offset is a full 64-bit value from the data; without this test the addition below could
    // wrap to a tiny size.
    if (secondHeader > std::numeric_limits<std::uint64_t>::max() - kScrambledSize)
        return prFailed;
    m_size = secondHeader + kScrambledSize;
    return prComplete;
}

bool DWGParser::hasSentinel(std::uint64_t offset, const std::uint8_t* sentinel)
{
    const std::uint8_t* bytes = getWithin(*this, offset, kSentinelSize);
    return bytes && std::memcmp(bytes, sentinel, kSentinelSize) == 0;
}

EParseResult DWGParser::measureRelease13()
{
    const std::uint8_t* header = requireWithin(*this, 0, kRelease13HeaderSize);
    const std::uint64_t imageSeeker = Utils::readLittleEndian32(header + 13);
    const std::uint32_t locatorCount = Utils::readLittleEndian32(header + 21);
    KV_LOG(kLogTag, Log::kDebug) << "SentinelOffset " << imageSeeker;
    // A wrong image offset fails the parse before any locator is read, even if the locators
    // themselves would be usable.
    if (std::memcmp(requireWithin(*this, imageSeeker, kSentinelSize), kImageStart, kSentinelSize) != 0)
        return prFailed;
    if (locatorCount > kMostLocators)
        return prFailed;

    const std::uint64_t extent = getExtent();
    std::uint64_t size = 0;
    for (std::uint32_t i = 0; i < locatorCount; ++i) {
        // Locators follow the fixed header back to back: number 2 starts at 25 + 2 * 9 = 43. Byte
        // 0 is its index, then come a 32-bit offset and a 32-bit length.
        const std::uint8_t* locator = requireWithin(*this, kRelease13HeaderSize + std::uint64_t{i} * kLocatorSize, kLocatorSize);
        const std::uint32_t seeker = Utils::readLittleEndian32(locator + 1);
        const std::uint32_t length = Utils::readLittleEndian32(locator + 5);
        const std::uint64_t end = std::uint64_t{seeker} + length; // 64-bit: no wrap to a small end
        // The furthest end counts, not the last one, so locators may come in any order.
        size = std::max(size, end);
        KV_LOG(kLogTag, Log::kDebug) << "Index " << static_cast<std::uint32_t>(locator[0]) << " Offset " << seeker
                                     << " Size " << length << " EOS " << end;
        // Once a section reaches past the extent the remaining locators are skipped, and size
        // keeps that end.
        if (extent < size)
            break;
    }

    // With no locators size is still 0, so this branch is taken as well. If the sections end
    // beyond the image's start, the image adds nothing.
    if (size <= imageSeeker) {
        // The preview image follows the sections: the drawing ends after it.
        if (!hasSentinel(imageSeeker, kImageStart)) {
            m_size = size;
            return prPartial;
        }
        const std::uint32_t imageSize = Utils::readLittleEndian32(requireWithin(*this, imageSeeker + kSentinelSize, 4));
        // The 20 bytes are the start sentinel (16) and the length field (4). An image at 1000 with
        // length 500 puts the end sentinel at 1520, and the drawing then reaches at least 1536.
        size = imageSeeker + imageSize + 20;
        if (!hasSentinel(size, kImageEnd)) {
            m_size = size;
            return prPartial;
        }
        size += kSentinelSize;
    }

    if (hasSentinel(size, kSecondHeaderStart)) {
        // The second header's end is looked for no further than the start of another
        // drawing, so a drawing without one does not take in what follows it.
        const FirstMatch end =
            findFirstOf(*this, {std::string_view(reinterpret_cast<const char*>(kSecondHeaderEnd), kSentinelSize), kDrawingStart},
                        size, extent);
        // Pattern 0 is the end sentinel, the first in the list. With size 2000 and that sentinel
        // at 2100 the result is 2116; if another drawing comes first or nothing is found, only the
        // start sentinel is counted, giving 2016.
        if (end.found() && end.pattern == 0)
            size = end.offset;
        size += kSentinelSize;
    }
    m_size = size;
    return prComplete;
}

} // namespace FileInf
