#pragma once

#include "core/src/DataView.h"

#include <cstdint>

namespace FileInf {

// Whether a film's sample (one coded picture, as a container's tables or index place it)
// begins as the samples of its codec begin. A piece of another file where a sample should
// start fails; what lies inside a sample past its first bytes is not looked at, except the
// NAL unit length prefixes of H.264 and HEVC, which must tile the sample exactly.
//
// Reads only a few bytes per sample (one length prefix and NAL header per NAL unit), never
// past the end of the file, and at most kMaxUnits NAL units of one sample.
class VideoSampleCheck {
public:
    enum class Codec : std::uint8_t {
        None,        // no check: audio, and video whose samples carry no fixed start
        Avc,         // H.264 NAL units, each after a big-endian length of lengthSize bytes
        Hevc,        // HEVC NAL units, the same way
        Mpeg4Visual, // a start code 00 00 01 of a visual object sequence, object, layer,
                     // group of planes or plane
        Jpeg,        // a JPEG start of image
    };

    static constexpr std::uint32_t kMaxUnits = 1024;

    // The file is [0, fileSize) of the view. lengthSize (1, 2 or 4) counts only for Avc
    // and Hevc; any other makes the check pass every sample.
    VideoSampleCheck(Utils::DataView& view, std::uint64_t fileSize, Codec codec, std::uint32_t lengthSize = 4);

    bool checks() const { return m_codec != Codec::None; }
    // Whether the sample [offset, offset + size) begins as the codec's do. A sample of
    // fewer bytes than a start needs passes (codecs allow empty placeholder samples); one
    // that runs past the file fails.
    bool begins(std::uint64_t offset, std::uint64_t size);
    // getData calls made so far, to bound a caller's work.
    std::uint64_t reads() const { return m_reads; }

private:
    bool nalUnitsTile(std::uint64_t offset, std::uint64_t size);
    bool saneNalHeader(const std::uint8_t* header) const;
    const std::uint8_t* bytes(std::uint64_t offset, std::uint32_t count);

    Utils::DataView& m_view;
    std::uint64_t m_fileSize;
    Codec m_codec;
    std::uint32_t m_lengthSize;
    std::uint64_t m_reads = 0;
};

} // namespace FileInf
