#include "recognition/src/Checks/VideoSampleCheck.h"

namespace FileInf {

namespace {

// H.264 NAL unit types a coded sample may carry: slices (1 to 5), SEI, parameter sets,
// delimiters and filler (6 to 13), the SVC and MVC extensions (14 to 16, 19 to 21). 0 and
// 24 to 31 are unspecified, 17, 18, 22 and 23 reserved.
bool plausibleAvcType(std::uint8_t type)
{
    return (type >= 1 && type <= 16) || (type >= 19 && type <= 21);
}

// HEVC: the picture types (0 to 9, 16 to 21), the parameter sets, delimiters, SEI and
// filler (32 to 40), and the unspecified 48 to 63 that stream formats of their own (Dolby
// Vision's) carry inside samples. The reserved 10 to 15, 22 to 31 and 41 to 47 are not.
bool plausibleHevcType(std::uint8_t type)
{
    return type <= 9 || (type >= 16 && type <= 21) || (type >= 32 && type <= 40) || type >= 48;
}

// The fourth byte of an MPEG-4 Visual start code a sample may begin with: video object
// (00 to 1F), video object layer (20 to 2F), visual object sequence (B0), user data (B2),
// group of planes (B3), visual object (B5), plane (B6).
bool mpeg4SampleStart(std::uint8_t code)
{
    return code <= 0x2F || code == 0xB0 || code == 0xB2 || code == 0xB3 || code == 0xB5 || code == 0xB6;
}

} // namespace

VideoSampleCheck::VideoSampleCheck(Utils::DataView& view, std::uint64_t fileSize, Codec codec,
                                   std::uint32_t lengthSize)
    : m_view(view), m_fileSize(fileSize), m_codec(codec), m_lengthSize(lengthSize)
{
    const bool lengthPrefixed = codec == Codec::Avc || codec == Codec::Hevc;
    if (lengthPrefixed && lengthSize != 1 && lengthSize != 2 && lengthSize != 4)
        m_codec = Codec::None;
}

const std::uint8_t* VideoSampleCheck::bytes(std::uint64_t offset, std::uint32_t count)
{
    if (offset > m_fileSize || count > m_fileSize - offset)
        return nullptr;
    ++m_reads;
    return m_view.getData(offset, count);
}

bool VideoSampleCheck::begins(std::uint64_t offset, std::uint64_t size)
{
    if (m_codec == Codec::None)
        return true;
    if (offset > m_fileSize || size > m_fileSize - offset)
        return false;
    switch (m_codec) {
    case Codec::Avc:
    case Codec::Hevc:
        return nalUnitsTile(offset, size);
    case Codec::Mpeg4Visual: {
        if (size < 4)
            return true;
        const std::uint8_t* start = bytes(offset, 4);
        return start && start[0] == 0 && start[1] == 0 && start[2] == 1 && mpeg4SampleStart(start[3]);
    }
    case Codec::Jpeg: {
        if (size < 3)
            return true;
        const std::uint8_t* start = bytes(offset, 3);
        return start && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
    }
    default:
        return true;
    }
}

// Each NAL unit is its length (lengthSize bytes, big-endian) and that many bytes, the first
// of them its header; the units follow one another to the sample's end exactly.
bool VideoSampleCheck::nalUnitsTile(std::uint64_t offset, std::uint64_t size)
{
    const std::uint32_t headerSize = m_codec == Codec::Hevc ? 2 : 1;
    const std::uint64_t end = offset + size;
    std::uint64_t position = offset;
    for (std::uint32_t unit = 0; position < end; ++unit) {
        if (unit == kMaxUnits)
            return true; // not followed further: what was seen passed
        if (end - position < m_lengthSize + headerSize)
            return false;
        const std::uint8_t* prefix = bytes(position, m_lengthSize + headerSize);
        if (!prefix)
            return false;
        std::uint64_t length = 0;
        for (std::uint32_t i = 0; i < m_lengthSize; ++i)
            length = length << 8 | prefix[i];
        if (length < headerSize || length > end - position - m_lengthSize)
            return false;
        if (!saneNalHeader(prefix + m_lengthSize))
            return false;
        position += m_lengthSize + length;
    }
    return true;
}

bool VideoSampleCheck::saneNalHeader(const std::uint8_t* header) const
{
    if ((header[0] & 0x80) != 0)
        return false; // forbidden_zero_bit
    if (m_codec == Codec::Hevc) {
        const std::uint8_t type = (header[0] >> 1) & 0x3F;
        const bool temporalId = (header[1] & 0x07) != 0; // nuh_temporal_id_plus1
        return temporalId && plausibleHevcType(type);
    }
    const std::uint8_t type = header[0] & 0x1F;
    const std::uint8_t referenceIdc = (header[0] >> 5) & 0x03;
    if (!plausibleAvcType(type))
        return false;
    // An IDR slice is always a reference; SEI, delimiters, end of sequence or stream and
    // filler never are.
    if (type == 5)
        return referenceIdc != 0;
    if (type == 6 || (type >= 9 && type <= 12))
        return referenceIdc == 0;
    return true;
}

} // namespace FileInf
