#include "recognition/src/FLVParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataAccessError.h"
#include "core/src/LogEntry.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/FLVParser";

constexpr std::uint32_t kHeaderSize = 9;
constexpr std::uint32_t kTagHeaderSize = 11;
constexpr std::uint32_t kPreviousTagSize = 4;

constexpr std::uint8_t kReservedBits = 0xC0;
constexpr std::uint8_t kFilterBit = 0x20;
constexpr std::uint8_t kTagTypeMask = 0x1F;
constexpr std::uint8_t kAudioTag = 8;
constexpr std::uint8_t kVideoTag = 9;
constexpr std::uint8_t kScriptTag = 18;

enum ScriptType : std::uint8_t {
    stNumber = 0,
    stBoolean = 1,
    stString = 2,
    stObject = 3,
    stNull = 5,
    stUndefined = 6,
    stReference = 7,
    stEcmaArray = 8,
    stStrictArray = 10,
    stDate = 11,
    stLongString = 12,
};

// Values kept of one strict array; the rest are read and passed over.
constexpr std::uint32_t kMaxArrayValuesKept = 64;

// A number as a standard stream writes it by default (six significant digits), always
// in the C locale's form.
std::string numberText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

// The number a text starts with (C locale), and whether it took the whole text.
struct ParsedNumber {
    double value = 0.0;
    bool whole = false;
};

ParsedNumber parseNumber(const std::string& text)
{
    ParsedNumber parsed;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto result = std::from_chars(first, last, parsed.value);
    if (result.ec == std::errc::invalid_argument)
        return ParsedNumber{};
    // Out of range: from_chars leaves the value alone, which must not count as read.
    if (result.ec != std::errc())
        return ParsedNumber{};
    parsed.whole = result.ptr == last;
    return parsed;
}

std::optional<std::uint32_t> roundedUnsigned(double value)
{
    if (!(value >= 0.0) || value >= 4294967295.5)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::llround(value));
}

std::optional<float> asFloat(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(value);
}

} // namespace

FLVParser::FLVParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void FLVParser::reset()
{
    m_width = 0;
    m_height = 0;
    m_encrypted = false;
    m_audioFrequency = 0;
    m_audioChannels = 0;
    m_audioBitRate = 0;
    m_videoBitRate = 0;
    m_duration = 0.0f;
    m_framesPerSecond = 0.0f;
    m_creationDate.clear();
}

EParseResult FLVParser::parseBody()
{
    const std::uint8_t* header = requireBytes(0, kHeaderSize);
    std::uint64_t position = Utils::readBigEndian32(header + 5);
    std::uint32_t tags = 0;
    bool metaFailed = false;

    // Every tag moves the walk on by at least 15 bytes, so the data bounds the loop.
    for (;;) {
        position += kPreviousTagSize;
        m_size = position;
        const std::uint8_t* tag = getData(position, kTagHeaderSize);
        if (tag == nullptr)
            break;
        const std::uint8_t flags = tag[0];
        const std::uint32_t dataSize = (std::uint32_t{tag[1]} << 16) | (std::uint32_t{tag[2]} << 8) | tag[3];
        if (flags & kReservedBits)
            break;
        const bool filtered = (flags & kFilterBit) != 0;
        if (filtered)
            m_encrypted = true;
        const bool readData = !filtered && (m_level & plMetadata) != 0;

        const std::uint8_t type = flags & kTagTypeMask;
        if (type == kAudioTag) {
            if (readData)
                readAudioTag(position, dataSize);
        } else if (type == kScriptTag) {
            if (readData && !readScriptTag(position, dataSize, metaFailed))
                break;
        } else if (type != kVideoTag) {
            break;
        }
        // A tag whose data and trailing size do not lie wholly in the data (the medium
        // ends, or the header was read from what follows the file) is not part of it.
        const std::uint64_t tagEnd = position + kTagHeaderSize + std::uint64_t{dataSize} + kPreviousTagSize;
        if (getData(tagEnd - 1, 1) == nullptr)
            break;
        position += kTagHeaderSize + std::uint64_t{dataSize};
        ++tags;
    }

    m_fileType = ftFLV;
    if (tags > 1)
        return metaFailed ? prPartial : prComplete;
    return prFailed;
}

