#pragma once

#include "core/src/DataView.h"

#include <cstdint>
#include <limits>

namespace FileInf {

// The frame headers of MPEG audio (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III) and the
// encoder's header (Xing, Info or VBRI) that a file's first Layer III frame may carry in
// place of audio. A header is four bytes in file order.
class MpegAudioFrame {
public:
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    // What an encoder's header says of the file's frames.
    struct EncoderHeader {
        bool present = false;
        bool hasFrames = false;
        std::uint32_t frames = 0; // the frames of audio, the header's own frame not counted
        bool hasBytes = false;
        std::uint32_t bytes = 0; // the bytes of the frames, the header's own frame counted
    };

    // Whether four bytes are a frame header that may follow `last` (null for a first
    // frame). Within one stream the version, layer, sample rate and number of channels stay
    // the same; the bit rate, padding, CRC and the other flags may change from frame to
    // frame, and so may stereo and joint stereo (ffmpeg writes its encoder-tag frame as
    // plain stereo in front of joint-stereo audio).
    static bool isHeader(const std::uint8_t* h, const std::uint8_t* last);
    // Bytes of the frame the header begins, CRC included.
    static std::uint32_t length(const std::uint8_t* h);
    // Bits per second; 0 for the reserved and free-format values.
    static std::uint32_t bitRate(const std::uint8_t* h);
    static std::uint32_t sampleRate(const std::uint8_t* h);
    static bool singleChannel(const std::uint8_t* h);

    // The frame header at position, or at most 2 bytes before or 3 after it; moves position
    // there and copies it to out. Up to three stray bytes between frames are passed over;
    // so is a frame that came out one or two bytes shorter than its header says. No byte
    // at or past limit is read. False when there is none or a read fails.
    static bool find(Utils::DataView& view, std::uint64_t& position, const std::uint8_t* last, std::uint8_t* out,
                     std::uint64_t limit = kNoLimit);

    // The encoder's header of the Layer III frame at `at`, reading no byte at or past limit.
    static EncoderHeader encoderHeader(Utils::DataView& view, std::uint64_t at, const std::uint8_t* h,
                                       std::uint64_t limit = kNoLimit);
};

} // namespace FileInf
