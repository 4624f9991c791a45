#include "recognition/src/JPEGParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"
#include "recognition/src/JpegSegment.h"

#include <algorithm>
#include <cstring>
#include <ios>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/JPEGParser";
constexpr std::uint32_t kFallbackBlock = 4096;

// The marker's name followed by its byte: "SOF0 (C0)".
std::string describeMarker(std::uint8_t code)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = getJpegMarkerName(code);
    text += " (";
    text += kHex[code >> 4];
    text += kHex[code & 15];
    text += ')';
    return text;
}

} // namespace

bool isJpegMarker(std::uint8_t code)
{
    return code >= 0xC0 && code <= 0xFE && code != 0xC8;
}

std::string getJpegMarkerName(std::uint8_t code)
{
    auto numbered = [](const char* prefix, int number) { return prefix + std::to_string(number); };
    switch (code) {
    case 0xC4:
        return "DHT";
    case 0xC8:
        return "???";
    case 0xCC:
        return "DAC";
    case 0xD8:
        return "SOI";
    case 0xD9:
        return "EOI";
    case 0xDA:
        return "SOS";
    case 0xDB:
        return "DQT";
    case 0xDC:
        return "DNL";
    case 0xDD:
        return "DRI";
    case 0xDE:
        return "DHP";
    case 0xDF:
        return "EXP";
    case 0xF7:
        return "SOF48";
    case 0xF8:
        return "LSE";
    case 0xFE:
        return "COM";
    default:
        break;
    }
    if (code >= 0xC0 && code <= 0xCF)
        return numbered("SOF", code - 0xC0);
    if (code >= 0xD0 && code <= 0xD7)
        return numbered("RST", code - 0xD0);
    if (code >= 0xE0 && code <= 0xEF)
        return numbered("APP", code - 0xE0);
    if (code >= 0xF0 && code <= 0xFD)
        return numbered("JPG", code - 0xF0);
    return "???";
}

JPEGParser::JPEGParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
    m_flags = kRequireSOI;
}

void JPEGParser::reset()
{
    m_position = 0;
    m_width = 0;
    m_height = 0;
    m_bitsPerPixel = 0;
    m_exifSegment = 0;
    m_jfifSegment = 0;
    m_mpfSegment = 0;
    m_secondStart = 0;
    m_scanData = 0;
}

EParseResult JPEGParser::parseBody()
{
    std::uint8_t code = 0;
    if (m_flags & kRequireSOI) {
        if (!nextMarker(code))
            return prFailed;
        m_position += 2;
        if (code != 0xD8)
            return prFailed;
    }
    m_fileType = ftGenericJPEG;

    for (;;) {
        if (!nextMarker(code))
            return prPartial;
        KV_LOG(kLogTag, Log::kDebug) << "Processing " << describeMarker(code) << " at 0x" << std::hex << m_position;

        if ((code >= 0xC0 && code <= 0xCF) && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            if (!readFrameHeader())
                return prPartial;
            continue;
        }
        switch (code) {
        case 0xD9:
            m_size = m_position + 2;
            return prComplete;
        case 0xDA:
            switch (scanEntropyData()) {
            case Search::kFound:
                continue;
            case Search::kNone:
                return prPartial;
            case Search::kCutOff:
                return prFailed;
            }
            continue;
        case 0xE0:
            checkJFIF();
            if (!skipSegment())
                return prPartial;
            continue;
        case 0xE1:
            checkExif();
            if (!skipSegment())
                return prPartial;
            continue;
        case 0xE2:
            checkMPF();
            if (!skipSegment())
                return prPartial;
            continue;
        case 0xD8:
            // Another image begins where this one has not ended: its structure breaks here.
            m_secondStart = m_position;
            KV_LOG(kLogTag, Log::kDebug) << "Start of image inside the image at 0x" << std::hex << m_position;
            return prFailed;
        case 0xCC: // DAC: arithmetic coding is not measured
        case 0xDC:
        case 0xDE:
        case 0xDF:
            KV_LOG(kLogTag, Log::kDebug) << "Unexpected/Unhandled marker " << describeMarker(code) << " at 0x"
                                         << std::hex << m_position;
            return prFailed;
        default:
            // DHT, DQT, DRI, RSTn (read as segments with a length), APP3..APP15, JPGn,
            // SOF48, LSE, COM.
            if (!skipSegment())
                return prPartial;
            continue;
        }
    }
}