void FLVParser::readAudioTag(std::uint64_t position, std::uint32_t dataSize)
{
    // The first data byte holds the sound rate (bits 2-3) and type (bit 0); a tag cut
    // off by the end of the data has nothing to say.
    if (dataSize == 0)
        return;
    const std::uint8_t* data = getData(position + kTagHeaderSize, 1);
    if (data == nullptr)
        return;
    // The codes name the rates 44100 Hz divided by 8, 4, 2 and 1, which the format's
    // documents round to 5.5, 11, 22 and 44 kHz.
    static constexpr std::uint32_t kRates[] = {5512, 11025, 22050, 44100};
    m_audioFrequency = kRates[(data[0] >> 2) & 3];
    const std::uint32_t channels = (data[0] & 1) ? 2 : 1;
    if (m_audioChannels < channels)
        m_audioChannels = channels;
}

bool FLVParser::readScriptTag(std::uint64_t position, std::uint32_t dataSize, bool& metaFailed)
{
    const std::uint64_t begin = position + kTagHeaderSize;
    const std::uint64_t end = begin + dataSize;
    try {
        const std::uint8_t* type = take(begin, 1, end);
        if (type == nullptr || type[0] != stString)
            return true;
        std::uint64_t cursor = begin + 1;
        std::string name;
        if (!readString(cursor, end, name)) {
            metaFailed = true;
            return true;
        }
        if (name != "onMetaData")
            return true;
        // The object counts only as a whole: one value that cannot be read drops it.
        PropertyTable table;
        cursor = begin + 1;
        if (readProperty(cursor, end, std::string(), table, 0))
            applyProperties(table);
        return true;
    } catch (const Utils::DataAccessError&) {
        metaFailed = true;
        return false;
    }
}

const std::uint8_t* FLVParser::take(std::uint64_t position, std::uint32_t length, std::uint64_t end)
{
    if (position > end || length > end - position)
        return nullptr;
    return requireBytes(position, length);
}

bool FLVParser::readString(std::uint64_t& position, std::uint64_t end, std::string& text)
{
    const std::uint8_t* lengthField = take(position, 2, end);
    if (lengthField == nullptr)
        return false;
    const std::uint32_t length = Utils::readBigEndian16(lengthField);
    if (length > kMaxStringLength)
        return false;
    text.clear();
    if (length > 0) {
        const std::uint8_t* bytes = take(position + 2, length, end);
        if (bytes == nullptr)
            return false;
        const void* zero = std::memchr(bytes, 0, length);
        const std::size_t used = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes) : length;
        text.assign(reinterpret_cast<const char*>(bytes), used);
    }
    position += 2 + std::uint64_t{length};
    return true;
}

bool FLVParser::readProperty(std::uint64_t& position, std::uint64_t end, const std::string& parent,
                             PropertyTable& table, std::uint32_t depth)
{
    std::string name;
    if (!readString(position, end, name))
        return false;
    const std::string path = parent.empty() ? name : parent + "." + name;
    return readValue(position, end, path, table, depth);
}

