#pragma once

#include <cstdint>

namespace Utils {
class DataView;
} // namespace Utils

namespace FileInf {

// The header chunk of a standard MIDI file ("MThd", its length, format, track count and
// division) and the walk over its track chunks, shared by the content recognizer and the
// identifier's handler.
struct MIDIHeader {
    // Where the tracks start when the header chunk has the standard length of 6.
    static constexpr std::uint64_t kStandardTracksStart = 14;

    // Reads the 14 bytes of a standard header chunk; throws Utils::DataAccessError where
    // the view has no bytes.
    static MIDIHeader read(Utils::DataView& view);

    // Where the tracks start after a header chunk of the declared length.
    std::uint64_t declaredTracksStart() const { return std::uint64_t{headerLength} + 8; }

    std::uint32_t headerLength = 0;
    std::uint16_t format = 0;
    std::uint16_t trackCount = 0;
};

// Walks at most trackCount chunks from `position` and answers where the last "MTrk" chunk
// ends; the walk ends early at the first chunk that is no track. In 64 bits, so that a
// length near 2^32 cannot wrap back onto the same chunk. Throws Utils::DataAccessError
// where the view has no chunk header.
std::uint64_t walkMIDITracks(Utils::DataView& view, std::uint64_t position, std::uint32_t trackCount);

} // namespace FileInf
