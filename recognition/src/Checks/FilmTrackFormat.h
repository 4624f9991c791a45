#pragma once

#include "recognition/src/Checks/CodecHeaders.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace FileInf {

// The codecs a film's tracks are decoded with.
enum class FilmCodec : std::uint8_t { None, H264, Hevc, Mpeg4Visual, Mjpeg, Aac, Mp3 };

// How an H.264 or HEVC track's samples hold their NAL units.
enum class NalFraming : std::uint8_t {
    None,           // not H.264 or HEVC
    LengthPrefixed, // each unit after a big-endian length (MP4, MOV)
    AnnexB,         // each unit after a start code (AVI)
};

// What a film's track (an AVI's stream) is decoded with, as its sample description or
// stream format says.
struct FilmTrackFormat {
    FilmCodec codec = FilmCodec::None;
    // The decoder's configuration: an avcC, hvcC or esds decoder specific information, or
    // what follows an AVI stream format's fixed fields.
    std::vector<std::uint8_t> extradata;
    const char* unsupported = nullptr; // why the track is not judged, when codec is None
    NalFraming framing = NalFraming::None;
    std::uint32_t lengthSize = 4; // of a length-prefixed unit
    // A video track's pictures as its codec's header says (the description's own size where
    // the header is only in the samples): what its decoder may take. Every picture of its
    // samples must keep within it.
    std::optional<PictureFormat> pictures;
    // Whether its pictures are larger than any camera's (CodecHeaders::withinBounds): it is
    // then not decoded.
    bool beyondBounds = false;

    bool isVideo() const
    {
        return codec == FilmCodec::H264 || codec == FilmCodec::Hevc || codec == FilmCodec::Mpeg4Visual ||
               codec == FilmCodec::Mjpeg;
    }
};

} // namespace FileInf
