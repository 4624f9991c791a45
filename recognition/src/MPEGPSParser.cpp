#include "recognition/src/MPEGPSParser.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataAccessError.h"
#include "core/src/FindInDataView.h"
#include "core/src/LogEntry.h"

#include <iomanip>

namespace FileInf {

namespace {

constexpr const char* kLogTag = "src/MPEGPSParser";

constexpr std::uint32_t kPackHeader = 0x1BA;
constexpr std::uint32_t kSystemHeader = 0x1BB;
constexpr std::uint32_t kProgramEnd = 0x1B9;
constexpr std::uint32_t kPrivateStream1 = 0x1BD;
constexpr std::uint32_t kPaddingStream = 0x1BE;
constexpr std::uint32_t kPrivateStream2 = 0x1BF;
constexpr std::uint32_t kSequenceHeader = 0x1B3;

constexpr std::uint32_t kUnlimitedPacks = 0x7FFFFFFF;
constexpr std::uint32_t kPackLimitWithoutSize = 500;
constexpr std::uint32_t kCanonSearchLength = 128;

bool isAudioId(std::uint32_t id)
{
    return id >= 0xC0 && id <= 0xDF;
}

bool isVideoId(std::uint32_t id)
{
    return id >= 0xE0 && id <= 0xEF;
}

bool isStartCode(std::uint32_t value)
{
    return (value >> 8) == 1;
}

// Frames per second by the frame rate code of a video sequence header; 0 for codes
// without a rate.
float frameRateOfCode(std::uint32_t code)
{
    static constexpr float kRates[] = {0.0f, 23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 50.0f, 59.94f, 60.0f};
    return code < std::size(kRates) ? kRates[code] : 0.0f;
}

// MPEG-1 audio bit rates in kbit/s by layer (I, II, III) and bit-rate index.
constexpr std::uint16_t kAudioBitRates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};

} // namespace

MPEGPSParser::MPEGPSParser(Utils::DataView& source, std::uint64_t begin, std::uint64_t end) : Parser(source, begin, end)
{
}

void MPEGPSParser::reset()
{
    m_bitPos = 0;
    m_width = 0;
    m_height = 0;
    m_videoBitRate = 0;
    m_audioBitRate = 0;
    m_muxRate = 0;
    m_lastClock = 0;
    m_videoStreamCount = 0;
    m_audioStreamCount = 0;
    m_audioFrequency = 0;
    m_framesPerSecond = 0.0f;
    // Counts left from an earlier parse would be counted as this stream's.
    m_packetCounts.clear();
}

std::uint32_t MPEGPSParser::peekBits(std::uint32_t count, std::uint64_t ahead)
{
    if (count == 0)
        return 0;
    const std::uint64_t position = m_bitPos + ahead;
    const std::uint32_t shift = static_cast<std::uint32_t>(position % 8);
    // Only the bytes that hold the field: a field at the very end of the data is readable.
    const std::uint32_t byteCount = (shift + count + 7) / 8;
    const std::uint8_t* bytes = requireBytes(position / 8, byteCount);
    std::uint64_t window = 0;
    for (std::uint32_t i = 0; i < byteCount; ++i)
        window |= std::uint64_t{bytes[i]} << (56 - 8 * i);
    return static_cast<std::uint32_t>((window << shift) >> (64 - count));
}

std::uint32_t MPEGPSParser::readBits(std::uint32_t count)
{
    const std::uint32_t value = peekBits(count);
    m_bitPos += count;
    return value;
}

std::optional<std::uint32_t> MPEGPSParser::tryReadBits(std::uint32_t count)
{
    const std::uint32_t shift = static_cast<std::uint32_t>(m_bitPos % 8);
    if (getData(m_bitPos / 8, (shift + count + 7) / 8) == nullptr)
        return std::nullopt;
    return readBits(count);
}

std::optional<std::uint32_t> MPEGPSParser::nextStartCode()
{
    std::optional<std::uint32_t> value = tryReadBits(32);
    std::uint32_t zeros = 0;
    while (value && *value < 0x100) {
        // 00 00 00 xx: step one byte on. A long run of zeros is empty space, not stuffing.
        if (++zeros > kMaxZeroRun)
            return std::nullopt;
        m_bitPos -= 24;
        value = tryReadBits(32);
    }
    return value;
}