bool FLVParser::readValue(std::uint64_t& position, std::uint64_t end, const std::string& path, PropertyTable& table,
                          std::uint32_t depth)
{
    const std::uint8_t* typeByte = take(position, 1, end);
    if (typeByte == nullptr)
        return false;
    const std::uint8_t type = typeByte[0];
    position += 1;

    switch (type) {
    case stNumber: {
        const std::uint8_t* bytes = take(position, 8, end);
        if (bytes == nullptr)
            return false;
        table[path] = numberText(Utils::readBigEndianDouble(bytes));
        position += 8;
        return true;
    }
    case stBoolean: {
        const std::uint8_t* bytes = take(position, 1, end);
        if (bytes == nullptr)
            return false;
        table[path] = bytes[0] != 0 ? "true" : "false";
        position += 1;
        return true;
    }
    case stString: {
        std::string text;
        if (!readString(position, end, text))
            return false;
        table[path] = text;
        return true;
    }
    case stReference: {
        const std::uint8_t* bytes = take(position, 2, end);
        if (bytes == nullptr)
            return false;
        table[path] = std::to_string(Utils::readBigEndian16(bytes));
        position += 2;
        return true;
    }
    case stObject:
        if (depth >= kMaxNesting)
            return false;
        return readPropertiesUntilEnd(position, end, path, table, depth);
    case stEcmaArray: {
        if (depth >= kMaxNesting)
            return false;
        if (take(position, 4, end) == nullptr) // the element count, not relied on
            return false;
        position += 4;
        return readPropertiesUntilEnd(position, end, path, table, depth);
    }
    case stStrictArray: {
        if (depth >= kMaxNesting)
            return false;
        const std::uint8_t* countField = take(position, 4, end);
        if (countField == nullptr)
            return false;
        const std::uint32_t count = Utils::readBigEndian32(countField);
        position += 4;
        // Every value takes at least one byte, so the tag's end bounds the loop whatever
        // the count says.
        PropertyTable ignored;
        for (std::uint32_t index = 0; index < count; ++index) {
            PropertyTable& into = index < kMaxArrayValuesKept ? table : ignored;
            if (!readValue(position, end, path + "[" + std::to_string(index) + "]", into, depth + 1))
                return false;
            ignored.clear();
        }
        return true;
    }
    case stNull:
    case stUndefined:
        return true;
    case stDate: {
        // Milliseconds since 1970 as a double, then a 16-bit time-zone field.
        const std::uint8_t* bytes = take(position, 10, end);
        if (bytes == nullptr)
            return false;
        table[path] = numberText(Utils::readBigEndianDouble(bytes));
        position += 10;
        return true;
    }
    case stLongString: {
        const std::uint8_t* lengthField = take(position, 4, end);
        if (lengthField == nullptr)
            return false;
        const std::uint32_t length = Utils::readBigEndian32(lengthField);
        if (take(position + 4, length, end) == nullptr)
            return false;
        position += 4 + std::uint64_t{length}; // not kept: no property of interest is this long
        return true;
    }
    default:
        return false; // movie clips, record sets, XML documents, typed objects, AMF3
    }
}

bool FLVParser::readPropertiesUntilEnd(std::uint64_t& position, std::uint64_t end, const std::string& path,
                                       PropertyTable& table, std::uint32_t depth)
{
    // Each property takes at least three bytes, so the tag's end bounds the loop.
    for (;;) {
        const std::uint8_t* marker = take(position, 3, end);
        if (marker == nullptr)
            return false;
        if (marker[0] == 0 && marker[1] == 0 && marker[2] == 9) {
            position += 3;
            return true;
        }
        if (!readProperty(position, end, path, table, depth + 1))
            return false;
    }
}

void FLVParser::applyProperties(const PropertyTable& table)
{
    for (const auto& [key, text] : table) {
        const ParsedNumber number = parseNumber(text);
        if (key == "onMetaData.width" || key == "onMetaData.height") {
            const std::optional<std::uint32_t> value = number.whole ? roundedUnsigned(number.value) : std::nullopt;
            if (value)
                (key == "onMetaData.width" ? m_width : m_height) = *value;
        } else if (key == "onMetaData.audiodatarate" || key == "onMetaData.videodatarate") {
            // Kilobits per second in the script.
            const std::optional<std::uint32_t> value =
                number.whole ? roundedUnsigned(number.value * 1000.0) : std::nullopt;
            if (value)
                (key == "onMetaData.audiodatarate" ? m_audioBitRate : m_videoBitRate) = *value;
        } else if (key == "onMetaData.duration") {
            m_duration = asFloat(number.value).value_or(0.0f);
        } else if (key == "onMetaData.framerate") {
            const std::optional<float> value = number.whole ? asFloat(number.value) : std::nullopt;
            if (value)
                m_framesPerSecond = *value;
        } else if (key == "onMetaData.creationdate") {
            m_creationDate = text;
        } else {
            KV_LOG(kLogTag, Log::kDebug) << "Unused property " << key << " = '" << text << "'";
        }
    }
}

} // namespace FileInf