// Reads the marker at the position, stepping over fill bytes (FF FF ...) in front of
// it; the position ends on the FF right before the marker byte.
bool JPEGParser::nextMarker(std::uint8_t& code)
{
    if (m_position >= m_maximumSize)
        return false;
    const std::uint8_t* bytes = getData(m_position, 2);
    if (!bytes || bytes[0] != 0xFF)
        return false;
    std::uint8_t second = bytes[1];
    if (second == 0xFF) {
        // A run of fill bytes: find its end a block at a time. The byte at position + 1
        // is a known FF.
        std::uint64_t at = m_position + 2;
        for (;;) {
            if (at > m_maximumSize)
                return false;
            const auto block = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFallbackBlock, m_maximumSize - at + 1));
            std::uint32_t length = block;
            const std::uint8_t* data = getData(at, length);
            if (!data) {
                length = 1;
                data = getData(at, 1);
                if (!data)
                    return false;
            }
            std::uint32_t i = 0;
            while (i < length && data[i] == 0xFF)
                ++i;
            if (i < length) {
                second = data[i];
                m_position = at + i - 1;
                break;
            }
            at += length;
        }
    }
    if (!isJpegMarker(second))
        return false;
    code = second;
    return true;
}

// False, leaving the position, for a segment whose length cannot be (below 2).
bool JPEGParser::skipSegment()
{
    const std::uint64_t end = jpegSegmentEnd(m_position, requireBytes(m_position + 2, 2));
    if (end == kNoSegment) {
        KV_LOG(kLogTag, Log::kDebug) << "Segment length below 2 at 0x" << std::hex << m_position;
        return false;
    }
    m_position = end;
    return true;
}

// False, leaving the position and the dimensions, for a frame header whose length
// disagrees with its component count.
bool JPEGParser::readFrameHeader()
{
    const std::uint8_t* header = requireBytes(m_position + 2, 8);
    const std::uint16_t length = Utils::readBigEndian16(header);
    const std::uint8_t components = header[7];
    if (!jpegFrameLengthAgrees(length, components)) {
        KV_LOG(kLogTag, Log::kDebug) << "Frame header length " << std::dec << length << " does not fit "
                                     << static_cast<std::uint32_t>(components) << " components at 0x" << std::hex
                                     << m_position;
        return false;
    }
    const std::uint32_t precision = header[2];
    m_height = Utils::readBigEndian16(header + 3);
    m_width = Utils::readBigEndian16(header + 5);
    m_bitsPerPixel = precision * components;
    m_position += 2 + std::uint64_t{length};
    return true;
}

bool JPEGParser::segmentIdIs(const char* id, std::uint32_t length)
{
    return std::memcmp(requireBytes(m_position + 4, 4), id, length) == 0;
}

void JPEGParser::checkJFIF()
{
    if (segmentIdIs("JFIF", 4)) {
        m_jfifSegment = m_position;
        if (m_fileType == ftGenericJPEG)
            m_fileType = ftJFIFJPEG;
    }
}

void JPEGParser::checkExif()
{
    if (segmentIdIs("Exif", 4)) {
        m_exifSegment = m_position;
        m_fileType = ftExifJPEG;
    }
}

void JPEGParser::checkMPF()
{
    if (segmentIdIs("MPF\0", 4)) {
        m_mpfSegment = m_position;
        m_fileType = ftMPO;
    }
}

// Skips the SOS segment and searches the entropy-coded data for the next marker: an FF
// followed by a byte other than 00 (stuffing), D0..D7 (restart) or FF (fill). The search
// ends at the view's end or at the largest size of a JPEG, whichever comes first.
JPEGParser::Search JPEGParser::scanEntropyData()
{
    if (!skipSegment())
        return Search::kNone;
    if (m_scanData == 0)
        m_scanData = m_position;
    const std::uint64_t end = std::min(getExtent(), m_maximumSize);
    const std::uint32_t chunk = getChunkSize() != 0 ? getChunkSize() : kFallbackBlock;
    std::uint64_t position = m_position;
    while (position < end) {
        // One chunk of the view at a time, so each read is served without copying.
        std::uint64_t into = position - alignToChunk(position);
        if (into >= chunk)
            into = 0;
        const std::uint64_t stop = std::min(end, position + (chunk - into));
        const auto length = static_cast<std::uint32_t>(stop - position);
        const std::uint8_t* data = getData(position, length);
        if (!data) {
            m_position = position;
            return Search::kNone;
        }
        std::uint32_t i = 0;
        while (i < length) {
            const void* hit = std::memchr(data + i, 0xFF, length - i);
            if (!hit) {
                i = length;
                break;
            }
            const auto at = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - data);
            std::uint8_t following = 0;
            if (at + 1 < length) {
                following = data[at + 1];
            } else {
                // The segment's last byte: the byte after it is read on its own (this
                // may replace the segment's bytes, which are not needed any more).
                const std::uint8_t* next = getData(position + at + 1, 1);
                if (!next) {
                    m_position = position + at;
                    return Search::kCutOff;
                }
                following = *next;
            }
            if (following == 0x00 || (following >= 0xD0 && following <= 0xD7)) {
                i = at + 2;
                continue;
            }
            if (following == 0xFF) {
                // A fill byte: the second FF may begin the marker (cameras end their
                // pictures with FF FF D9).
                i = at + 1;
                continue;
            }
            m_position = position + at;
            return Search::kFound;
        }
        position += i;
    }
    // The data run on to here without a marker.
    m_position = position;
    return Search::kNone;
}

} // namespace FileInf