EParseResult MPEGPSParser::parseBody()
{
    // Where the sequence being walked begins; every further sequence begins after the
    // end of the one before, so the walk moves on with every turn.
    std::uint64_t sequenceStart = 0;
    for (;;) {
        const std::optional<std::uint32_t> first = tryReadBits(32);
        if (!first || *first != kPackHeader)
            return prFailed;
        m_bitPos -= 32;
        m_fileType = peekBits(4, 32) == 0x2 ? ftMPEG1 : ftMPEG2;

        const SequenceEnd end = walkSequence();
        // A further sequence of which not one pack completed is not part of the stream,
        // which ends before it (and must not be found again from that end).
        if (end == SequenceEnd::complete && sequenceStart != 0 && m_size <= sequenceStart)
            return prComplete;
        if (end != SequenceEnd::complete) {
            resolveVariableBitRate();
            if (end == SequenceEnd::truncated && m_size == 0)
                return prFailed;
            return prPartial;
        }

        m_audioStreamCount = 0;
        m_videoStreamCount = 0;
        for (const auto& [id, count] : m_packetCounts) {
            if (isAudioId(id))
                ++m_audioStreamCount;
            else if (isVideoId(id))
                ++m_videoStreamCount;
        }
        resolveVariableBitRate();

        if ((m_level & plSize) == 0 || !findFurtherSequence())
            return prComplete;
        sequenceStart = m_bitPos / 8;
    }
}

void MPEGPSParser::resolveVariableBitRate()
{
    // What the mux rate leaves beside the audio; unknown without both.
    if (m_videoBitRate == kVariableBitRate) {
        const bool known = m_muxRate != 0 && m_audioBitRate != 0 && m_muxRate > m_audioBitRate;
        m_videoBitRate = known ? m_muxRate - m_audioBitRate : 0;
    }
}

MPEGPSParser::SequenceEnd MPEGPSParser::walkSequence()
{
    const std::uint32_t packLimit = (m_level & plSize) ? kUnlimitedPacks : kPackLimitWithoutSize;
    std::uint32_t packs = 0;
    for (;;) {
        const std::optional<std::uint32_t> code = nextStartCode();
        if (!code)
            return SequenceEnd::complete; // no end code: the stream ends after its last pack
        if (*code == kProgramEnd) {
            setSizeToPosition();
            return SequenceEnd::complete;
        }
        if (*code != kPackHeader) {
            // A pack walk stops only in front of a pack header or an end code, so only
            // damaged data gets here: the stream ends before it.
            return SequenceEnd::complete;
        }
        PackOutcome outcome;
        try {
            // A pack of the other MPEG version belongs to another stream.
            if ((peekBits(4) == 0x2) != isMpeg1()) {
                m_bitPos -= 32;
                return SequenceEnd::complete;
            }
            // The clock of a stream only goes forward: a pack whose clock is below the
            // last one's begins another stream, which a writer placed right after this
            // one (files on a medium end in padding, often without an end code).
            if (packs > 0 && packClock(isMpeg1()) < m_lastClock) {
                m_bitPos -= 32;
                return SequenceEnd::complete;
            }
            outcome = walkPack();
        } catch (const Utils::DataAccessError&) {
            return SequenceEnd::truncated; // the data ended inside the pack
        }
        if (outcome == PackOutcome::unhandled)
            return SequenceEnd::unhandled;
        if (outcome == PackOutcome::dataEnded)
            return SequenceEnd::complete;
        // The size already ends with the pack's last packet; zeros that follow it count
        // only once a pack of this stream comes after them.
        if (++packs >= packLimit)
            return SequenceEnd::complete;
    }
}

