#include "recognition/src/DSSParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/LogEntry.h"

#include <cstring>
#include <limits>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/DSSParser";
constexpr std::uint64_t kBlockSize = 512;
constexpr std::uint8_t kAudioStartMark = 0x0F;

// Two characters read like the C library's atoi: leading blanks, a sign, then digits up
// to the first other character; 0 when no digit comes.
int twoCharacterNumber(const std::uint8_t* text)
{
    std::size_t i = 0;
    while (i < 2 && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < 2 && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int value = 0;
    for (; i < 2 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

} // namespace

DSSParser::DSSParser(Utils::DataView& source) : Parser(source)
{
}

void DSSParser::reset()
{
    m_audioBitRate = 0;
    m_duration = 0.0f;
    m_timestamp = 0;
}

void DSSParser::readRecordingTime(const std::uint8_t* digits)
{
    // YYMMDDhhmmss. A field out of its range makes the time invalid; the calendar
    // conversion would otherwise carry it over into a date nobody recorded.
    Utils::BrokenDownTime record;
    record.year = 2000 + twoCharacterNumber(digits);
    record.month = twoCharacterNumber(digits + 2) - 1;
    record.day = twoCharacterNumber(digits + 4);
    record.hour = twoCharacterNumber(digits + 6);
    record.minute = twoCharacterNumber(digits + 8);
    record.second = twoCharacterNumber(digits + 10);
    if (record.year < 2000 || record.month < 0 || record.month > 11 || record.day < 1 || record.day > 31 ||
        record.hour < 0 || record.hour > 23 || record.minute < 0 || record.minute > 59 || record.second < 0 ||
        record.second > 59)
        return;
    Utils::Time time = 0;
    if (Utils::fromLocalBrokenDownTime(record, time))
        m_timestamp = time;
}

EParseResult DSSParser::parseBody()
{
    const std::uint8_t* header = requireBytes(0, kBlockSize);
    readRecordingTime(header + 38);
    const std::uint32_t version = Utils::readLittleEndian16(header + 4);
    if (version == 1)
        m_fileType = ftDSS;
    else if (version == 2)
        m_fileType = ftDS2;
    else
        return prFailed;

    const std::uint8_t* second = requireBytes(kBlockSize, kBlockSize);
    m_duration = static_cast<float>(static_cast<double>(Utils::readLittleEndian32(second)) * 0.001);

    std::uint64_t audioStart;
    if (require<std::uint8_t>(2 * kBlockSize) == kAudioStartMark)
        audioStart = 2 * kBlockSize;
    else if (require<std::uint8_t>(3 * kBlockSize) == kAudioStartMark)
        audioStart = 3 * kBlockSize;
    else
        return prFailed;

    std::uint8_t reference[3];
    std::memcpy(reference, requireBytes(audioStart, 6) + 3, 3);
    // Each block moves on by 512 bytes: the walk ends at the view's end at the latest.
    std::uint64_t block = audioStart + kBlockSize;
    for (;; block += kBlockSize) {
        const std::uint8_t* bytes = tryGet(block, 6);
        if (!bytes || std::memcmp(bytes + 3, reference, 3) != 0)
            break;
    }
    m_size = block;
    KV_LOG(kLogTag, Log::kDebug) << "audio from 0x" << std::hex << audioStart << " to 0x" << block;
    if (m_duration > 0.1f) {
        const double rate = static_cast<double>(block - audioStart) * 8 / m_duration;
        m_audioBitRate = rate >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
                             ? std::numeric_limits<std::uint32_t>::max()
                             : static_cast<std::uint32_t>(rate);
    }
    return prComplete;
}

} // namespace FileInf
