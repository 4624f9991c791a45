#pragma once

#include "core/src/DataView.h"
#include "recognition/src/Checks/FilmTrackFormat.h"
#include "recognition/src/Checks/QuickTimeAtomCheck.h"

#include <cstdint>

namespace FileInf {

// What a film's track is decoded with, read from the film: a QuickTime sample description
// (avc1 with its avcC, hvc1 with its hvcC, mp4v and mp4a with their esds, jpeg, .mp3 and the
// PCM entries) or an AVI stream's header and format (a BITMAPINFOHEADER's compression, a
// WAVEFORMATEX's format tag). A codec that is not decoded, or a configuration that cannot be
// read, gives a format with no codec and the reason.
class FilmTrackFormats {
public:
    static FilmTrackFormat quickTime(Utils::DataView& view, const QuickTimeSampleEntry& entry);
    // type is the stream header's type (vids, auds, ...); [data, data + length) the stream
    // format's bytes.
    static FilmTrackFormat avi(Utils::DataView& view, const char* type, std::uint64_t data, std::uint64_t length);
};

} // namespace FileInf