MPEGPSParser::PackOutcome MPEGPSParser::walkPack()
{
    m_lastClock = packClock(isMpeg1());
    std::uint32_t muxRate = 0;
    if (isMpeg1()) {
        skipBits(41);
        muxRate = readBits(22);
        skipBits(1);
    } else {
        skipBits(48);
        muxRate = readBits(22);
        skipBits(7);
        skipBits(std::uint64_t{readBits(3)} * 8);
    }
    m_muxRate = muxRate * 400;

    std::optional<std::uint32_t> code = nextStartCode();
    if (code && *code == kSystemHeader) {
        if (!skipPacket())
            throw Utils::DataAccessError(m_bitPos / 8, 0);
    } else if (code) {
        m_bitPos -= 32;
    }
    if (!code)
        return PackOutcome::dataEnded;
    setSizeToPosition();

    for (;;) {
        code = nextStartCode();
        if (!code)
            return PackOutcome::dataEnded;
        if (*code == kPackHeader || *code == kProgramEnd) {
            m_bitPos -= 32;
            return PackOutcome::done;
        }
        if (*code == kPaddingStream || *code == kPrivateStream1) {
            ++m_packetCounts[*code & 0xFF];
        } else if (*code == kPrivateStream2) {
            ++m_packetCounts[*code & 0xFF];
            if ((m_level & plFileType) && searchCanon())
                m_fileType = ftMOD;
        } else if (isStartCode(*code) && (isAudioId(*code & 0xFF) || isVideoId(*code & 0xFF))) {
            const PackOutcome outcome = handleMediaPacket(*code);
            if (outcome != PackOutcome::done)
                return outcome;
        } else {
            KV_LOG(kLogTag, Log::kDebug) << "Unhandled start code 0x" << std::hex << std::setw(8) << std::setfill('0')
                                         << *code << " at 0x" << (m_bitPos / 8 - 4);
            return PackOutcome::unhandled;
        }
        // A packet that runs past the data is not complete: the walk ends before it.
        if (!skipPacket())
            throw Utils::DataAccessError(m_bitPos / 8, 0);
        setSizeToPosition();
    }
}

MPEGPSParser::PackOutcome MPEGPSParser::handleMediaPacket(std::uint32_t code)
{
    const std::uint32_t id = code & 0xFF;
    const std::uint32_t count = ++m_packetCounts[id];
    if ((m_level & plMetadata) == 0 || count != 1)
        return PackOutcome::done;

    const std::uint64_t saved = m_bitPos;
    const std::uint64_t packetEnd = m_bitPos / 8 + 2 + peekBits(16);
    if (isMpeg1())
        skipPacketHeaderMpeg1(packetEnd);
    else
        skipPacketHeaderMpeg2(packetEnd);
    const PackOutcome outcome = isVideoId(id) ? readFirstVideoPacket() : readFirstAudioPacket();
    m_bitPos = saved;
    return outcome;
}

bool MPEGPSParser::skipPacket()
{
    const std::uint64_t length = readBits(16);
    const std::uint64_t packetEnd = m_bitPos / 8 + length;
    if (packetEnd > getEnd() - getBegin())
        return false;
    skipBits(length * 8);
    return true;
}

bool MPEGPSParser::searchCanon()
{
    const std::uint64_t body = m_bitPos / 8 + 2;
    const std::uint32_t length = peekBits(16);
    const std::uint32_t searched = length < kCanonSearchLength ? length : kCanonSearchLength;
    return Utils::findInDataView(*this, "CANON", 5, body, body + searched) != Utils::kNotFound;
}

void MPEGPSParser::skipPacketHeaderMpeg1(std::uint64_t packetEnd)
{
    skipBits(16);
    // Stuffing bytes belong to the packet; a run beyond it is not a header.
    while (m_bitPos / 8 < packetEnd && peekBits(8) == 0xFF)
        skipBits(8);
    if (peekBits(2) == 0x1)
        skipBits(16); // buffer scale and size
    const std::uint32_t marker = peekBits(4);
    if (marker == 0x2)
        skipBits(40); // presentation time stamp
    else if (marker == 0x3)
        skipBits(80); // presentation and decoding time stamps
    else if (peekBits(8) == 0x0F)
        skipBits(8);
}

void MPEGPSParser::skipPacketHeaderMpeg2(std::uint64_t packetEnd)
{
    skipBits(16);
    skipBits(8); // '10', scrambling, priority, alignment, copyright, original
    const std::uint32_t timeStamps = readBits(2);
    const bool clockReference = readBits(1) != 0;
    const bool elementaryRate = readBits(1) != 0;
    const bool trickMode = readBits(1) != 0;
    const bool copyInformation = readBits(1) != 0;
    const bool crc = readBits(1) != 0;
    const bool extension = readBits(1) != 0;
    const std::uint64_t headerLength = readBits(8);
    const std::uint64_t payload = m_bitPos / 8 + headerLength;

    if (timeStamps == 0x2)
        skipBits(40);
    else if (timeStamps == 0x3)
        skipBits(80);
    if (clockReference)
        skipBits(48);
    if (elementaryRate)
        skipBits(24);
    if (trickMode)
        skipBits(8);
    if (copyInformation)
        skipBits(8);
    if (crc)
        skipBits(16);
    if (extension) {
        const bool privateData = readBits(1) != 0;
        const bool packHeaderField = readBits(1) != 0;
        const bool sequenceCounter = readBits(1) != 0;
        const bool bufferField = readBits(1) != 0;
        skipBits(3);
        const bool secondExtension = readBits(1) != 0;
        if (privateData)
            skipBits(128);
        if (packHeaderField)
            skipBits(std::uint64_t{readBits(8)} * 8); // its length, then the pack header it holds
        if (sequenceCounter)
            skipBits(16);
        if (bufferField)
            skipBits(16);
        if (secondExtension) {
            skipBits(1);
            skipBits(std::uint64_t{readBits(7)} * 8);
        }
    }
    // Stuffing bytes may follow the fields; the header length says where the payload
    // begins. A length shorter than the fields it announces is not trusted.
    if (payload * 8 > m_bitPos && payload <= packetEnd)
        m_bitPos = payload * 8;
}

