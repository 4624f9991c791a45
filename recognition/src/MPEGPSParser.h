#pragma once

#include "recognition/src/Parser.h"

#include <cstdint>
#include <map>
#include <optional>

namespace FileInf {

// MPEG-1 system streams and MPEG-2 program streams: tells MPEG1, MPEG2 and Canon MOD
// apart, measures the stream by walking its packs and packets, and takes frame size,
// frame rate and bit rates from the first video and audio packets.
//
// Without plSize at most 500 packs are walked. With plSize every pack is walked and
// further sequences that follow an end code (after 0xFF filler) are added. The data may
// end without an end code (as many muxers write it): the walk then ends at the last
// complete packet. Results: prComplete, prPartial (a pack held something that cannot be
// handled, or the data ended inside a pack), prFailed (no pack at the start).
class MPEGPSParser : public Parser {
public:
    explicit MPEGPSParser(Utils::DataView& source, std::uint64_t begin = 0, std::uint64_t end = kToEndOfSource);

    // Stands for a variable video bit rate until the mux rate resolves it.
    static constexpr std::uint32_t kVariableBitRate = 0xFFFFFFFF;
    // The most zero bytes passed over in search of a start code. Writers may put a few
    // zeros before a start code; a longer run is the empty space after the stream (the
    // rest of its last cluster), and the next file may begin after it.
    static constexpr std::uint32_t kMaxZeroRun = 1024;
    // The most 0xFF filler bytes passed over between two sequences.
    static constexpr std::uint32_t kMaxFiller = 1024 * 1024;

    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getVideoBitRate() const { return m_videoBitRate; }
    std::uint32_t getAudioBitRate() const { return m_audioBitRate; }
    std::uint32_t getMuxRate() const { return m_muxRate; }
    std::uint32_t getVideoStreamCount() const { return m_videoStreamCount; }
    std::uint32_t getAudioStreamCount() const { return m_audioStreamCount; }
    std::uint32_t getAudioFrequency() const { return m_audioFrequency; }
    float getFramesPerSecond() const { return m_framesPerSecond; }
    const std::map<std::uint32_t, std::uint32_t>& getPacketCounts() const { return m_packetCounts; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    enum class PackOutcome {
        done,      // the pack ended at the next pack header or end code
        dataEnded, // no start code could be read after the pack's last packet
        unhandled, // something inside the pack cannot be handled
    };
    enum class SequenceEnd {
        complete,  // end code, pack limit, or the data ended between packs
        unhandled, // a pack held something that cannot be handled
        truncated, // the data ended inside a pack
    };

    SequenceEnd walkSequence();
    PackOutcome walkPack();
    PackOutcome handleMediaPacket(std::uint32_t code);
    bool skipPacket();
    bool searchCanon();
    void skipPacketHeaderMpeg1(std::uint64_t packetEnd);
    void skipPacketHeaderMpeg2(std::uint64_t packetEnd);
    PackOutcome readFirstVideoPacket();
    PackOutcome readFirstAudioPacket();
    bool findFurtherSequence();
    // The 33-bit system clock reference of the pack header whose start code ends at
    // bitPos.
    std::uint64_t packClock(bool mpeg1);
    void resolveVariableBitRate();

    // The bit reader: fields of up to 32 bits at any bit position.
    std::uint32_t peekBits(std::uint32_t count, std::uint64_t ahead = 0);
    std::uint32_t readBits(std::uint32_t count);
    void skipBits(std::uint64_t count) { m_bitPos += count; }
    std::optional<std::uint32_t> tryReadBits(std::uint32_t count);
    // The next 32-bit value at the read position, sliding over zero bytes; nullopt when
    // the data ends or only zeros follow.
    std::optional<std::uint32_t> nextStartCode();

    bool isMpeg1() const { return m_fileType == ftMPEG1; }
    void setSizeToPosition() { m_size = m_bitPos / 8; }


    std::uint64_t m_bitPos = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_videoBitRate = 0;
    std::uint32_t m_audioBitRate = 0;
    std::uint32_t m_muxRate = 0;
    std::uint64_t m_lastClock = 0; // system clock reference of the last pack walked
    std::uint32_t m_videoStreamCount = 0;
    std::uint32_t m_audioStreamCount = 0;
    std::uint32_t m_audioFrequency = 0;
    float m_framesPerSecond = 0.0f;
    std::map<std::uint32_t, std::uint32_t> m_packetCounts;
};

} // namespace FileInf