MPEGPSParser::PackOutcome MPEGPSParser::readFirstVideoPacket()
{
    const std::optional<std::uint32_t> code = nextStartCode();
    if (!code || !isStartCode(*code))
        return PackOutcome::done;
    if (*code != kSequenceHeader)
        return PackOutcome::unhandled;
    m_width = readBits(12);
    m_height = readBits(12);
    skipBits(4); // aspect ratio
    const float rate = frameRateOfCode(readBits(4));
    if (rate > 0.0f)
        m_framesPerSecond = rate;
    const std::uint32_t bitRate = readBits(18);
    m_videoBitRate = bitRate == 0x3FFFF ? kVariableBitRate : bitRate * 400;
    return PackOutcome::done;
}

MPEGPSParser::PackOutcome MPEGPSParser::readFirstAudioPacket()
{
    if (readBits(12) != 0xFFF)
        return PackOutcome::unhandled;
    if (readBits(1) == 0) // MPEG-2 audio (lower sampling frequencies)
        return PackOutcome::unhandled;
    const std::uint32_t layer = readBits(2);
    if (layer == 0)
        return PackOutcome::unhandled;
    skipBits(1); // protection
    const std::uint32_t bitRateIndex = readBits(4);
    const std::uint32_t sampleRateIndex = readBits(2);
    skipBits(10);
    static constexpr std::uint32_t kFrequencies[] = {44100, 48000, 32000};
    if (sampleRateIndex < std::size(kFrequencies))
        m_audioFrequency = kFrequencies[sampleRateIndex];
    // Layer bits 3, 2, 1 are layers I, II, III.
    m_audioBitRate = std::uint32_t{kAudioBitRates[3 - layer][bitRateIndex]} * 1000;
    return PackOutcome::done;
}

std::uint64_t MPEGPSParser::packClock(bool mpeg1)
{
    // MPEG-1: 0010, then the clock in pieces of 3, 15 and 15 bits, each closed by a
    // marker bit. MPEG-2: 01, then the same pieces.
    const std::uint64_t lead = mpeg1 ? 4 : 2;
    const std::uint64_t high = peekBits(3, lead);
    const std::uint64_t middle = peekBits(15, lead + 4);
    const std::uint64_t low = peekBits(15, lead + 20);
    return high << 30 | middle << 15 | low;
}

bool MPEGPSParser::findFurtherSequence()
{
    // A sequence that ended where it began (no pack completed) has no end to look past.
    if (m_size == 0)
        return false;
    std::uint64_t position = m_size;
    for (std::uint32_t filler = 0; filler < kMaxFiller; ++filler) {
        const std::uint8_t* byte = getData(position, 1);
        if (byte == nullptr)
            return false;
        if (*byte != 0xFF)
            break;
        ++position;
    }
    const std::uint8_t* code = getData(position, 4);
    if (code == nullptr || Utils::readBigEndian32(code) != kPackHeader)
        return false;
    // A recording continued after an end code goes on with its clock; a stream whose
    // clock starts again below where this one stopped is another file that follows
    // this one on the medium.
    const std::uint8_t* header = getData(position + 4, 6);
    if (header == nullptr)
        return false;
    const std::uint64_t saved = m_bitPos;
    m_bitPos = position * 8 + 32;
    const std::uint64_t clock = packClock((header[0] >> 4) == 0x2);
    m_bitPos = saved;
    if (clock < m_lastClock)
        return false;
    m_bitPos = position * 8;
    return true;
}

} // namespace FileInf
